#pragma once

#include "analysis/market_watch.h"
#include "core/controller.h"
#include "ui/kept_page.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class Notice;
class OverviewMetrics;
class OpenPositionTable;
class OverviewPair;
class RecentTradeNotes;
class RealizedCurve;

// The workspace's home page: the headline cards, recent trades beside the open
// positions, the realized-result curve beside the market watch, and a notice
// while results are left unpriced; a scope without trades or positions leads
// to connecting an account or importing a trade file instead. It reads the
// controller on every notify and keeps no copy of its data; the market watch
// card (per user) and the curve's mode live as long as the page keeps its form.
// Kept by the shell while another page is shown, it comes back as a new page.
class Overview : public QWidget, public KeptPage {
    Q_OBJECT
public:
    static inline const QString kUnpriced = QStringLiteral(
        "Unpriced results are excluded. Review source data in Connections for missing information.");

    Overview(JournalController &controller, std::function<void()> onOpenJournal,
             std::function<void()> onOpenPositions, QWidget *parent = nullptr);

    // The two panel pairs stand side by side from 850 wide at text scales up to 1.3.
    static bool isWide(qreal width, double textScale);
    // The recent trades' column header needs the wide form and 920 of width.
    static bool showsColumnHeader(bool wide, qreal width);
    // performance.filters.currency as text; empty when any part is missing.
    static QString currencyOf(const JsonDocument &performance);
    // Whether results are left unpriced: issue_count, else metrics.excluded_count, above 0.
    // Throws std::runtime_error for a count that is there but no number.
    static bool hasUnpriced(const JsonDocument &performance);

    bool filled() const { return form_ == Form::filled; }
    bool failed() const { return form_ == Form::failed; }
    OverviewMetrics *metrics() const { return metrics_; }
    MarketWatch *marketWatch() const { return marketWatch_; }
    RealizedCurve *curve() const { return curve_; }
    OverviewPair *firstPair() const { return firstPair_; }
    OverviewPair *secondPair() const { return secondPair_; }
    Notice *notice() const { return notice_; }
    bool columnHeader() const { return columnHeader_; }
    QPushButton *connectButton() const { return connect_; }
    QPushButton *importButton() const { return import_; }
    RecentTradeNotes *recentTrades() const { return recent_; }
    OpenPositionTable *openPositions() const { return positions_; }

    // "Connect account": the Connections page, when the workspace is there to show it.
    QCoro::Task<> connectAccount();
    // "Import file": the "Import trades" panel with the trade-file choice.
    QCoro::Task<> importFile();
    // The import screen the trade-file choice picked, in a panel over the first.
    QCoro::Task<> openImport(bool mt5Report);

protected:
    void startAgain() override;
    void catchUp() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildPairs(bool wide, bool header);
    // Whether the layout has given the page its width: the pairs are placed only from then on, so
    // they are made once, in the form that width takes, not narrow first and wide again.
    bool sized_ = false;
    enum class Form { none, filled, empty, failed };
    struct CurveKey {
        const void *trades = nullptr;
        std::size_t count = 0;
        QString currency;
        bool wideWindow = false;
        bool operator==(const CurveKey &) const = default;
    };
    struct ScopeKey {
        const void *journal = nullptr;
        const void *performance = nullptr;
        QString environment;
        std::optional<QString> accountId;
        QString period;
        QString month;
        std::optional<QString> currency;
        bool operator==(const ScopeKey &) const = default;
    };
    void refresh();
    // The controller's trades and open-position count, read again only when the journal or scope changed.
    void readScope();
    void setForm(Form form);
    void keepMarketWatchOf(const std::optional<QString> &userId);
    void refreshFilled(const TradeList &trades, const QString &currency);
    void refreshCurve(const TradeList &trades, const QString &currency);
    void placePairs(bool wide, bool header);
    std::vector<QWidget *> keptViews() const;
    QWidget *buildEmpty();

    JournalController &controller_;
    std::function<void()> onOpenJournal_;
    std::function<void()> onOpenPositions_;
    QVBoxLayout *column_ = nullptr;
    std::optional<ScopeKey> scope_;
    TradeList trades_;
    std::size_t positionCount_ = 0;
    Form form_ = Form::none;
    OverviewMetrics *metrics_ = nullptr;
    QWidget *failure_ = nullptr;
    QWidget *body_ = nullptr; // the pairs or the empty state
    Notice *notice_ = nullptr;
    std::optional<QString> watchUser_;
    QPointer<MarketWatch> marketWatch_;
    // Filled form: the kept views and the pairs that currently frame them.
    RecentTradeNotes *recent_ = nullptr;
    OpenPositionTable *positions_ = nullptr;
    QWidget *curveSlot_ = nullptr;
    RealizedCurve *curve_ = nullptr;
    std::optional<CurveKey> curveKey_;
    OverviewPair *firstPair_ = nullptr;
    OverviewPair *secondPair_ = nullptr;
    std::optional<std::pair<bool, bool>> placed_; // wide, column header
    bool columnHeader_ = false;
    QPushButton *connect_ = nullptr;
    QPushButton *import_ = nullptr;
};

} // namespace ambrel

#pragma once

#include "journal/journal_list_state.h"
#include "journal/trade_inspector.h"
#include "ui/kept_page.h"
#include "ui/queued_once.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <QDialog>
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace ambrel {

class CompactTradeTable;
class DeviceNotes;
class JournalController;
class PdfSelect;

class StyledText;

// The Trade journal page: the closed trades or open positions of the scope, ten
// to a page, with search, filters, saved views and the inspector of the chosen
// trade beside the list (wide) or in the "Trade editor" panel (narrow). It
// rebuilds in place whenever the controller or the notes store notifies; its
// state lives as long as the page. Kept by the shell while another page is
// shown, it starts again with a new page's choices when it comes back.
class JournalList : public QWidget, public KeptPage {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 800;
    static constexpr double kWideTextScale = 1.3;

    // `scopeGuard`: the shell's check before a scope change (it closes an open review).
    JournalList(JournalController &controller, QString section,
                std::function<QCoro::Task<bool>()> scopeGuard = {}, QWidget *parent = nullptr);

    JournalListState &state() { return state_; }
    const JournalListState::Build &shown() const { return build_; }
    bool wide() const;
    QLineEdit *searchField() const { return search_; }
    PdfTradeInspector *inspector() const { return inspector_; }
    CompactTradeTable *table() const { return table_; }
    // The open "Trade filters" dialog, or none.
    QDialog *filtersDialog() const { return filters_; }

    // The clock of saved views' keys, in microseconds since 1970 (tests fix it).
    void setClock(std::function<qint64()> microsecondsNow) { clock_ = std::move(microsecondsNow); }

    void refreshView();
    // Applies a change of filters (back to page 1, no selection) and rebuilds.
    void filter(const std::function<void(JournalListState &)> &change);
    QCoro::Task<> showFilters();
    QCoro::Task<> saveView();
    QCoro::Task<> openEditor(boost::json::object trade);
    QCoro::Task<> openDetails(boost::json::object trade);

protected:
    void startAgain() override;
    void catchUp() override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildSectionRow();
    QWidget *buildCard();
    void refreshLater();
    void select(const TradeRecord &row);
    void turnPage(int delta);
    void refreshInspector();
    void dropInspector();
    std::optional<QString> askViewName();
    PdfTradeInspector *makeInspector(const boost::json::object &trade, std::function<void()> onOpenDetails,
                                     QWidget *parent = nullptr);
    DeviceNotes *notes();

    QPointer<JournalController> controller_;
    // The section the page was opened on, which it starts again from.
    QString pageSection_;
    JournalListState state_;
    JournalListState::Build build_;
    std::optional<bool> builtWide_;
    // The notes store the view was last built with (none before the first build).
    std::optional<QPointer<DeviceNotes>> builtNotes_;
    QString shownPlace_; // section and page the rows' scroll position belongs to

    QPushButton *closedButton_ = nullptr;
    QPushButton *openButton_ = nullptr;
    QWidget *scopeBar_ = nullptr;
    StyledText *issues_ = nullptr;
    QLineEdit *search_ = nullptr;
    PdfSelect *side_ = nullptr;
    QToolButton *filtersButton_ = nullptr;
    QScrollArea *rowsScroll_ = nullptr;
    CompactTradeTable *table_ = nullptr;
    QWidget *pager_ = nullptr;
    QLabel *pagerText_ = nullptr;
    QToolButton *previous_ = nullptr;
    QToolButton *next_ = nullptr;
    QScrollArea *inspectorScroll_ = nullptr;
    QPointer<PdfTradeInspector> inspector_;
    QString inspectorKey_;
    QPointer<QDialog> filters_;
    std::function<qint64()> clock_;
    QueuedOnce refreshSoon_{this, [this] { refreshView(); }};
};

} // namespace ambrel

#pragma once

#include "analysis/instrument_results.h"
#include "analysis/performance_sample.h"
#include "analysis/smart_insights_panel.h"
#include "ui/kept_page.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QDialog;
class QGridLayout;
class QPushButton;

namespace ambrel {

class JournalController;
class OutcomeDistribution;
class PerformanceFindings;
class PerformanceMetric;
class PerformancePanel;
class SessionHeatmap;

// The Performance page: four metric cards, two panel pairs (outcome histogram
// and findings, instruments and the session heatmap) and the explore bar whose
// dialogs list trades and open their reviews. Built from the journal the
// controller holds; it sends no requests. The sample is made again only when
// the controller holds a new performance answer; the toggles keep their values. Kept by the
// shell while another page is shown.
class PerformanceDashboard : public QWidget, public KeptPage {
    Q_OBJECT
public:
    explicit PerformanceDashboard(JournalController &controller, QWidget *parent = nullptr);

    // The instruments' side shown first.
    static inline const QString kFirstSide = QStringLiteral("All");

    const PerformanceSample &sample() const { return sample_; }
    bool rMultiples() const { return rMultiples_; }
    QString side() const { return side_; }
    QString currencyLabel() const;

    // The layout rules, from the width and the text scale.
    static bool isWide(int width, double textScale);
    static int cardColumns(int width, double textScale);
    int columns() const { return columns_; }
    bool wide() const { return wide_; }
    QList<PerformanceMetric *> cards() const;
    QPushButton *exploreButton(const QString &text) const;

    // The trades newest first in a dialog; a chosen row opens its review with
    // the dialog's order as the queue.
    QCoro::Task<> showTrades(QString title, TradeList trades);
    QCoro::Task<> showSessions();
    QCoro::Task<> showStrategies(InsightsObject insights);
    QCoro::Task<> showCurve();
    // The strategy dialog's callback: closes the evidence and strategy dialogs
    // and opens the first priced trade whose id equals the row's.
    QCoro::Task<> openEvidenceTrade(QWidget *context, boost::json::object row);

    // The trades sorted by their closed_at text, newest first.
    static RecordRefs newestFirst(const TradeList &trades);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void startAgain() override;
    void catchUp() override;

private:
    std::shared_ptr<const std::vector<InstrumentRow>> rankedInstruments() const;
    struct Built {
        const void *sample = nullptr;
        bool rMultiples = false;
        QString side;
        bool wide = false;
        bool operator==(const Built &) const = default;
    };
    void refresh();
    void refreshSample();
    void rebuild();
    // A newer sample shown by the widgets already there: each part takes its new values, and only
    // a part that no longer has the same form is made again.
    void updateInPlace();
    // The card values, in their order: the text, its colour and the bar's fraction.
    struct CardValue {
        QString value;
        PaletteRole color;
        std::optional<double> fraction;
    };
    std::vector<CardValue> cardValues() const;
    PerformanceMetric *newCard(int index, const CardValue &value);
    void releaseRetiredSamples();
    QString outcomeSubtitle() const;
    QString instrumentsSubtitle() const;
    OpenTrades openTrades();
    struct ExploreState {
        bool losses, insights, sessions, curve;
    };
    ExploreState exploreState() const;
    void placeCards();
    QWidget *buildCards();
    QWidget *buildFirstPair();
    QWidget *buildSecondPair();
    QWidget *buildExploreBar();
    InsightsObject insightsCopy() const;

    JournalController &controller_;
    bool rMultiples_ = false;
    QString side_ = kFirstSide;
    JsonDocument shownPerformance_;
    PerformanceSample sample_;
    std::string sampleKey_; // what the controller keeps the sample under
    std::vector<PerformanceSample> retiredSamples_;
    std::optional<Built> built_;
    int columns_ = 0;
    bool wide_ = false;
    // Whether the layout has given the page its width: the content is built only from then on, once,
    // in the form that width takes.
    bool sized_ = false;
    QWidget *content_ = nullptr;
    QGridLayout *cardGrid_ = nullptr;
    QList<PerformanceMetric *> cards_;
    PerformancePanel *outcomePanel_ = nullptr;
    OutcomeDistribution *outcome_ = nullptr; // none while R-multiples are shown
    PerformancePanel *findingsPanel_ = nullptr;
    PerformanceFindings *findings_ = nullptr;
    PerformancePanel *instrumentsPanel_ = nullptr;
    InstrumentResults *instruments_ = nullptr;
    PerformancePanel *heatmapPanel_ = nullptr;
    SessionHeatmap *heatmap_ = nullptr;
    QList<QPushButton *> exploreButtons_;
    QGridLayout *exploreGrid_ = nullptr;
    QPointer<QDialog> strategyDialog_;
};

} // namespace ambrel

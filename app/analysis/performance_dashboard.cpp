/*
 * Builds the performance page: four metric cards, two pairs of panels and a bar of buttons that
 * open dialogs. New journal data, a new width or a toggle leads to refresh(), which fetches the
 * sample, compares the form wanted with the form built, then updates the widgets in place or makes
 * them anew before placing cards and buttons. Samples and ranked instrument rows are kept by the
 * controller under text keys, so a worker can prepare them ahead. The dialogs are coroutines;
 * those that go on to use the page after waiting first check that it still exists.
 */
#include "analysis/performance_dashboard.h"

#include "analysis/instrument_results.h"
#include "analysis/outcome_distribution.h"
#include "analysis/overview_pair.h"
#include "analysis/performance_empty.h"
#include "analysis/performance_findings.h"
#include "analysis/performance_metric.h"
#include "analysis/performance_panel.h"
#include "analysis/performance_toggle.h"
#include "analysis/realized_curve.h"
#include "analysis/session_heatmap.h"
#include "analysis/tabular_text.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/heap_release.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/icon_view.h"
#include "ui/navigation_scope.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace ambrel {
namespace {

constexpr int kGap = 12;

// The currency a performance answer's filters name.
std::optional<QString> filterCurrency(const JsonDocument &performance)
{
    // An answer that is missing, is no object or has no "filters" gives no currency, and the page
    // then shows "Currency unavailable" in its place.
    if (!performance || !performance->is_object()) return std::nullopt;
    const auto *filters = recordObject(performance->as_object(), "filters");
    return filters ? recordText(*filters, "currency") : std::nullopt;
}

// What the controller keeps the page's sample under: it is of one currency and scope.
std::string sampleKeyOf(const std::optional<QString> &currency, const std::optional<QString> &accountId,
                        const QString &period, const QString &month)
{
    // A missing account counts as "all" and a missing currency as empty text: USD without an
    // account gives a key starting "performance sample USD all ". The worker and refreshSample()
    // both build their keys here, since a key that differed in one character would miss the
    // prepared sample.
    return "performance sample " + currency.value_or(QString()).toStdString() + ' ' +
           accountId.value_or(QStringLiteral("all")).toStdString() + ' ' + period.toStdString() + ' ' +
           month.toStdString();
}

std::string rankedKeyOf(const QString &side, const std::string &sampleKey)
{
    return "instrument rows " + side.toStdString() + " of " + sampleKey;
}

// The instrument rows of one side, beside the sample they come from.
struct Ranked {
    PerformanceSample sample;
    std::vector<InstrumentRow> rows;

    // The sample's data counted here as well: this keeps it alive when the sample's own entry goes.
    std::size_t bytes() const
    {
        // Counts the capacity the vectors reserved rather than the rows in use, plus two bytes for
        // each symbol character, so "EURUSD" adds 12.
        std::size_t total = sample.bytes() + rows.capacity() * sizeof(InstrumentRow);
        for (const InstrumentRow &row : rows)
            total += row.trades.capacity() * sizeof(row.trades[0]) +
                     std::size_t(row.symbol.size()) * sizeof(QChar);
        return total;
    }
};

// The sample and the rows of the side first shown, of each new journal answer, are made on a
// worker before the page asks for them.
const bool kSamplePrepared = (addJournalPreparer([](const JournalReading &reading) {
                                  const std::optional<QString> currency = filterCurrency(reading.performance);
                                  // The key comes from the reading's own scope, not from the page,
                                  // because this runs on a worker and must not touch widgets or
                                  // the page's members.
                                  const std::string key = sampleKeyOf(currency, reading.accountId,
                                                                      reading.reportingPeriod, reading.reportingMonth);
                                  auto sample = std::make_shared<const PerformanceSample>(reading.trades, currency);
                                  const QString side = PerformanceDashboard::kFirstSide;
                                  // Made before the sample is moved into its derived value below;
                                  // the other way round, *sample would dereference an empty
                                  // pointer.
                                  auto ranked = std::make_shared<const Ranked>(
                                      Ranked{*sample, InstrumentResults::rows(*sample, side)});
                                  return DerivedValues{derivedValue(key, std::move(sample)),
                                                       derivedValue(rankedKeyOf(side, key), std::move(ranked))};
                              }),
                              true);

std::optional<double> finite(double value)
{
    // NaN and infinity become an absent value, so money() and signRole() are handed "no figure"
    // instead of a number that cannot be shown.
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A dense two-line row with a trailing figure, for the page's trade and session lists.
QWidget *listRow(const QString &title, const QString &subtitle, const QString &trailing, PaletteRole tone)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new StyledText(title);
    name->setFont(smallFont(13, QFont::DemiBold));
    setTone(name, PaletteRole::ink);
    texts->addWidget(name);
    auto *sub = new StyledText(subtitle);
    sub->setFont(smallFont(11));
    setTone(sub, PaletteRole::muted);
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    layout->addWidget(new TabularText(trailing, smallFont(13, QFont::DemiBold), tone, row), 0,
                      Qt::AlignVCenter);
    return row;
}

// A list whose rows close the dialog with their index as the result code's offset.
constexpr int kChosenBase = 100;

// Fills a list with ready-made row widgets, which the list then owns. A click ends the dialog with
// 100 plus the row's index, so a caller must keep its own data in the same order as the rows it
// passes in.
QListWidget *choiceList(QDialog *dialog, const QList<QWidget *> &rows, int rowHeight)
{
    auto *list = new QListWidget(dialog);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (QWidget *row : rows) {
        auto *item = new QListWidgetItem(list);
        // Only the height matters here: the item has no text of its own and the row widget is laid
        // over it, so without a hint the rows would not get the height they need.
        item->setSizeHint(QSize(0, rowHeight));
        list->setItemWidget(item, row);
    }
    QObject::connect(list, &QListWidget::itemClicked, dialog,
                     [dialog, list](QListWidgetItem *item) { dialog->done(kChosenBase + list->row(item)); });
    return list;
}

QDialog *pageDialog(QWidget *context, const QString &title)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    // The dialog deletes itself once it is closed, so callers read the result that runDialog()
    // returns and leave the dialog pointer alone after waiting.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new StyledText(title, TextRole::titleLarge, dialog);
    layout->addWidget(heading);
    return dialog;
}

void addClose(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    setButtonVariant(close, ButtonVariant::text);
    // Rejecting gives the result 0, which lies below kChosenBase, so chosenIndex() reads the Close
    // button as no choice.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->layout()->addWidget(buttons);
}

// Undoes the offset added in choiceList(): 102 is row 2, while Qt's own results 0 (rejected) and 1
// (accepted) give -1. The offset keeps rows 0 and 1 from being mistaken for those two.
int chosenIndex(int result)
{
    return result >= kChosenBase ? result - kChosenBase : -1;
}

} // namespace

// The strategy dialog outlives nothing it calls into: a page gone by then opens nothing.
QCoro::Task<> openEvidenceOf(QPointer<PerformanceDashboard> page, QWidget *context, boost::json::object row)
{
    if (page) co_await page->openEvidenceTrade(context, std::move(row));
}

PerformanceDashboard::PerformanceDashboard(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("performanceDashboard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&controller_.journalData(), &JournalData::changed, this, &PerformanceDashboard::refresh);
    // This first call fetches the sample but makes no widgets: refresh() stops until the first
    // resize event has set sized_, as the layout depends on a real width.
    refresh();
}

bool PerformanceDashboard::isWide(int width, double textScale)
{
    // The limit grows with the text size: 920 at scale 1, 1380 at scale 1.5. Larger text therefore
    // falls back to stacked panels earlier.
    return width >= 920 * textScale;
}

// At scale 1 a width of 920 or more gives four columns, 400 to 919 gives two and less gives one.
// The result is never 0, which rebuild() relies on when it uses 0 for "not placed yet".
int PerformanceDashboard::cardColumns(int width, double textScale)
{
    if (isWide(width, textScale)) return 4;
    return width >= 400 * textScale ? 2 : 1;
}

QString PerformanceDashboard::currencyLabel() const
{
    return sample_.currency().value_or(QStringLiteral("Currency unavailable"));
}

QList<PerformanceMetric *> PerformanceDashboard::cards() const
{
    return cards_;
}

QPushButton *PerformanceDashboard::exploreButton(const QString &text) const
{
    for (QPushButton *button : exploreButtons_)
        if (button->text() == text) return button;
    return nullptr;
}

// Brings sample_ and sampleKey_ up to the current performance answer, and does nothing while that
// answer is the one already shown. Both change together, because rankedInstruments() builds its
// own key from sampleKey_.
void PerformanceDashboard::refreshSample()
{
    const JsonDocument &performance = controller_.journalData().performance();
    if (performance == shownPerformance_) return;
    shownPerformance_ = performance;
    const std::optional<QString> currency = filterCurrency(performance);
    // Kept by the controller: a switch back to this page finds the sample of the same scope made.
    const TradeList trades = controller_.journalData().trades();
    sampleKey_ =
        sampleKeyOf(currency, controller_.journalData().accountId(),
                    controller_.journalData().reportingPeriod(), controller_.journalData().reportingMonth());
    // The sample shown until now may be the last hold on a replaced journal: it goes on a worker,
    // after the widgets have let go of it.
    retiredSamples_.push_back(sample_);
    // A kept sample is taken only if its currency and its trade list match the current ones;
    // otherwise it is made here. The key alone does not tell, since a reload of the same scope
    // gives the same key with other trades.
    sample_ = *controller_.journalData().derived<PerformanceSample>(
        sampleKey_, [&trades, &currency] { return PerformanceSample(trades, currency); },
        [&trades, &currency](const PerformanceSample &kept) {
            return kept.currency() == currency && kept.trades().items == trades.items;
        });
}

// As a new page: both toggles back at their first values.
void PerformanceDashboard::startAgain()
{
    rMultiples_ = false;
    side_ = kFirstSide;
    // If the page is parked, refresh() returns at once, but the reset values stay and take effect
    // with the next refresh that runs. If both toggles already had their first values and the data
    // is the same, no widget is touched.
    refresh();
}

void PerformanceDashboard::catchUp()
{
    refresh();
}

// The single way to bring the page up to date, called for new data, a new width and either toggle.
// The order matters: the sample comes first because the key compares it, and the cards are placed
// last because rebuild() leaves them outside the grid.
void PerformanceDashboard::refresh()
{
    // Parked, it waits: the shell has it catch up once if the answers it shows are replaced.
    if (parked()) return;
    refreshSample();
    if (!sized_) return;
    const double scale = textScaleFactor();
    const int width = this->width();
    wide_ = isWide(width, scale);
    const Built key{&sample_.trades(), rMultiples_, side_, wide_};
    if (built_ != key) {
        // The form is the outcome toggle, the side and wide or stacked. If only the trades differ,
        // the present widgets take the new sample; if the form differs, the page is made again. At
        // scale 1, going from 1000 to 850 wide rebuilds, while 850 to 700 changes neither the form
        // nor the two columns.
        const bool sameForm = built_ && content_ && built_->rMultiples == key.rMultiples &&
                              built_->side == key.side && built_->wide == key.wide;
        built_ = key;
        if (sameForm)
            updateInPlace();
        else
            rebuild();
    }
    placeCards();
    releaseRetiredSamples();
}

void PerformanceDashboard::releaseRetiredSamples()
{
    if (retiredSamples_.empty()) return;
    // Two turns later: widgets retired by this refresh are deleted on the next one.
    QTimer::singleShot(0, this, [this, samples = std::exchange(retiredSamples_, {})]() mutable {
        freeOnWorker(this, std::move(samples));
    });
}

void PerformanceDashboard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Height changes are ignored, since nothing here depends on the height and the content's own
    // height would otherwise set off further refreshes. The first event passes even with an
    // unchanged width, because it is the one that allows building.
    if (sized_ && event->oldSize().width() == event->size().width()) return;
    sized_ = true;
    refresh();
}

void PerformanceDashboard::rebuild()
{
    // The old content holds the toggles whose callbacks lead here, so it is retired and not
    // deleted on the spot.
    retireWidget(content_);
    // Cleared because buildFirstPair() sets it only in the distribution form; a leftover pointer
    // would have updateInPlace() use a view that was retired with the old content.
    outcome_ = nullptr;
    cards_.clear();
    exploreButtons_.clear();
    // No real column count is 0, so the placeCards() call that follows always fills both new
    // grids. Without this reset, an unchanged count would leave the new cards and buttons
    // unplaced.
    columns_ = 0;
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    column->addWidget(buildCards());
    column->addWidget(buildFirstPair());
    column->addWidget(buildSecondPair());
    column->addWidget(buildExploreBar());
    layout()->addWidget(content_);
}

// Makes the cards but only an empty grid for them. They have no parent until placeCards() adds
// them, so a rebuild has to be followed by that call.
QWidget *PerformanceDashboard::buildCards()
{
    const std::vector<CardValue> values = cardValues();
    cards_.clear();
    for (std::size_t i = 0; i < values.size(); ++i)
        cards_.append(newCard(static_cast<int>(i), values[i]));
    auto *holder = new QWidget;
    cardGrid_ = new QGridLayout(holder);
    cardGrid_->setContentsMargins(0, 0, 0, 0);
    cardGrid_->setSpacing(kGap);
    return holder;
}

// Gives the four values in the order of the titles in newCard(), which pairs them by index.
std::vector<PerformanceDashboard::CardValue> PerformanceDashboard::cardValues() const
{
    const int priced = static_cast<int>(sample_.priced().size());
    const int total = sample_.totalTrades();
    QString expectancy = QStringLiteral("—");
    if (const std::optional<double> average = sample_.average()) {
        expectancy = sample_.money(average);
        // The code is added for any currency but USD, so a EUR average ends in " EUR / trade". A
        // sample without a currency also differs from USD and gets the "Currency unavailable"
        // label.
        if (sample_.currency() != QStringLiteral("USD")) expectancy += QLatin1Char(' ') + currencyLabel();
        expectancy += QStringLiteral(" / trade");
    }
    // The share of trades that have a price: 45 of 60 gives 0.75 beside the text "45 / 60". With
    // no trades there is no fraction, which avoids dividing by zero.
    const std::optional<double> fraction =
        total > 0 ? std::optional<double>(double(priced) / total) : std::nullopt;
    return {
        {expectancy, PerformanceSample::signRole(sample_.average()), std::nullopt},
        {ratio(sample_.totalWin(), sample_.totalLoss()), PaletteRole::ink, std::nullopt},
        {ratio(sample_.avgWin(), sample_.avgLoss()), PaletteRole::ink, std::nullopt},
        {QStringLiteral("%1 / %2").arg(priced).arg(total), PaletteRole::ink, fraction},
    };
}

PerformanceMetric *PerformanceDashboard::newCard(int index, const CardValue &value)
{
    static const std::array<std::pair<const char *, const char *>, 4> kCards{{
        {"gps_fixed", "Expectancy"},
        {"bar_chart", "Profit factor"},
        {"balance", "Payoff ratio"},
        {"data_usage", "Trades analyzed"},
    }};
    const auto &[icon, title] = kCards[static_cast<std::size_t>(index)];
    return new PerformanceMetric(QString::fromUtf8(icon), QString::fromUtf8(title), value.value, value.color,
                                 value.fraction);
}

QString PerformanceDashboard::outcomeSubtitle() const
{
    return QStringLiteral("Net P/L · %1 priced trades · %2").arg(sample_.priced().size()).arg(currencyLabel());
}

QString PerformanceDashboard::instrumentsSubtitle() const
{
    return QStringLiteral("Net P/L · ") + currencyLabel();
}

OpenTrades PerformanceDashboard::openTrades()
{
    // The callback is handed to child views and may be called late, so it holds a guarded pointer
    // and does nothing once the page is gone.
    const QPointer<PerformanceDashboard> self(this);
    return [self](const QString &title, const TradeList &trades) {
        if (self) startDetached(self->showTrades(title, trades));
    };
}

PerformanceDashboard::ExploreState PerformanceDashboard::exploreState() const
{
    return {!sample_.losses().empty(), bool(insightsCopy()), !sample_.bySession().empty(),
            !sample_.priced().empty()};
}

// Offers the new sample to each view already on the page. Where a view reports that it cannot show
// it, a new view is made and put in the same panel, so panels, toggles and buttons stay as they
// are. Used only when the form is unchanged, so each pointer here belongs to the current content.
void PerformanceDashboard::updateInPlace()
{
    const std::vector<CardValue> values = cardValues();
    for (int i = 0; i < cards_.size(); ++i) {
        const CardValue &value = values[static_cast<std::size_t>(i)];
        if (cards_[i]->setValue(value.value, value.color, value.fraction)) continue;
        PerformanceMetric *card = newCard(i, value);
        // replaceWidget() hands back the old card's layout item, which is the caller's to delete.
        // The old card itself is still a child of the holder and is retired on the next line, as
        // its place in cards_ goes to the new one.
        delete cardGrid_->replaceWidget(cards_[i], card);
        retireWidget(std::exchange(cards_[i], card));
        card->show();
    }

    outcomePanel_->setSubtitle(outcomeSubtitle());
    // outcome_ is null in the R-multiples form, whose message does not depend on the sample.
    if (outcome_ && !outcome_->setSample(sample_)) {
        outcome_ = new OutcomeDistribution(sample_);
        outcomePanel_->setChild(outcome_);
    }
    if (!findings_->shows(sample_)) {
        findings_ = new PerformanceFindings(sample_);
        findingsPanel_->setChild(findings_);
    }

    instrumentsPanel_->setSubtitle(instrumentsSubtitle());
    if (!instruments_->setRows(sample_, *rankedInstruments(), openTrades())) {
        instruments_ = new InstrumentResults(sample_, *rankedInstruments(), openTrades());
        instrumentsPanel_->setChild(instruments_);
    }
    if (!heatmap_->setSample(sample_, openTrades())) {
        heatmap_ = new SessionHeatmap(sample_, openTrades());
        heatmapPanel_->setChild(heatmap_);
    }

    const ExploreState explore = exploreState();
    // In the order in which buildExploreBar() adds its buttons: losing trades, strategy tags,
    // sessions, curve. A button added or moved there needs the same change here.
    const bool enabled[] = {explore.losses, explore.insights, explore.sessions, explore.curve};
    for (int i = 0; i < exploreButtons_.size() && i < 4; ++i)
        exploreButtons_[i]->setEnabled(enabled[i]);
}

// The cards move between 4, 2 and 1 columns without being made again.
void PerformanceDashboard::placeCards()
{
    const int columns = cardColumns(width(), textScaleFactor());
    if (columns == columns_ || !cardGrid_) return;
    columns_ = columns;
    for (PerformanceMetric *card : cards_)
        cardGrid_->removeWidget(card);
    // All four columns are set each time, so columns used by a wider layout lose their stretch and
    // take no share of the width. With two columns, card 3 goes to row 1, column 1.
    for (int i = 0; i < 4; ++i)
        cardGrid_->setColumnStretch(i, i < columns ? 1 : 0);
    for (int i = 0; i < cards_.size(); ++i)
        cardGrid_->addWidget(cards_[i], i / columns, i % columns);
    // The explore buttons wrap with the cards: four, two or one to a line.
    for (QPushButton *button : exploreButtons_)
        exploreGrid_->removeWidget(button);
    for (int i = 0; i < exploreButtons_.size(); ++i)
        exploreGrid_->addWidget(exploreButtons_[i], i / columns, i % columns);
}

QWidget *PerformanceDashboard::buildFirstPair()
{
    const QPointer<PerformanceDashboard> self(this);
    auto *outcomeToggle =
        new PerformanceToggle({QStringLiteral("Distribution"), QStringLiteral("R-multiples")},
                              rMultiples_ ? QStringLiteral("R-multiples") : QStringLiteral("Distribution"),
                              [self](const QString &chosen) {
                                  if (!self) return;
                                  // Changing the flag changes the key in refresh(), so the page is
                                  // rebuilt with the other view and the toggle comes back with the
                                  // new choice marked.
                                  self->rMultiples_ = chosen == QStringLiteral("R-multiples");
                                  self->refresh();
                              });
    QWidget *outcome =
        rMultiples_
            ? static_cast<QWidget *>(new PerformanceEmpty(
                  QStringLiteral("R-multiples unavailable"),
                  QStringLiteral("Ambrel needs the initial risk amount at entry to calculate R-multiples.")))
            : (outcome_ = new OutcomeDistribution(sample_));
    auto *left = new PerformancePanel(QStringLiteral("equalizer"), QStringLiteral("Trade outcome distribution"),
                                      outcomeSubtitle(), outcomeToggle, outcome);
    findings_ = new PerformanceFindings(sample_);
    auto *right = new PerformancePanel(QStringLiteral("auto_awesome"), QStringLiteral("What the data says"),
                                       std::nullopt, nullptr, findings_);
    outcomePanel_ = left;
    findingsPanel_ = right;
    // When wide, the panels share the width left by the 14 pixel gap as 5 to 4: a page 1004 wide
    // gives 550 and 440. The minimum height of 252 applies only then; stacked panels take their
    // own heights.
    return new OverviewPair(wide_, 252, 5, 4, left, right);
}

QWidget *PerformanceDashboard::buildSecondPair()
{
    const QPointer<PerformanceDashboard> self(this);
    const OpenTrades open = openTrades();
    auto *sideToggle =
        new PerformanceToggle({QStringLiteral("All"), QStringLiteral("Long"), QStringLiteral("Short")}, side_,
                              [self](const QString &chosen) {
                                  if (!self) return;
                                  self->side_ = chosen;
                                  self->refresh();
                              });
    instruments_ = new InstrumentResults(sample_, *rankedInstruments(), open);
    auto *left = new PerformancePanel(QStringLiteral("layers"), QStringLiteral("Results by instrument"),
                                      instrumentsSubtitle(), sideToggle, instruments_);
    heatmap_ = new SessionHeatmap(sample_, open);
    auto *right = new PerformancePanel(QStringLiteral("calendar_today"), QStringLiteral("Trading time heatmap"),
                                       QStringLiteral("Average P/L · Entry time in UTC"), nullptr, heatmap_);
    instrumentsPanel_ = left;
    heatmapPanel_ = right;
    return new OverviewPair(wide_, 198, 1, 1, left, right);
}

// Grouping every priced trade by symbol is the page's longest piece of work on a large journal: the
// rows of each side are kept by the controller beside the sample they come from.
std::shared_ptr<const std::vector<InstrumentRow>> PerformanceDashboard::rankedInstruments() const
{
    const PerformanceSample &sample = sample_;
    const QString &side = side_;
    const auto ranked = controller_.journalData().derived<Ranked>(
        rankedKeyOf(side, sampleKey_),
        [&sample, &side] {
            return Ranked{sample, InstrumentResults::rows(sample, side)};
        },
        [&sample](const Ranked &kept) { return kept.sample.sharesData(sample); });
    // Points at the rows but shares ownership of the whole Ranked entry, so rows and sample stay
    // alive while a caller holds the result, even if the controller drops the entry.
    return {ranked, &ranked->rows};
}

InsightsObject PerformanceDashboard::insightsCopy() const
{
    const JsonDocument &performance = controller_.journalData().performance();
    if (!performance || !performance->is_object()) return nullptr;
    const auto *insights = recordObject(performance->as_object(), "insights");
    // A copy of its own, so an open strategy dialog does not depend on the answer it came from.
    // Null means there are no insights, which also disables the button.
    return insights ? std::make_shared<const boost::json::object>(*insights) : nullptr;
}

QWidget *PerformanceDashboard::buildExploreBar()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new StyledText(QStringLiteral("Explore your results"), TextRole::titleMedium));
    exploreGrid_ = new QGridLayout;
    exploreGrid_->setSpacing(8);
    layout->addLayout(exploreGrid_);

    const QPointer<PerformanceDashboard> self(this);
    const ExploreState explore = exploreState();
    struct Action {
        const char *text;
        const char *icon;
        bool enabled;
        std::function<void()> run;
    };
    // Each action reads the page's sample when it runs, not when the button is made. That is why
    // updateInPlace() only has to change which buttons are enabled.
    const Action actions[] = {
        {"Losing trades", "trending_down", explore.losses,
         [self] {
             if (self)
                 startDetached(self->showTrades(QStringLiteral("Losing trades"),
                                                self->sample_.listOf(self->sample_.losses())));
         }},
        {"Strategy tags", "sell", explore.insights,
         [self] {
             if (self) startDetached(self->showStrategies(self->insightsCopy()));
         }},
        {"Compare sessions", "schedule", explore.sessions,
         [self] {
             if (self) startDetached(self->showSessions());
         }},
        {"P/L curve", "show_chart", explore.curve,
         [self] {
             if (self) startDetached(self->showCurve());
         }},
    };
    for (const Action &action : actions) {
        auto *button = new QPushButton(QString::fromUtf8(action.text));
        setButtonVariant(button, ButtonVariant::outlined);
        button->setIcon(materialIcon(QString::fromUtf8(action.icon), PaletteRole::accent));
        button->setIconSize(QSize(16, 16));
        button->setEnabled(action.enabled);
        // Queued, so the dialog opens from the event loop after the button has finished handling
        // its click. The button is also the context, so a call still waiting is dropped if the
        // button is deleted.
        connect(button, &QPushButton::clicked, button, action.run, Qt::QueuedConnection);
        exploreButtons_.append(button);
    }
    return new Glass(content);
}

// Sorts by the text of "closed_at", largest first, which is newest first when all texts share a
// year-first form: "2024-03-02" comes before "2024-03-01". Empty texts go last and equal ones keep
// their given order. The keys are read once up front, not in every comparison.
RecordRefs PerformanceDashboard::newestFirst(const TradeList &trades)
{
    std::vector<std::pair<QString, const TradeRecord *>> keyed;
    keyed.reserve(trades.size());
    for (const auto *trade : trades)
        keyed.emplace_back(textUnder(*trade, "closed_at"), trade);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    RecordRefs sorted;
    sorted.reserve(keyed.size());
    for (const auto &entry : keyed)
        sorted.push_back(entry.second);
    return sorted;
}

QCoro::Task<> PerformanceDashboard::showTrades(QString title, TradeList trades)
{
    const QPointer<PerformanceDashboard> self(this);
    const RecordRefs sorted = newestFirst(trades);
    const int n = static_cast<int>(sorted.size());
    QDialog *dialog = pageDialog(this, title);
    auto *body = new QWidget(dialog);
    // 64 for each row plus 38 for the summary (30) and the divider (8): three trades give 230.
    // From six trades on, 422 is cut to 360 and the list scrolls.
    body->setFixedSize(560, std::min(64 * n + 38, 360));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Averaged over the list in the order it was given, as the figure that opened the dialog was.
    auto *summary = new StyledText(
        QStringLiteral("%1 trades · Avg %2").arg(n).arg(sample_.money(PerformanceSample::mean(trades.items))),
        body);
    summary->setFont(smallFont(12));
    setTone(summary, PaletteRole::muted);
    summary->setFixedHeight(30);
    layout->addWidget(summary);
    layout->addWidget(new Divider(Qt::Horizontal, 8, body));
    QList<QWidget *> rows;
    for (const auto *trade : sorted) {
        const double pnl = PerformanceSample::pnl(*trade);
        rows.append(listRow(textUnder(*trade, "symbol"),
                            textUnder(*trade, "account_name") + QStringLiteral(" · ") +
                                tradeDate(valueOrNull(*trade, "closed_at")),
                            sample_.money(finite(pnl)), PerformanceSample::signRole(finite(pnl))));
    }
    layout->addWidget(choiceList(dialog, rows, 64), 1);
    dialog->layout()->addWidget(body);
    addClose(dialog);

    const int chosen = chosenIndex(co_await runDialog(dialog));
    // The page may have been destroyed while the dialog was open, so self is tested before
    // controller_ or any other member is used.
    if (!self || chosen < 0 || chosen >= n) co_return;
    // The queue refers to the held answer; only the chosen trade is copied out of it.
    TradeQueue queue(trades.owner, sorted);
    // The queue is in the order of the rows, so the chosen index fits both. The trade has to be
    // copied out before the queue is moved into the call below.
    boost::json::object trade = queue[static_cast<std::size_t>(chosen)];
    co_await openTradeReview(this, controller_, std::move(trade), std::move(queue));
}

QCoro::Task<> PerformanceDashboard::showSessions()
{
    const QPointer<PerformanceDashboard> self(this);
    // The rows point into this sample; a reload while the dialog is open must not free them.
    const PerformanceSample sample = sample_;
    QDialog *dialog = pageDialog(this, QStringLiteral("Compare sessions"));
    QList<QWidget *> rows;
    std::vector<const TradeGroup<QString> *> shown;
    for (const SessionWindow &window : sessionWindows()) {
        for (const auto &group : sample.bySession()) {
            if (group.key != window.name || group.trades.empty()) continue;
            // Added together with its row, so a row's index is also the index in shown. Sessions
            // without trades are skipped in both, and for that reason the index cannot be used on
            // sessionWindows() directly.
            shown.push_back(&group);
            const std::optional<double> mean = PerformanceSample::mean(group.trades);
            rows.append(listRow(window.name,
                                QStringLiteral("%1 · %2 trades").arg(window.hours).arg(group.trades.size()),
                                sample.money(mean), PerformanceSample::signRole(mean)));
        }
    }
    QListWidget *list = choiceList(dialog, rows, 56);
    // Three sessions give 172; seven would need 396 and are cut to 360.
    list->setFixedSize(440, std::min(56 * int(rows.size()) + 4, 360));
    dialog->layout()->addWidget(list);
    addClose(dialog);

    const int chosen = chosenIndex(co_await runDialog(dialog));
    if (!self || chosen < 0 || chosen >= int(shown.size())) co_return;
    const TradeGroup<QString> &group = *shown[chosen];
    co_await showTrades(group.key, sample.listOf(group.trades));
}

QCoro::Task<> PerformanceDashboard::showStrategies(InsightsObject insights)
{
    if (!insights) co_return;
    const QPointer<PerformanceDashboard> self(this);
    QDialog *dialog = pageDialog(this, QStringLiteral("Strategy tags and comparisons"));
    strategyDialog_ = dialog;
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(640);
    scroll->setMinimumHeight(480);
    // The panel gets a guarded page pointer through openEvidenceOf(), so choosing a row after the
    // page is gone opens nothing.
    scroll->setWidget(
        new SmartInsightsPanel(std::move(insights), [self](QWidget *context, boost::json::object row) {
            return openEvidenceOf(self, context, std::move(row));
        }));
    dialog->layout()->addWidget(scroll);
    addClose(dialog);
    co_await runDialog(dialog);
}

QCoro::Task<> PerformanceDashboard::openEvidenceTrade(QWidget *context, boost::json::object row)
{
    const QPointer<PerformanceDashboard> self(this);
    // Walks up from the widget that was clicked and closes the nearest dialog around it, then the
    // strategy dialog, so that the trade review does not open on top of them.
    for (QWidget *widget = context; widget; widget = widget->parentWidget()) {
        if (auto *evidence = qobject_cast<QDialog *>(widget)) {
            evidence->reject();
            break;
        }
    }
    if (strategyDialog_) strategyDialog_->reject();
    const boost::json::value *id = valueAsSent(row, "id");
    if (!id) co_return;
    // The copy lives in the coroutine's frame, so the trades being searched stay valid if the page
    // takes a new sample while the review is open.
    const PerformanceSample sample = sample_;
    for (const auto *trade : sample.priced()) {
        // Ends at the first trade with the same id. If none of the priced trades has it, the
        // dialogs are closed and nothing opens.
        if (!valueIs(*trade, "id", *id)) continue;
        if (self) co_await openTradeReview(this, controller_, toJsonObject(*trade));
        co_return;
    }
}

QCoro::Task<> PerformanceDashboard::showCurve()
{
    QDialog *dialog = pageDialog(this, QStringLiteral("P/L curve"));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(680);
    auto *curve =
        new RealizedCurve(sample_.listOf(sample_.priced()), sample_.currency().value_or(QString()), false);
    scroll->setWidget(curve);
    // Eight more than the curve asks for, so that the curve fits at its preferred height without a
    // vertical scroll bar.
    scroll->setMinimumHeight(curve->sizeHint().height() + 8);
    dialog->layout()->addWidget(scroll);
    co_await runDialog(dialog);
}

} // namespace ambrel

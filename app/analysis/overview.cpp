#include "analysis/overview.h"

#include "analysis/market_watch.h"
#include "analysis/overview_metrics.h"
#include "analysis/overview_pair.h"
#include "analysis/realized_curve.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/trade_file_options.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/overview_trade_panels.h"
#include "ui/empty_panel.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/navigation.h"
#include "ui/navigation_scope.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/section_load_error.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace ambrel {
namespace {

constexpr int kGap = 12;

// A count the service sends as a number; missing or null counts as 0.
double countOf(const boost::json::object *record, const char *key)
{
    const boost::json::value *value = record ? recordValue(*record, key) : nullptr;
    if (!value) return 0;
    if (!value->is_number()) throw std::runtime_error("a performance count is no number");
    return value->to_number<double>();
}

QCoro::Task<> connectOf(QPointer<Overview> page)
{
    if (page) co_await page->connectAccount();
}

QCoro::Task<> importOf(QPointer<Overview> page)
{
    if (page) co_await page->importFile();
}

QCoro::Task<> openImportOf(QPointer<Overview> page, bool mt5Report)
{
    if (page) co_await page->openImport(mt5Report);
}

} // namespace

Overview::Overview(JournalController &controller, std::function<void()> onOpenJournal,
                   std::function<void()> onOpenPositions, QWidget *parent)
    : QWidget(parent), controller_(controller), onOpenJournal_(std::move(onOpenJournal)),
      onOpenPositions_(std::move(onOpenPositions))
{
    setObjectName(QStringLiteral("overview"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(kGap);
    notice_ = new Notice(kUnpriced, false, this);
    notice_->setObjectName(QStringLiteral("unpricedNotice"));
    notice_->hide();
    column_->addWidget(notice_);
    connect(&controller_.session(), &ControllerSession::changed, this, &Overview::refresh);
    connect(&controller_.journalData(), &JournalData::changed, this, &Overview::refresh);
    refresh();
}

bool Overview::isWide(qreal width, double textScale)
{
    return width >= 850 && textScale <= 1.3;
}

bool Overview::showsColumnHeader(bool wide, qreal width)
{
    return wide && width >= 920;
}

namespace {

QCoro::Task<> reloadWatchlist(QPointer<MarketWatchState> state)
{
    if (state) co_await state->load();
}

// The curve of each new journal answer is worked out on a worker before the Overview and the
// performance page ask for it (CurveSeries::of keeps the latest), and its line painted ahead.
const bool kCurvePrepared =
    (addJournalPreparer([](const JournalReading &reading) {
         CurveSeries::prepare(reading.trades, Overview::currencyOf(reading.performance));
         return DerivedValues();
     }),
     true);

} // namespace

QString Overview::currencyOf(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return {};
    const boost::json::object *filters = recordObject(performance->as_object(), "filters");
    const boost::json::value *currency = filters ? recordValue(*filters, "currency") : nullptr;
    return currency ? plainText(*currency) : QString();
}

bool Overview::hasUnpriced(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return false;
    const boost::json::object &summary = performance->as_object();
    if (countOf(&summary, "issue_count") > 0) return true;
    return countOf(recordObject(summary, "metrics"), "excluded_count") > 0;
}

// As a new page: the market watch reads the file again and the curve starts cumulative.
void Overview::startAgain()
{
    scope_.reset();
    refresh();
    if (curve_) curve_->setDaily(false);
    if (marketWatch_) startDetached(reloadWatchlist(&marketWatch_->state()));
}

void Overview::catchUp()
{
    refresh();
}

void Overview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (sized_ && event->oldSize().width() == event->size().width()) return;
    sized_ = true;
    refresh();
}

// The page as the controller now stands. A performance answer whose counts or
// metrics are of the wrong type fails the page, and the section error stands in
// its place until a later answer builds again.
void Overview::refresh()
{
    const JsonDocument &performance = controller_.journalData().performance();
    if (parked()) return;
    QString currency;
    bool unpriced = false;
    try {
        currency = currencyOf(performance);
        unpriced = hasUnpriced(performance);
        OverviewMetrics::metricsOf(performance);
    } catch (const std::exception &) {
        qWarning("The overview could not be built from the performance answer.");
        setForm(Form::failed);
        return;
    }
    keepMarketWatchOf(controller_.session().userId());
    readScope();
    const TradeList &trades = trades_;
    const bool filled = !trades.empty() || positionCount_ > 0;
    setForm(filled ? Form::filled : Form::empty);
    if (!metrics_) {
        metrics_ =
            new OverviewMetrics(controller_.journalData(), currency, onOpenJournal_, onOpenPositions_, this);
        column_->insertWidget(0, metrics_);
    } else {
        metrics_->refresh(currency, trades, positionCount_);
    }
    if (filled && sized_) refreshFilled(trades, currency);
    notice_->setVisible(unpriced);
}

// The controller hands out a new list on every call; a notify that changed neither
// the journal nor the scope (a sync flag, a notification) reuses the one held.
void Overview::readScope()
{
    const ScopeKey key{
        controller_.journalData().journal().get(),   controller_.journalData().performance().get(),
        controller_.journalData().environment(),     controller_.journalData().accountId(),
        controller_.journalData().reportingPeriod(), controller_.journalData().reportingMonth(),
        controller_.journalData().currency()};
    if (scope_ == key) return;
    scope_ = key;
    trades_ = controller_.journalData().trades();
    positionCount_ = controller_.journalData().positions().size();
}

// A card belongs to one user: another sign-in gets a new card that reads that user's list.
void Overview::keepMarketWatchOf(const std::optional<QString> &userId)
{
    if (watchUser_ == userId) return;
    watchUser_ = userId;
    if (!marketWatch_) return;
    // The form is built again around the new card.
    setForm(Form::none);
}

void Overview::setForm(Form form)
{
    if (form_ == form) return;
    form_ = form;
    // A new form is a new page: the market watch reads the file again and the curve starts cumulative.
    // Retired, not deleted: the change may come from inside one of them (a retry, a watch's button).
    for (QWidget *old :
         std::initializer_list<QWidget *>{marketWatch_, recent_, positions_, curveSlot_, body_, failure_})
        retireWidget(old);
    marketWatch_ = nullptr;
    recent_ = nullptr;
    positions_ = nullptr;
    curveSlot_ = nullptr;
    body_ = nullptr;
    failure_ = nullptr;
    curve_ = nullptr;
    curveKey_.reset();
    firstPair_ = secondPair_ = nullptr;
    placed_.reset();
    connect_ = import_ = nullptr;

    if (form == Form::none) return;
    if (form == Form::failed) {
        retireWidget(metrics_);
        metrics_ = nullptr;
        notice_->hide();
        failure_ = new SectionLoadError(this);
        column_->insertWidget(0, failure_);
        return;
    }
    if (form == Form::empty) {
        marketWatch_ = new MarketWatch(controller_.api(), controller_.session(), controller_.journalData(),
                                       controller_.mt5Runner(), this);
        body_ = buildEmpty();
        column_->insertWidget(column_->indexOf(notice_), body_);
        return;
    }
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("overviewPairs"));
    auto *pairs = new QVBoxLayout(body_);
    pairs->setContentsMargins(0, 0, 0, 0);
    pairs->setSpacing(kGap);
    column_->insertWidget(column_->indexOf(notice_), body_);
    // The views are made by the first placePairs(), inside their pairs.
}

// The first pairs, with each view made in its place: a view moved into another styled parent is
// polished again, its whole tree.
void Overview::buildPairs(bool wide, bool header)
{
    firstPair_ = new OverviewPair(wide, 260, 5, 3, nullptr, nullptr, body_);
    firstPair_->setObjectName(QStringLiteral("overviewTradesPair"));
    secondPair_ = new OverviewPair(wide, 218, 5, 3, nullptr, nullptr, body_);
    secondPair_->setObjectName(QStringLiteral("overviewCurvePair"));
    recent_ = new RecentTradeNotes(controller_, onOpenJournal_, header, firstPair_->content(true));
    recent_->setObjectName(QStringLiteral("overviewRecentTrades"));
    firstPair_->setContent(true, recent_);
    positions_ = new OpenPositionTable(controller_, 4, onOpenPositions_, firstPair_->content(false));
    positions_->setObjectName(QStringLiteral("overviewOpenPositions"));
    firstPair_->setContent(false, positions_);
    curveSlot_ = new QWidget(secondPair_->content(true));
    auto *slot = new QVBoxLayout(curveSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    secondPair_->setContent(true, curveSlot_);
    marketWatch_ = new MarketWatch(controller_.api(), controller_.session(), controller_.journalData(),
                                   controller_.mt5Runner(), secondPair_->content(false));
    secondPair_->setContent(false, marketWatch_);
    body_->layout()->addWidget(firstPair_);
    body_->layout()->addWidget(secondPair_);
    showInPlace(firstPair_);
    showInPlace(secondPair_);
}

void Overview::refreshFilled(const TradeList &trades, const QString &currency)
{
    const qreal width = this->width();
    const bool wide = isWide(width, textScaleFactor());
    const bool header = showsColumnHeader(wide, width);
    placePairs(wide, header);
    refreshCurve(trades, currency);
}

// The curve follows the journal in place; its mode carries over to a view made for another window form.
void Overview::refreshCurve(const TradeList &trades, const QString &currency)
{
    const QWidget *top = window();
    const CurveKey key{trades.owner.get(), trades.size(), currency, top && top->width() >= 600};
    if (curveKey_ == key) return;
    const bool sameFrame = curve_ && curveKey_ && curveKey_->wideWindow == key.wideWindow;
    curveKey_ = key;
    if (sameFrame) {
        curve_->setTrades(trades, currency);
        return;
    }
    const bool daily = curve_ && curve_->daily();
    retireWidget(curve_);
    curve_ = new RealizedCurve(trades, currency, true, curveSlot_);
    curve_->setObjectName(QStringLiteral("overviewCurve"));
    curve_->setDaily(daily);
    curveSlot_->layout()->addWidget(curve_);
    showInPlace(curve_);
}

// The pairs are made again only when their form changes; the views inside move over.
std::vector<QWidget *> Overview::keptViews() const
{
    return {recent_, positions_, curveSlot_, marketWatch_.data()};
}

void Overview::placePairs(bool wide, bool header)
{
    const std::pair<bool, bool> form{wide, header};
    if (placed_ == form) return;
    placed_ = form;
    columnHeader_ = header;
    if (!firstPair_) {
        buildPairs(wide, header);
        return;
    }
    for (QWidget *kept : keptViews())
        if (kept) kept->hide();
    // The views move straight from the old pairs into the new ones (each move polishes a view's
    // whole tree again); the old pairs are retired once they are empty.
    QWidget *const oldFirst = firstPair_;
    QWidget *const oldSecond = secondPair_;
    recent_->setColumns(header);
    firstPair_ = new OverviewPair(wide, 260, 5, 3, recent_, positions_, body_);
    firstPair_->setObjectName(QStringLiteral("overviewTradesPair"));
    secondPair_ = new OverviewPair(wide, 218, 5, 3, curveSlot_, marketWatch_, body_);
    secondPair_->setObjectName(QStringLiteral("overviewCurvePair"));
    body_->layout()->addWidget(firstPair_);
    body_->layout()->addWidget(secondPair_);
    for (QWidget *kept : keptViews())
        if (kept) kept->show();
    showInPlace(firstPair_);
    showInPlace(secondPair_);
    retireWidget(oldFirst);
    retireWidget(oldSecond);
}

QWidget *Overview::buildEmpty()
{
    auto *holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("overviewEmpty"));
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);

    auto *content = new QWidget;
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 12, 0, 12);
    inner->setSpacing(16);
    inner->addWidget(
        new EmptyPanel(QStringLiteral("menu_book"), QStringLiteral("Your journal starts here"),
                       QStringLiteral("Connect a supported account or import your trade history.")),
        0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    connect_ = new QPushButton(QStringLiteral("Connect account"));
    connect_->setObjectName(QStringLiteral("connectAccount"));
    setButtonVariant(connect_, ButtonVariant::filled);
    import_ = new QPushButton(QStringLiteral("Import file"));
    import_->setObjectName(QStringLiteral("importFile"));
    setButtonVariant(import_, ButtonVariant::outlined);
    buttons->addWidget(connect_);
    buttons->addWidget(import_);
    buttons->addStretch();
    inner->addLayout(buttons);
    column->addWidget(new Glass(content));
    column->addWidget(new Glass(marketWatch_));

    const QPointer<Overview> self(this);
    // Both act after the click returns: leaving the page deletes these buttons.
    connect(
        connect_, &QPushButton::clicked, this, [self] { startDetached(connectOf(self)); },
        Qt::QueuedConnection);
    connect(
        import_, &QPushButton::clicked, this, [self] { startDetached(importOf(self)); },
        Qt::QueuedConnection);
    return holder;
}

QCoro::Task<> Overview::connectAccount()
{
    PdfNavigationScope *scope = PdfNavigationScope::of(this);
    if (!scope) co_return;
    co_await scope->navigate(pages::kConnections);
}

QCoro::Task<> Overview::importFile()
{
    const QPointer<Overview> self(this);
    auto *choice =
        new TradeFileOptions([self](bool mt5Report) { startDetached(openImportOf(self, mt5Report)); });
    // The trader asked to import, so both kinds of file are offered at once.
    choice->setExpanded(true);
    co_await openWorkspacePanel(this, QStringLiteral("Import trades"), choice, &controller_);
}

// Opened from the page rather than from inside the first panel, so closing it returns there.
QCoro::Task<> Overview::openImport(bool mt5Report)
{
    QWidget *screen = mt5Report ? static_cast<QWidget *>(new Metatrader5Screen(controller_, true))
                                : new ImportScreen(controller_);
    co_await openWorkspacePanel(
        this, mt5Report ? QStringLiteral("Import MT5 report") : QStringLiteral("Import TradingView CSV"),
        screen, &controller_);
}

} // namespace ambrel

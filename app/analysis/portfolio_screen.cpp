/*
 * Shows a wallet's holdings, disposals, conversions and transfers from one JSON answer. build()
 * makes the fixed panels once, with empty slot layouts inside them; load() awaits an answer,
 * stores it in portfolio_ and calls showPortfolio, which fills the slots. The three grids are kept
 * from one answer to the next, while the other slot contents are retired and made again. Methods
 * that read portfolio_ as an object rely on their callers to have checked its kind and shape
 * first.
 */
#include "analysis/portfolio_screen.h"

#include "analysis/reconciliation_screen.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/wallet_requests.h"
#include "ui/data_grid.h"
#include "ui/details_list.h"
#include "ui/divider.h"
#include "ui/expansion_tile.h"
#include "ui/feature_parts.h"
#include "ui/glass.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/section_load_error.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const QStringList kMetricKeys{QStringLiteral("verified_purchases"), QStringLiteral("realized_totals"),
                              QStringLiteral("priced_count"),       QStringLiteral("disposal_count"),
                              QStringLiteral("unpriced_count"),     QStringLiteral("excluded_status_count")};
const QStringList kHoldingKeys{
    QStringLiteral("reported_quantity"),     QStringLiteral("ledger_quantity"),
    QStringLiteral("quantity_difference"),   QStringLiteral("known_remaining_cost"),
    QStringLiteral("unknown_cost_quantity"), QStringLiteral("cost_status"),
    QStringLiteral("observed_at"),           QStringLiteral("reasons"),
    QStringLiteral("reconciliation")};
const GridColumns kLotColumns{{QStringLiteral("quantity"), QStringLiteral("Quantity")},
                              {QStringLiteral("acquired_at"), QStringLiteral("Acquired (UTC)")},
                              {QStringLiteral("cost"), QStringLiteral("Cost")},
                              {QStringLiteral("cost_source"), QStringLiteral("Cost source")},
                              {QStringLiteral("reason"), QStringLiteral("Detail")}};
const GridColumns kDisposalColumns{{QStringLiteral("occurred_at"), QStringLiteral("Time (UTC)")},
                                   {QStringLiteral("asset"), QStringLiteral("Asset")},
                                   {QStringLiteral("quantity"), QStringLiteral("Quantity")},
                                   {QStringLiteral("kind"), QStringLiteral("Activity")},
                                   {QStringLiteral("basis"), QStringLiteral("Matched cost")},
                                   {QStringLiteral("proceeds"), QStringLiteral("Net proceeds")},
                                   {QStringLiteral("realized_pnl"), QStringLiteral("Realized P/L")},
                                   {QStringLiteral("uses_user_entries"), QStringLiteral("User values")},
                                   {QStringLiteral("reason"), QStringLiteral("Result detail")}};
const GridColumns kConversionColumns{{QStringLiteral("from_asset"), QStringLiteral("From asset")},
                                     {QStringLiteral("from_quantity"), QStringLiteral("From quantity")},
                                     {QStringLiteral("to_asset"), QStringLiteral("To asset")},
                                     {QStringLiteral("to_quantity"), QStringLiteral("To quantity")},
                                     {QStringLiteral("fees"), QStringLiteral("Reported fees")},
                                     {QStringLiteral("realized_pnl"), QStringLiteral("FIFO result")},
                                     {QStringLiteral("uses_user_entries"), QStringLiteral("User values")},
                                     {QStringLiteral("reason"), QStringLiteral("Result detail")}};
const GridColumns kTransferColumns{{QStringLiteral("occurred_at"), QStringLiteral("Time (UTC)")},
                                   {QStringLiteral("asset"), QStringLiteral("Asset")},
                                   {QStringLiteral("quantity"), QStringLiteral("Quantity")},
                                   {QStringLiteral("basis"), QStringLiteral("Matched cost")},
                                   {QStringLiteral("reason"), QStringLiteral("Detail")}};

// The holdings are loaded again once the panel closes: an entry saved or withdrawn there changes
// them and the counts of applied entries.
QCoro::Task<> openReconciliation(QPointer<PortfolioState> context, JournalController *controller)
{
    // The state can be destroyed while the panel is open, so the QPointer is tested both before
    // the wait and again after it. As a by-value parameter it lives in the coroutine frame and
    // outlasts the click that started it.
    if (!context) co_return;
    co_await openWorkspacePanel(context, QStringLiteral("Reconcile history"),
                                new ReconciliationScreen(*controller), controller);
    if (context) co_await context->load();
}

// Gives back two things: the frame as the result and, through `column`, the inner layout the
// caller fills. The frame gets its parent when the caller adds it to a layout.
QWidget *panel(QVBoxLayout *&column, const QString &name)
{
    auto *content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *frame = new Glass(content);
    frame->setObjectName(name);
    return frame;
}

// A nested layout holds a section's place in the column, so the section can be emptied and
// refilled without moving its neighbours or counting their positions.
QVBoxLayout *slot(QVBoxLayout *column)
{
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    column->addLayout(inner);
    return inner;
}

} // namespace

PortfolioState::PortfolioState(JournalController &controller, std::optional<QString> userId, QWidget *parent)
    : FeatureState(parent), controller_(controller), userId_(std::move(userId))
{
    // build() comes first because refreshView and showPortfolio work on the widgets it makes.
    build();
    refreshView();
    startDetached(load());
}

// Applies the same rule as showHoldings to a bare record: true means the holding is listed even
// while zero balances are hidden.
bool PortfolioState::listedWithoutZero(const boost::json::object &holding)
{
    return Holding{holding}.listedWithoutZero();
}

void PortfolioState::build()
{
    setObjectName(QStringLiteral("portfolioState"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The error and the content are siblings, so showPortfolio can hide either one and leave the
    // other visible.
    loadError_ = new SectionLoadError(this);
    loadError_->hide();
    outer->addWidget(loadError_);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto *panels = new QVBoxLayout(content_);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(20);

    QVBoxLayout *first = nullptr;
    // panel() sets `first` as it returns the frame, so this call has to come before anything is
    // added to `first`.
    panels->addWidget(panel(first, QStringLiteral("portfolioSummary")));
    first->addWidget(new StyledText(QStringLiteral("Holdings and purchase costs"), TextRole::titleMedium));
    first->addWidget(new Notice(QStringLiteral(
        "FIFO matches sales with the oldest purchases first. Verified costs include fees. Transfers leave "
        "trading "
        "profit unchanged; received crypto and rewards keep an unknown cost until a source record or a "
        "documented entry supports it. Wallet calculations are separate from Advanced completed trades. "
        "Balances are reported quantities, without market valuation.")));
    auto *bar = new QHBoxLayout;
    refresh_ = featureButton(QStringLiteral("Refresh holdings"), QStringLiteral("portfolioRefresh"),
                             ButtonVariant::text);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    bar->addWidget(refresh_);
    bar->addStretch();
    first->addLayout(bar);
    // Notices have a slot apart from the summary: refreshView fills the first, showPortfolio
    // clears and fills the second, and neither disturbs the other.
    notices_ = slot(first);
    summary_ = slot(first);

    QVBoxLayout *second = nullptr;
    holdingsPanel_ = panel(second, QStringLiteral("portfolioHoldings"));
    panels->addWidget(holdingsPanel_);
    showZeroBox_ = new QCheckBox(QStringLiteral("Show zero balances"));
    showZeroBox_->setObjectName(QStringLiteral("showZeroBalances"));
    connect(showZeroBox_, &QCheckBox::toggled, this, &PortfolioState::setShowZero);
    second->addWidget(showZeroBox_);
    holdings_ = slot(second);

    QVBoxLayout *third = nullptr;
    activityPanel_ = panel(third, QStringLiteral("portfolioActivity"));
    panels->addWidget(activityPanel_);
    third->addWidget(
        new StyledText(QStringLiteral("Sales and conversion cost matching"), TextRole::titleMedium));
    disposals_ = slot(third);
    third->addWidget(new Divider);
    third->addWidget(new StyledText(QStringLiteral("Paired conversions"), TextRole::titleMedium));
    auto *paired = new StyledText(
        QStringLiteral(
            "Matching legs share a conversion ID. Reported native values are not execution prices."),
        TextRole::bodyMedium);
    paired->setWordWrap(true);
    third->addWidget(paired);
    conversions_ = slot(third);
    third->addWidget(new Divider);
    third->addWidget(
        new StyledText(QStringLiteral("Transfer debits · excluded from trading P/L"), TextRole::titleMedium));
    transfers_ = slot(third);
    issues_ = slot(third);
    panels->addStretch();
    // No answer has arrived yet, so this hides the holdings and activity panels and leaves the
    // summary panel with its refresh button.
    showPortfolio();
}

bool PortfolioState::shapeIsShown() const
{
    // Reads portfolio_ as an object without testing it; each caller checks is_object() first, and
    // the order of those conditions matters.
    return PortfolioView(portfolio_->get_object()).shownShape();
}

void PortfolioState::showPortfolio()
{
    // Done before the early return below, so figures from an earlier answer do not stay when the
    // new one cannot be shown.
    retireLayoutItems(summary_);
    const bool present = portfolio_ && portfolio_->is_object();
    // Three outcomes follow. Without an object, the content shows with the summary panel alone and
    // no error. An object of an unsupported shape shows only the load error. An object of a
    // supported shape shows all the panels.
    const bool shown = !present || shapeIsShown();
    loadError_->setVisible(!shown);
    content_->setVisible(shown);
    holdingsPanel_->setVisible(present && shown);
    activityPanel_->setVisible(present && shown);
    if (!present || !shown) return;
    const PortfolioView view(portfolio_->get_object());

    const bool isSyncing = view.syncing();
    // A running scan takes precedence in the wording: when the history is both syncing and
    // incomplete, only the scan message appears.
    if (!view.historyComplete() || isSyncing)
        summary_->addWidget(new Notice(
            isSyncing
                ? QStringLiteral("History scan in progress. Profit calculations remain unavailable until "
                                 "history is ready.")
                : QStringLiteral("Wallet history is incomplete. Profit calculations remain unavailable.")));
    for (const QString &error : view.syncErrors())
        summary_->addWidget(new Notice(error, true));
    summary_->addWidget(new DetailsList(view.metrics(), kMetricKeys));
    summary_->addWidget(new Notice(
        QString::number(view.appliedCount()) + QStringLiteral(" documented user entries applied. ") +
        QString::number(view.staleCount()) + QStringLiteral(" stale entries excluded.")));
    // Reconciling is offered only when the state was made without a user id.
    if (!userId_) {
        auto *reconcile = featureButton(QStringLiteral("Reconcile missing values"),
                                        QStringLiteral("reconcileMissingValues"), ButtonVariant::text);
        // Loading again after the reconciliation panel closes retires this button along with its
        // lambda. The guarded pointer and the controller's address are therefore passed by value
        // into the coroutine, which needs neither the button nor the lambda afterwards.
        const QPointer<PortfolioState> self(this);
        JournalController *controller = &controller_;
        connect(reconcile, &QPushButton::clicked, this,
                [self, controller] { startDetached(openReconciliation(self, controller)); });
        auto *row = new QHBoxLayout;
        row->addWidget(reconcile);
        row->addStretch();
        summary_->addLayout(row);
    }

    showHoldings();
    showDisposals();
    // The grid member is passed by reference so that the first call can store the new grid in it.
    showGrid(conversions_, conversionsGrid_, view.conversions(), kConversionColumns);
    showGrid(transfers_, transfersGrid_, view.transfersOut(), kTransferColumns);
    retireLayoutItems(issues_);
    if (const std::optional<QString> issues = view.issues()) issues_->addWidget(new Notice(*issues));
}

void PortfolioState::showHoldings()
{
    retireLayoutItems(holdings_);
    const RowAction open = openRecordOf(this);
    // Counts the tiles shown, not the holdings received. Three holdings that are all hidden by the
    // zero filter leave this at 0 and bring up the message below, as an empty answer does; with
    // the box ticked the same three give 3.
    int listed = 0;
    for (const Holding &holding : PortfolioView(portfolio_->get_object()).holdings()) {
        if (!showZero_ && !holding.listedWithoutZero()) continue;
        ++listed;
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(12, 0, 12, 12);
        column->setSpacing(12);
        column->addWidget(new DetailsList(holding.record, kHoldingKeys));
        const std::vector<boost::json::object> lots = holding.lots();
        // A holding without lots gets its details alone, with no empty grid under them.
        if (!lots.empty()) column->addWidget(new DataGrid(lots, kLotColumns, open));
        auto *tile = new ExpansionTile(holding.title(), body);
        tile->setObjectName(QStringLiteral("holdingRow"));
        tile->setSubtitle(holding.subtitle());
        holdings_->addWidget(tile);
    }
    if (listed == 0) {
        auto *none = new StyledText(QStringLiteral("No nonzero balances to display."), TextRole::bodyMedium);
        none->setObjectName(QStringLiteral("noHoldings"));
        holdings_->addWidget(none);
    }
}

// One grid per list, given each answer's rows: it keeps its place when the rows are the same.
void PortfolioState::showGrid(QVBoxLayout *slot, DataGrid *&grid, std::vector<boost::json::object> rows,
                              const GridColumns &columns)
{
    // `columns` matters only when the grid is first made; later answers replace just the rows.
    if (grid) return grid->setRows(std::move(rows));
    grid = new DataGrid(std::move(rows), columns, openRecordOf(this));
    // Index 0 keeps the grid ahead of anything else in its slot. showDisposals depends on this
    // when it clears all that comes after the first item.
    slot->insertWidget(0, grid);
}

void PortfolioState::showDisposals()
{
    const std::vector<boost::json::object> all = PortfolioView(portfolio_->get_object()).disposals();
    // Copies the first disposalLimit_ rows, or all of them when there are fewer. If the limit were
    // 50, then 120 disposals would show 50 rows and the button, while exactly 50 would show every
    // row and no button.
    std::vector<boost::json::object> shown(
        all.begin(),
        all.begin() + std::min<std::size_t>(all.size(), static_cast<std::size_t>(disposalLimit_)));
    showGrid(disposals_, disposalsGrid_, std::move(shown), kDisposalColumns);
    disposalsGrid_->setObjectName(QStringLiteral("disposalsGrid"));
    // What follows the grid (the "Show more" row) is made again.
    while (disposals_->count() > 1) {
        // Index 1 is taken each time because later items move down as it leaves. takeAt passes
        // ownership to the caller, so the item is deleted at the end of the pass.
        QLayoutItem *item = disposals_->takeAt(1);
        // For the button row the item is the QHBoxLayout itself. Its contents are retired first,
        // since deleting a layout does not delete the widgets it manages. After a click on "Show
        // more" that button is still in the middle of its signal, so it is not deleted directly
        // here.
        if (QLayout *row = item->layout()) retireLayoutItems(row);
        if (QWidget *widget = item->widget()) retireWidget(widget);
        delete item;
    }
    if (static_cast<std::size_t>(disposalLimit_) < all.size()) {
        auto *more = featureButton(QStringLiteral("Show more disposals"), QStringLiteral("showMoreDisposals"),
                                   ButtonVariant::text);
        connect(more, &QPushButton::clicked, this, &PortfolioState::showMoreDisposals);
        auto *row = new QHBoxLayout;
        row->addWidget(more);
        row->addStretch();
        disposals_->addLayout(row);
    }
}

void PortfolioState::setShowZero(bool show)
{
    // Set before anything else because showHoldings reads it.
    showZero_ = show;
    // For calls that do not come from the checkbox. setChecked emits toggled, which enters this
    // method once more with the same value; the box then agrees and the recursion stops.
    if (showZeroBox_->isChecked() != show) showZeroBox_->setChecked(show);
    // Without an answer that can be shown, only the flag is kept, and the next showPortfolio
    // applies it.
    if (portfolio_ && portfolio_->is_object() && shapeIsShown()) showHoldings();
}

void PortfolioState::showMoreDisposals()
{
    // load() does not reset the limit, so a refresh keeps as many disposals open as the user had
    // asked for.
    disposalLimit_ += kDisposalStep;
    if (portfolio_ && portfolio_->is_object() && shapeIsShown()) showDisposals();
}

void PortfolioState::refreshView()
{
    // Without the refresh button, which build() makes, neither the button nor the notices are
    // touched.
    if (!refresh_) return;
    refresh_->setEnabled(!busy());
    showNotices(notices_, *this);
}

QCoro::Task<> PortfolioState::load()
{
    // A lambda coroutine keeps its captures in the lambda object, not in its own frame. As a local
    // of load(), which awaits run(), `steps` stays in place until the work is done.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<PortfolioState> self(this);
        JsonDocument reply = co_await ambrel::portfolio(controller_, userId_);
        // The widget may be deleted during the request. `self` is a local of this coroutine, so it
        // can be tested without touching `this`.
        if (!self) co_return;
        // If the request throws, this is not reached, and the previous answer stays stored and
        // displayed.
        portfolio_ = std::move(reply);
        showPortfolio();
    };
    co_await run(steps);
}

PortfolioScreen::PortfolioScreen(JournalController &controller, std::optional<QString> userId,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("portfolioScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The state starts its first load in its own constructor, so nothing more has to be called. It
    // is made without a parent and gets this screen as its parent from addWidget.
    state_ = new PortfolioState(controller, std::move(userId));
    layout->addWidget(state_);
}

} // namespace ambrel

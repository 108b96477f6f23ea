/*
 * Shows an audit trail one page at a time in a grid, with buttons to step back, step forward and
 * reload. Construction builds the widgets with no rows and then starts the first load. Stepping
 * moves offset_ by one page and starts a load, while Refresh loads the same offset again. load
 * replaces rows_ with the answer, which showRows hands to the grid and refreshView reads to decide
 * whether Next is enabled.
 */
#include "analysis/reconciliation_history.h"

#include "core/formatting.h"
#include "core/signed_in_requests.h"
#include "core/tasks.h"
#include "core/wallet_requests.h"
#include "ui/data_grid.h"
#include "ui/feature_parts.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const GridColumns kColumns{{QStringLiteral("recorded_at"), QStringLiteral("Recorded (UTC)")},
                           {QStringLiteral("action"), QStringLiteral("Action")},
                           {QStringLiteral("activity_id"), QStringLiteral("Activity")},
                           {QStringLiteral("evidence"), QStringLiteral("Evidence")}};

} // namespace

ReconciliationHistoryState::ReconciliationHistoryState(SignedInRequests &requests,
                                                       std::optional<QString> activityId, QWidget *parent)
    : FeatureState(parent), requests_(requests), activityId_(std::move(activityId))
{
    // build comes first because refreshView and load work on the layouts and buttons it creates.
    build();
    refreshView();
    startDetached(load());
}

void ReconciliationHistoryState::build()
{
    setObjectName(QStringLiteral("reconciliationHistoryState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    gridSlot_ = new QVBoxLayout;
    layout->addLayout(gridSlot_);
    auto *bar = new QHBoxLayout;
    previous_ =
        featureButton(QStringLiteral("Previous"), QStringLiteral("historyPrevious"), ButtonVariant::text);
    connect(previous_, &QPushButton::clicked, this, &ReconciliationHistoryState::previous);
    next_ = featureButton(QStringLiteral("Next"), QStringLiteral("historyNext"), ButtonVariant::text);
    connect(next_, &QPushButton::clicked, this, &ReconciliationHistoryState::next);
    refresh_ =
        featureButton(QStringLiteral("Refresh"), QStringLiteral("historyRefresh"), ButtonVariant::text);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    bar->addWidget(previous_);
    bar->addWidget(next_);
    bar->addWidget(refresh_);
    bar->addStretch();
    layout->addLayout(bar);
    showRows();
}

void ReconciliationHistoryState::showRows()
{
    // One grid, given each answer's rows: it keeps its place when the rows are the same.
    if (grid_) return grid_->setRows(rows_);
    grid_ = new DataGrid(rows_, kColumns, openRecordOf(this), this);
    grid_->setObjectName(QStringLiteral("historyGrid"));
    gridSlot_->addWidget(grid_);
}

void ReconciliationHistoryState::refreshView()
{
    // refresh_ is the last button build creates, so once it is set the other two exist as well.
    if (!refresh_) return;
    showNotices(notices_, *this);
    previous_->setEnabled(!busy() && offset_ != 0);
    // The rows carry no total, so a full page is the only sign of more: 100 rows enable Next, 99
    // disable it.
    next_->setEnabled(!busy() && rows_.size() >= static_cast<std::size_t>(kPageSize));
    refresh_->setEnabled(!busy());
}

void ReconciliationHistoryState::previous()
{
    // Repeats the button's own condition, since this method is public and can be called without
    // the button.
    if (busy() || offset_ == 0) return;
    offset_ = std::max(0, offset_ - kPageSize);
    refreshView();
    startDetached(load());
}

void ReconciliationHistoryState::next()
{
    // Whether more rows may follow is judged in refreshView, through the button; only a running
    // request is checked here.
    if (busy()) return;
    offset_ += kPageSize;
    refreshView();
    startDetached(load());
}

QCoro::Task<> ReconciliationHistoryState::load()
{
    // A coroutine lambda reads its captures from the lambda object, so steps is a local that lives
    // on in this coroutine's frame while run is awaited.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<ReconciliationHistoryState> self(this);
        const JsonDocument reply = co_await reconciliationHistory(requests_, offset_, activityId_);
        // The widget can be deleted while the answer is awaited, so no member is touched before
        // this check.
        if (!self) co_return;
        // An empty reply clears the grid instead of leaving the former page's rows under the new
        // offset.
        rows_ = reply ? records(*reply) : std::vector<boost::json::object>();
        showRows();
    };
    co_await run(steps);
}

ReconciliationHistory::ReconciliationHistory(SignedInRequests &requests, std::optional<QString> activityId,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reconciliationHistory"));
    state_ = new ReconciliationHistoryState(requests, std::move(activityId));
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel

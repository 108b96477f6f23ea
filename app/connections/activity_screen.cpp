/*
 * Shows stored exchange activity one page at a time in a grid with refresh and paging buttons.
 * Paging moves offset_ first and then starts load, which fetches the page at that offset and
 * replaces page_ and the grid's rows once the reply arrives. Each load goes through the base
 * class's run, and refreshView derives the range text and the enabled buttons from busy(), offset_
 * and page_. ActivityScreen only puts this state in a panel.
 */
#include "connections/activity_screen.h"

#include "core/formatting.h"
#include "core/signed_in_requests.h"
#include "core/tasks.h"
#include "core/wallet_requests.h"
#include "ui/data_grid.h"
#include "ui/feature_parts.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// Each pair holds a record's key and the heading for it.
const GridColumns kColumns{{QStringLiteral("occurred_at"), QStringLiteral("Time (UTC)")},
                           {QStringLiteral("type"), QStringLiteral("Activity")},
                           {QStringLiteral("status"), QStringLiteral("Status")},
                           {QStringLiteral("amount"), QStringLiteral("Amount")},
                           {QStringLiteral("native_amount"), QStringLiteral("Reported valuation")},
                           {QStringLiteral("subtotal"), QStringLiteral("Subtotal")},
                           {QStringLiteral("total"), QStringLiteral("Total")},
                           {QStringLiteral("fee"), QStringLiteral("Fee")}};

} // namespace

ActivityState::ActivityState(SignedInRequests &requests, QWidget *parent)
    : FeatureState(parent), requests_(requests)
{
    // The order matters: build creates the controls, refreshView sets them for the empty page, and
    // only then does the first load start.
    build();
    refreshView();
    startDetached(load());
}

boost::json::object ActivityState::mergedRow(const boost::json::object &record)
{
    return activityRow(record);
}

void ActivityState::build()
{
    setObjectName(QStringLiteral("activityState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *title = new StyledText(QStringLiteral("Regular Coinbase activity"), TextRole::titleMedium, this);
    layout->addWidget(title);
    layout->addWidget(new Notice(QStringLiteral(
        "Buys, sells, conversions, transfers and rewards. Signed amounts distinguish credits and debits. "
        "Native amounts are reported valuations, not execution prices. This history stays separate from "
        "Advanced completed-trade statistics.")));
    auto *bar = new QHBoxLayout;
    refresh_ = featureButton(QStringLiteral("Refresh activity"), QStringLiteral("activityRefresh"),
                             ButtonVariant::text, this);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    bar->addWidget(refresh_);
    bar->addStretch();
    layout->addLayout(bar);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    range_ = new StyledText(QString(), TextRole::bodyMedium, this);
    range_->setObjectName(QStringLiteral("activityRange"));
    layout->addWidget(range_);
    gridSlot_ = new QVBoxLayout;
    layout->addLayout(gridSlot_);
    auto *paging = new QHBoxLayout;
    paging->setSpacing(8);
    previous_ = featureButton(QStringLiteral("Previous"), QStringLiteral("activityPrevious"),
                              ButtonVariant::outlined, this);
    connect(previous_, &QPushButton::clicked, this, &ActivityState::previous);
    next_ =
        featureButton(QStringLiteral("Next"), QStringLiteral("activityNext"), ButtonVariant::outlined, this);
    connect(next_, &QPushButton::clicked, this, &ActivityState::next);
    paging->addWidget(previous_);
    paging->addWidget(next_);
    paging->addStretch();
    layout->addLayout(paging);
    // Creates the grid while page_ is still empty, so it is in place before the first reply. It
    // has to follow gridSlot_.
    showRows();
}

void ActivityState::showRows()
{
    // One grid, given each answer's rows: it keeps its place when the rows are the same.
    if (grid_) return grid_->setRows(page_.rows);
    grid_ = new DataGrid(page_.rows, kColumns, openRecordOf(this), this);
    grid_->setObjectName(QStringLiteral("activityGrid"));
    gridSlot_->addWidget(grid_);
}

void ActivityState::refreshView()
{
    // The button is null until build has made it, so an earlier call has nothing to update.
    if (!refresh_) return;
    refresh_->setEnabled(!busy());
    showNotices(notices_, *this);
    const int shown = static_cast<int>(page_.rows.size());
    // Positions count from 1 for the reader: offset 50 with 50 rows reads 51–100. With no rows the
    // first number is 0.
    const int first = shown > 0 ? offset_ + 1 : 0;
    range_->setText(QString::number(page_.total) + QStringLiteral(" stored records · showing ") +
                    QString::number(first) + QStringLiteral("–") + QString::number(offset_ + shown));
    previous_->setEnabled(!busy() && offset_ != 0);
    // Off once the last record is on show: with 120 records, offset 100 and 20 rows, 120 is not
    // below 120.
    next_->setEnabled(!busy() && offset_ + shown < page_.total);
}

void ActivityState::previous()
{
    // A load in progress belongs to the current offset, so the offset must not move while busy.
    if (busy() || offset_ == 0) return;
    // Never goes below the first record, even from an offset smaller than a page.
    offset_ = std::max(0, offset_ - kActivityPageSize);
    startDetached(load());
}

void ActivityState::next()
{
    // Only the busy state is checked here. The end of the records is guarded by the Next button's
    // enabled state, so code calling this directly must check that more records exist.
    if (busy()) return;
    offset_ += kActivityPageSize;
    startDetached(load());
}

QCoro::Task<> ActivityState::load()
{
    // The inner coroutine reaches `this` through the lambda object, so that object must outlive
    // it. As a named local it stays in load's frame until run has finished.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<ActivityState> self(this);
        ActivityPage reply = co_await activityPage(requests_, offset_);
        // The widget may be deleted during the wait, so no member may be touched before this
        // check.
        if (!self) co_return;
        // Reached only when the request succeeds; if it throws, the old rows stay while offset_
        // keeps its new value.
        page_ = std::move(reply);
        showRows();
    };
    co_await run(steps);
}

ActivityScreen::ActivityScreen(SignedInRequests &requests, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("activityScreen"));
    state_ = new ActivityState(requests);
    // The stretch keeps the panel at the top when the screen is taller than its content.
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel

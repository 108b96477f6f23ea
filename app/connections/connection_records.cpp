/*
 * Loads one kind of record for a connection and shows it in a grid, with a refresh button and a
 * place for notices. Construction builds the widgets with an empty grid, brings the button and
 * notices up to date, then starts the first load; the button starts the same load again. Each
 * answer replaces the stored rows and is handed to the existing grid. Loads and row clicks run
 * detached, so they check that the widget still exists before touching it.
 */
#include "connections/connection_records.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/signed_in_requests.h"
#include "core/tasks.h"
#include "ui/data_grid.h"
#include "ui/dialogs.h"
#include "ui/feature_parts.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// Any kind other than `kHistory` gets the excluded-fill columns, and `captionFor` splits the same
// way, so a new kind needs a branch in both.
GridColumns columnsFor(const QString &kind)
{
    if (kind == ConnectionRecordsState::kHistory) {
        return {{QStringLiteral("source"), QStringLiteral("Source")},
                {QStringLiteral("started_at"), QStringLiteral("Started (UTC)")},
                {QStringLiteral("status"), QStringLiteral("Status")},
                {QStringLiteral("imported"), QStringLiteral("Imported")},
                {QStringLiteral("duplicates"), QStringLiteral("Duplicates")},
                {QStringLiteral("needs_review"), QStringLiteral("Review")},
                {QStringLiteral("message"), QStringLiteral("Message")}};
    }
    return {{QStringLiteral("external_fill_id"), QStringLiteral("Fill ID")},
            {QStringLiteral("symbol"), QStringLiteral("Symbol")},
            {QStringLiteral("trade_time"), QStringLiteral("Time (UTC)")},
            {QStringLiteral("reason"), QStringLiteral("Reason")}};
}

// The counts are wording only: the grid shows however many rows the answer holds.
QString captionFor(const QString &kind)
{
    return kind == ConnectionRecordsState::kHistory ? QStringLiteral("Latest 30 sync runs")
                                                    : QStringLiteral("Latest 100 excluded fills");
}

// Run from the grid's click, which may be inside the grid that a later load replaces.
QCoro::Task<> openRecord(QPointer<QWidget> context, boost::json::object row)
{
    // Both arguments are held by value in the coroutine, so the row outlives the grid's own copy.
    // A null context means the widget went away, and nothing opens.
    if (context) co_await showRecord(context, std::move(row));
}

} // namespace

ConnectionRecordsState::ConnectionRecordsState(SignedInRequests &requests, QString connectionId, QString kind,
                                               QWidget *parent)
    : FeatureState(parent), requests_(requests), connectionId_(std::move(connectionId)),
      kind_(std::move(kind))
{
    // `build` comes first because the other two calls use the widgets it makes.
    build();
    refreshView();
    startDetached(load());
}

void ConnectionRecordsState::build()
{
    setObjectName(QStringLiteral("connectionRecords"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *bar = new QHBoxLayout;
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    refresh_->setObjectName(QStringLiteral("recordsRefresh"));
    // Inside a dialog, an auto-default button could be pressed by Enter in another field and start
    // a load.
    refresh_->setAutoDefault(false);
    setButtonVariant(refresh_, ButtonVariant::text);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    bar->addWidget(refresh_);
    bar->addStretch();
    layout->addLayout(bar);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    auto *caption = new StyledText(captionFor(kind_), TextRole::titleMedium, this);
    caption->setObjectName(QStringLiteral("recordsCaption"));
    layout->addWidget(caption);
    gridSlot_ = new QVBoxLayout;
    layout->addLayout(gridSlot_);
    layout->addStretch();
    // Needs `gridSlot_`, so it comes last; `rows_` is still empty, and the grid shows up with its
    // columns before any answer arrives.
    showRows();
}

void ConnectionRecordsState::showRows()
{
    // One grid, given each answer's rows: it keeps its place when the rows are the same.
    if (grid_) return grid_->setRows(rows_);
    // The click handler holds a guarded pointer, which turns null when this widget is destroyed,
    // rather than a bare `this`.
    const QPointer<QWidget> self(this);
    grid_ = new DataGrid(
        rows_, columnsFor(kind_),
        [self](const boost::json::object &row) { startDetached(openRecord(self, row)); }, this);
    grid_->setObjectName(QStringLiteral("recordsGrid"));
    gridSlot_->addWidget(grid_);
}

void ConnectionRecordsState::refreshView()
{
    // Does nothing until `build` has created the button.
    if (!refresh_) return;
    refresh_->setEnabled(!busy());
    // The old notices go first; otherwise every refresh would stack another set below them.
    retireLayoutItems(notices_);
    for (QWidget *view : notices())
        notices_->addWidget(view);
}

QCoro::Task<> ConnectionRecordsState::load()
{
    // A named local stays in this coroutine's frame until `run` finishes, so the callable remains
    // valid across the waits inside it.
    const auto steps = [this] { return loadSteps(); };
    co_await run(steps);
}

// The widget may be destroyed during the wait, so `self` is tested before any member is used
// again. If the request throws, the assignment is never reached and the earlier rows stay on show.
QCoro::Task<> ConnectionRecordsState::loadSteps()
{
    const QPointer<ConnectionRecordsState> self(this);
    const JsonDocument answer = co_await connectionRecords(requests_, connectionId_, kind_);
    if (!self) co_return;
    rows_ = records(*answer);
    showRows();
}

ConnectionRecords::ConnectionRecords(SignedInRequests &requests, QString connectionId, QString kind,
                                     QWidget *parent)
    : QWidget(parent)
{
    // The state is created without a parent and then given to `holdInPanel` together with this
    // widget.
    state_ = new ConnectionRecordsState(requests, std::move(connectionId), std::move(kind));
    holdInPanel(*this, state_);
}

} // namespace ambrel

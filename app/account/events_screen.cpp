/*
 * Shows a table of source events for one environment and fetches them again on Refresh or when
 * another environment is picked. A fetch runs through load(), which has namedRows() put an account
 * name on each row and showRows() hand the result to the grid. The busy state of the base class
 * disables both controls and makes setEnvironment() return early. The session, journal data and
 * requests are held by reference, so they must outlive the state widget.
 */
#include "account/events_screen.h"

#include "core/controller_session.h"
#include "core/event_requests.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/data_grid.h"
#include "ui/feature_parts.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"
#include "ui/workspace_controls.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const GridColumns kColumns{{QStringLiteral("occurred_at"), QStringLiteral("Time (UTC)")},
                           {QStringLiteral("account_name"), QStringLiteral("Account")},
                           {QStringLiteral("symbol"), QStringLiteral("Symbol")},
                           {QStringLiteral("side"), QStringLiteral("Side")},
                           {QStringLiteral("quantity"), QStringLiteral("Quantity")},
                           {QStringLiteral("price"), QStringLiteral("Price")},
                           {QStringLiteral("event_type"), QStringLiteral("Event")},
                           {QStringLiteral("source"), QStringLiteral("Source")}};

const QString kPaper = QStringLiteral("paper");
const QString kLive = QStringLiteral("live");

// The first account with a matching id settles the result: if its name is missing or empty the
// answer is the fallback, even when a later account has the same id and a name.
QString accountName(const RecordList &accounts, const std::optional<QString> &accountId)
{
    const QString fallback = QStringLiteral("Account");
    // Two empty optionals compare equal, so without this return an event with no account id would
    // take the name of an account that has no id.
    if (!accountId) return fallback;
    for (const boost::json::object *account : accounts) {
        if (scalarText(*account, "id") != accountId) continue;
        const std::optional<QString> name = textOnly(*account, "name");
        return name && !name->isEmpty() ? *name : fallback;
    }
    return fallback;
}

} // namespace

EventsState::EventsState(const ControllerSession &session, const JournalData &data,
                         SignedInRequests &requests, QWidget *parent)
    : FeatureState(parent), session_(session), data_(data), requests_(requests),
      environment_(data.environment())
{
    build();
    refreshView();
    startDetached(load());
}

std::vector<boost::json::object> EventsState::namedRows(const boost::json::value &reply,
                                                        const RecordList &accounts)
{
    std::vector<boost::json::object> rows = records(reply);
    // Assigning by key adds the field, or replaces one already in the reply.
    for (boost::json::object &row : rows)
        row["account_name"] =
            boost::json::string(accountName(accounts, scalarText(row, "account_id")).toStdString());
    return rows;
}

void EventsState::build()
{
    setObjectName(QStringLiteral("eventsState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        new StyledText(QStringLiteral("Latest 200 imported source events"), TextRole::titleMedium, this));
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    select_ = new PdfSelect(
        QStringLiteral("Environment"), environment_, 160,
        {{kPaper, labelText(kPaper)}, {kLive, labelText(kLive)}},
        [this](const QString &environment) { setEnvironment(environment); }, this);
    select_->setObjectName(QStringLiteral("eventsEnvironment"));
    bar->addWidget(select_);
    refresh_ =
        featureButton(QStringLiteral("Refresh"), QStringLiteral("eventsRefresh"), ButtonVariant::text, this);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    bar->addWidget(refresh_);
    bar->addStretch();
    layout->addLayout(bar);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    gridSlot_ = new QVBoxLayout;
    layout->addLayout(gridSlot_);
    // This first call creates the empty grid, so gridSlot_ has to exist by now.
    showRows();
}

void EventsState::showRows()
{
    // One grid, given each answer's rows: it keeps its place when the rows are the same.
    if (grid_) return grid_->setRows(rows_);
    grid_ = new DataGrid(rows_, kColumns, openRecordOf(this), this);
    grid_->setObjectName(QStringLiteral("eventsGrid"));
    gridSlot_->addWidget(grid_);
}

void EventsState::refreshView()
{
    if (!refresh_) return;
    select_->setValue(environment_);
    select_->setEnabled(!busy());
    refresh_->setEnabled(!busy());
    showNotices(notices_, *this);
}

void EventsState::setEnvironment(const QString &environment)
{
    // load() reads environment_ when it sends its request; a change during that wait would put the
    // old environment's events under the new choice.
    if (busy()) return;
    environment_ = environment;
    rows_.clear();
    showRows();
    refreshView();
    startDetached(load());
}

QCoro::Task<> EventsState::load()
{
    // The lambda is a coroutine that reads `this` from its closure, so the closure is a named
    // local that lives in load()'s own frame until run() is done.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<EventsState> self(this);
        const std::optional<QString> user = session_.userId();
        // The widget may be destroyed during this wait. The QPointer is then null and has to be
        // tested before session_, which is reached through the widget.
        JsonDocument reply = co_await sourceEvents(requests_, environment_);
        // Another sign-in's events are not shown under this one's accounts.
        if (!self || session_.userId() != user) co_return;
        rows_ = reply ? namedRows(*reply, data_.accounts()) : std::vector<boost::json::object>{};
        showRows();
    };
    co_await run(steps);
}

EventsScreen::EventsScreen(const ControllerSession &session, const JournalData &data,
                           SignedInRequests &requests, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("eventsScreen"));
    state_ = new EventsState(session, data, requests);
    // The stretch takes the spare height, keeping the panel at the top.
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel

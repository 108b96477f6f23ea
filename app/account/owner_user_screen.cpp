/*
 * Shows one user's trades, open positions and issues to the owner, one environment at a time.
 * load() fetches the reply, has a worker sort the trades into row numbers per environment, then
 * stores both and calls showReply(), which draws from them. Switching environment or asking for
 * more trades sends no request; it calls showReply() again on the reply held. The row numbers are
 * positions in that reply's trade list, so the two have to be replaced together. refreshView()
 * handles just the refresh button and the notices.
 */
#include "account/owner_user_screen.h"

#include "account/owner_panel_parts.h"
#include "analysis/portfolio_screen.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/heap_release.h"
#include "core/json.h"
#include "core/owner_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/trade_detail.h"
#include "ui/data_grid.h"
#include "ui/expansion_tile.h"
#include "ui/feature_parts.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"
#include "ui/workspace_controls.h"
#include "ui/wrap_layout.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace ambrel {

namespace {

const GridColumns kTradeColumns{{QStringLiteral("symbol"), QStringLiteral("Symbol")},
                                {QStringLiteral("account_name"), QStringLiteral("Account")},
                                {QStringLiteral("direction"), QStringLiteral("Direction")},
                                {QStringLiteral("quantity"), QStringLiteral("Quantity")},
                                {QStringLiteral("closed_at"), QStringLiteral("Closed (UTC)")},
                                {QStringLiteral("currency"), QStringLiteral("Currency")},
                                {QStringLiteral("net_pnl"), QStringLiteral("Net P/L")}};
const GridColumns kPositionColumns{{QStringLiteral("symbol"), QStringLiteral("Symbol")},
                                   {QStringLiteral("account_name"), QStringLiteral("Account")},
                                   {QStringLiteral("quantity"), QStringLiteral("Quantity")},
                                   {QStringLiteral("direction"), QStringLiteral("Direction")}};
// The order is shared: it matches the labels of the switch, and a position in this list is also
// the index into tradeRows_.
const QStringList kEnvironments{QStringLiteral("paper"), QStringLiteral("live")};

QCoro::Task<> openHoldings(QPointer<QWidget> context, JournalController *controller, QString userId)
{
    if (!context) co_return;
    co_await openWorkspacePanel(context, QStringLiteral("User holdings"),
                                new PortfolioScreen(*controller, std::move(userId)), controller);
}

QCoro::Task<> openReview(QPointer<QWidget> context, JournalController *controller, boost::json::object trade)
{
    if (!context) co_return;
    co_await openTradeDetailPage(context, *controller, std::move(trade), true);
}

// Finds the array under `key`. Gives null for no reply, a reply that isn't an object, a missing
// key or a value of another kind. The pointer leads into the reply and is good only while that
// reply is held.
const RecordArray *listOf(const RecordDocument &reply, std::string_view key)
{
    if (!reply || !reply->is_object()) return nullptr;
    const RecordValue *list = recordValue(reply->get_object(), key);
    return list && list->is_array() ? &list->get_array() : nullptr;
}

// Adds an inner layout that keeps its place in the column, so its contents can be replaced later
// without touching what stands above or below.
QVBoxLayout *slot(QVBoxLayout *column)
{
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    column->addLayout(inner);
    return inner;
}

} // namespace

OwnerUserState::OwnerUserState(JournalController &controller, boost::json::object user, QWidget *parent)
    : FeatureState(parent), controller_(controller), user_(std::move(user))
{
    build();
    refreshView();
    startDetached(load());
}

OwnerUserState::~OwnerUserState()
{
    // The widget is going away, so the application object is passed where load() passes `this`.
    if (reply_) freeOnWorker(QCoreApplication::instance(), std::move(reply_));
}

// Lists, for each environment, the positions of its trades in the reply. If records 0 and 2 are
// shown for paper and record 1 for live, the result is {{0, 2}, {1}}. load() runs it on a worker,
// so it must not touch widgets. The outer list has both entries even when the reply has no trades.
OwnerUserState::TradeRows OwnerUserState::tradeRowsOf(const RecordDocument &reply)
{
    TradeRows rows(kEnvironments.size());
    const RecordArray *trades = listOf(reply, "trades");
    for (qsizetype environment = 0; trades && environment < kEnvironments.size(); ++environment) {
        const QString &name = kEnvironments[environment];
        const QByteArray wanted = name.toUtf8();
        std::vector<std::size_t> &own = rows[static_cast<std::size_t>(environment)];
        for (std::size_t at = 0; at < trades->size(); ++at) {
            // Anything but an object is skipped, which lets showReply() call get_object() on a
            // listed row without checking.
            const RecordObject *record = (*trades)[at].if_object();
            if (record && ownerRecordShownFor(*record, name, wanted, true)) own.push_back(at);
        }
    }
    return rows;
}

void OwnerUserState::showMoreTrades()
{
    // setEnvironment() and load() leave the limit as it is, so a raised one also holds after a
    // switch or a refresh.
    tradeLimit_ += kTradeStep;
    showReply();
}

void OwnerUserState::build()
{
    setObjectName(QStringLiteral("ownerUserState"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(ownerHeading(OwnerUser(user_).displayName(), this));
    auto *email = new StyledText(OwnerUser(user_).email() + QStringLiteral(" · Read-only owner view"),
                                 TextRole::bodyMedium, this);
    email->setObjectName(QStringLiteral("ownerUserEmail"));
    email->setWordWrap(true);
    layout->addWidget(email);

    auto *controlRow = new QWidget(this);
    auto *controls = new WrapLayout(controlRow, 8, 8);
    // In a button's text && shows as one ampersand; a single one would mark a shortcut key.
    QPushButton *holdings = ownerButton(QStringLiteral("Holdings && costs"),
                                        QStringLiteral("ownerUserHoldings"), ButtonVariant::outlined, this);
    const QPointer<QWidget> self(this);
    JournalController *controller = &controller_;
    const QString userId = OwnerUser(user_).id();
    connect(holdings, &QPushButton::clicked, this,
            [self, controller, userId] { startDetached(openHoldings(self, controller, userId)); });
    controls->addWidget(holdings);
    refresh_ =
        ownerButton(QStringLiteral("Refresh"), QStringLiteral("ownerUserRefresh"), ButtonVariant::text, this);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    controls->addWidget(refresh_);
    switch_ = new PdfPills(
        {QStringLiteral("Paper"), QStringLiteral("Live")}, 0,
        [this](int index) { setEnvironment(kEnvironments.value(index)); }, this);
    switch_->setObjectName(QStringLiteral("ownerUserEnvironment"));
    controls->addWidget(switch_);
    layout->addWidget(controlRow);

    notices_ = slot(layout);
    trades_ = slot(layout);
    moreTrades_ = ownerButton(QStringLiteral("Show more trades"), QStringLiteral("ownerUserMoreTrades"),
                              ButtonVariant::text, this);
    connect(moreTrades_, &QPushButton::clicked, this, &OwnerUserState::showMoreTrades);
    layout->addWidget(moreTrades_, 0, Qt::AlignLeft);
    auto *positionsBody = new QWidget;
    positions_ = new QVBoxLayout(positionsBody);
    positions_->setContentsMargins(0, 0, 0, 12);
    positionsTile_ = new ExpansionTile(QStringLiteral("Open positions"), positionsBody, false, this);
    positionsTile_->setObjectName(QStringLiteral("ownerUserPositions"));
    layout->addWidget(positionsTile_);
    issues_ = slot(layout);
    layout->addStretch();
    // Run once without a reply so that both grids exist, empty, before load() answers.
    showReply();
}

void OwnerUserState::setEnvironment(const QString &environment)
{
    if (!kEnvironments.contains(environment)) return;
    // Set before the early return, so the switch shows the environment asked for even when nothing
    // else has to change.
    switch_->setSelected(static_cast<int>(kEnvironments.indexOf(environment)));
    if (environment == environment_) return;
    environment_ = environment;
    showReply();
}

// Rebuilt only when the reply or the environment changes, never on a busy change.
void OwnerUserState::showReply()
{
    const QPointer<QWidget> self(this);
    JournalController *controller = &controller_;
    const RecordArray *list = listOf(reply_, "trades");
    // indexOf() gives -1 for an unknown name; as a size_t that is the largest value, so the size
    // check below fails and the empty list is used.
    const auto environment = static_cast<std::size_t>(kEnvironments.indexOf(environment_));
    // Named, not a temporary, because `rows` may refer to it.
    const std::vector<std::size_t> none;
    const std::vector<std::size_t> &rows =
        list && environment < tradeRows_.size() ? tradeRows_[environment] : none;
    const std::size_t tradeCount = rows.size();
    // Only the rows up to the limit are converted. With 120 rows, a limit of 50 and a step of 50,
    // the grid would show 50, then 100, then all 120, and the button goes once the limit reaches
    // 150.
    std::vector<boost::json::object> shownTrades;
    for (std::size_t at = 0; at < rows.size() && at < tradeLimit_; ++at)
        shownTrades.push_back(toJsonObject((*list)[rows[at]].get_object()));
    // The grids shown take new rows in place, keeping their scroll and current cell.
    if (tradesGrid_) {
        tradesGrid_->setRows(std::move(shownTrades));
    } else {
        tradesGrid_ = new DataGrid(std::move(shownTrades), kTradeColumns,
                                   [self, controller](const boost::json::object &trade) {
                                       startDetached(openReview(self, controller, trade));
                                   });
        tradesGrid_->setObjectName(QStringLiteral("ownerUserTrades"));
        trades_->addWidget(tradesGrid_);
    }
    moreTrades_->setVisible(tradeCount > tradeLimit_);

    std::vector<boost::json::object> positions =
        ownerRecordsOf(reply_, "open_positions", environment_, false);
    if (positionsGrid_) {
        positionsGrid_->setRows(std::move(positions));
    } else {
        positionsGrid_ = new DataGrid(std::move(positions), kPositionColumns, openRecordOf(this));
        positionsGrid_->setObjectName(QStringLiteral("ownerUserPositionGrid"));
        positions_->addWidget(positionsGrid_);
    }

    // Unlike the grids, the issues are made anew each time, one notice for each record, with the
    // record itself turned into text.
    retireLayoutItems(issues_);
    for (const boost::json::object &issue : ownerRecordsOf(reply_, "issues", environment_, false)) {
        auto *notice = new Notice(valueText(boost::json::value(issue)));
        notice->setObjectName(QStringLiteral("ownerUserIssue"));
        issues_->addWidget(notice);
    }
}

void OwnerUserState::refreshView()
{
    if (!refresh_) return;
    refresh_->setEnabled(!busy());
    showNotices(notices_, *this);
}

QCoro::Task<> OwnerUserState::load()
{
    std::function<QCoro::Task<>()> action = [this]() -> QCoro::Task<> {
        const QPointer<OwnerUserState> self(this);
        RecordDocument reply = co_await ownerUserTrades(controller_, OwnerUser(user_).id());
        if (!self) co_return;
        // The lambda has its own copy of `reply`, so the search does not depend on this widget
        // staying alive.
        const auto findRows = [reply] { return tradeRowsOf(reply); };
        TradeRows rows = co_await onWorker(findRows);
        // The search was a second wait, so the widget is checked a second time.
        if (!self) co_return;
        // No await stands between these assignments, so showReply() can't run with row numbers
        // from one reply and trades from another. The old reply goes to a worker to be freed.
        freeOnWorker(this, std::exchange(reply_, std::move(reply)));
        tradeRows_ = std::move(rows);
        showReply();
    };
    co_await run(std::move(action));
}

OwnerUserScreen::OwnerUserScreen(JournalController &controller, boost::json::object user, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ownerUserScreen"));
    state_ = new OwnerUserState(controller, std::move(user));
    holdInPanel(*this, state_);
}

} // namespace ambrel

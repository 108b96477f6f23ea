/*
 * Shows the connections between MetaTrader terminals and the journal as cards, with a block above
 * them to connect a detected account. Mt5AutoState keeps the service's latest rows; a timer, the
 * buttons and finished actions renew them, and each new set is also handed to the runner, which
 * knows what this computer syncs. refreshView() reduces the rows to one per account and updates
 * the cards, combining service and runner state. User actions go through run(), while background
 * loads don't. Work that waits on the network holds guarded pointers and checks them after
 * waiting, because the panel may close meanwhile.
 */
#include "connections/mt5_auto_panel.h"

#include "connections/broker_guide_picture.h"
#include "connections/mt5_capture_controls.h"
#include "connections/setup_pill.h"
#include "core/api.h"
#include "core/bridge_requests.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/notice.h"
#include "ui/notice_slot.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// A connection in one of these two states can't be paused, resumed or rescanned from its card, and
// it ranks below a running one when an account has several.
bool hasEnded(const BridgeRow &row)
{
    return textIs(row, "state", u"revoked") || textIs(row, "state", u"expired");
}

// A count as shown: absent (or not a number) is 0.
QString countText(const BridgeRow &row, boost::json::string_view key)
{
    return numberText(row, key).value_or(QStringLiteral("0"));
}

// Accepts a null record, so the result of localStatus() can be passed on directly; no record gives
// no text.
std::optional<QString> presentText(const boost::json::object *record, boost::json::string_view key)
{
    return record ? recordText(*record, key) : std::nullopt;
}

StyledText *line(const QString &text, TextRole role, PaletteRole tone, QWidget *parent)
{
    auto *label = new StyledText(text, role, parent);
    label->setWordWrap(true);
    setTone(label, tone);
    return label;
}

QPushButton *textButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    setButtonVariant(button, ButtonVariant::text);
    return button;
}

QPushButton *outlinedButton(const QString &text, const QString &icon, QWidget *parent)
{
    auto *button = new QPushButton(materialIcon(icon), text, parent);
    setButtonVariant(button, ButtonVariant::outlined);
    return button;
}

// Ends a connection the service made but this computer could not save; the save's own failure is
// the one to show, so this one is only logged.
QCoro::Task<> rollBack(QPointer<JournalController> controller, TerminalFamily family, QString bridgeId)
{
    try {
        // The controller may have gone while the failed save was awaited; then no request is made.
        if (controller)
            co_await controlBridge(*controller, family, std::move(bridgeId), BridgeAction::Disconnect);
    } catch (...) {
        qCDebug(logApi) << "disconnecting an unsaved connection failed:"
                        << failureSummary(std::current_exception());
    }
}

} // namespace

// One connection's card: its texts and actions follow the row and the runner; the capture block
// inside stays with the connection's id.
class Mt5BridgeCard : public Glass {
public:
    // Builds the card once, with empty labels that showRow() fills. The id is fixed here and
    // passed on to the capture controls, so a card must never be given another connection's row.
    Mt5BridgeCard(Mt5AutoState &state, const Mt5Runner &reader, const QString &id, bool usesMt4)
        : Glass(new QWidget), state_(state)
    {
        setObjectName(QStringLiteral("bridgeCard"));
        setProperty("bridgeId", id);
        QWidget *content = child();
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        heading_ = line(QString(), TextRole::titleMedium, PaletteRole::ink, content);
        heading_->setObjectName(QStringLiteral("bridgeHeading"));
        column->addWidget(heading_);
        scope_ = line(QString(), TextRole::bodyMedium, PaletteRole::secondaryInk, content);
        column->addWidget(scope_);
        synced_ = line(QString(), TextRole::bodyMedium, PaletteRole::secondaryInk, content);
        column->addWidget(synced_);
        empty_ = new NoticeSlot(QStringLiteral("bridgeEmptyNotice"), false, content);
        column->addWidget(empty_);
        local_ = line(QString(), TextRole::bodyMedium, PaletteRole::ink, content);
        local_->setObjectName(QStringLiteral("bridgeLocalStatus"));
        column->addWidget(local_);
        lastSync_ = line(QString(), TextRole::bodySmall, PaletteRole::muted, content);
        lastSync_->setObjectName(QStringLiteral("bridgeLastSync"));
        column->addWidget(lastSync_);

        auto *actions = new QHBoxLayout;
        actions->setSpacing(4);
        refresh_ = textButton(QStringLiteral("Refresh status"), QStringLiteral("bridgeRefresh"), content);
        sync_ = textButton(QStringLiteral("Sync now"), QStringLiteral("bridgeSync"), content);
        pause_ = textButton(QString(), QStringLiteral("bridgePause"), content);
        rescan_ = textButton(QStringLiteral("Rescan full history"), QStringLiteral("bridgeRescan"), content);
        disconnect_ = textButton(QStringLiteral("Disconnect (keep trades)"),
                                 QStringLiteral("bridgeDisconnect"), content);
        // The same list appears in showRow(); a new action button has to join both, or it would
        // stay enabled during a running action.
        for (QPushButton *button : {refresh_, sync_, pause_, rescan_, disconnect_})
            actions->addWidget(button);
        actions->addStretch(1);
        column->addLayout(actions);
        column->addWidget(new Mt5CaptureControls(reader, id, usesMt4, content));

        // The row is read when the button is pressed, so the action runs on what the card shows.
        connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(state_.load(false)); });
        // control() and syncNow() take the row by value, so a showRow() during the action can't
        // change which connection it works on.
        connect(sync_, &QPushButton::clicked, this, [this] { startDetached(state_.syncNow(row_)); });
        connect(pause_, &QPushButton::clicked, this, [this] {
            // Uses the same test as the button's label in showRow(), so the action sent is the one
            // the user reads.
            startDetached(state_.control(row_, isBridgeEnabled(row_) ? QStringLiteral("pause")
                                                                     : QStringLiteral("resume")));
        });
        connect(rescan_, &QPushButton::clicked, this,
                [this] { startDetached(state_.control(row_, QStringLiteral("rescan"))); });
        connect(disconnect_, &QPushButton::clicked, this,
                [this] { startDetached(state_.control(row_, QStringLiteral("disconnect"))); });
    }

    // Rewrites every text and the state of every button, because the card is reused from refresh
    // to refresh and nothing may remain from an earlier row.
    void showRow(const BridgeRow &row, bool busy)
    {
        // Stored first: the button handlers act on this copy.
        row_ = row;
        const QString id = bridgeId(row);
        Mt5Runner &runner = state_.reader();
        const QString label = state_.label();
        heading_->setText(textFormUnder(row, "server") + QStringLiteral(" · ") + textFormUnder(row, "login"));
        scope_->setText(textFormUnder(row, "environment") + QStringLiteral(" · ") +
                        textFormUnder(row, "currency") + QStringLiteral(" · Server: ") +
                        textFormUnder(row, "state"));
        synced_->setText(QStringLiteral("Synced: ") + countText(row, "closed_count") +
                         QStringLiteral(" closed trades · ") + countText(row, "open_position_count") +
                         QStringLiteral(" open positions"));
        // The hint appears only when the service says the history is complete and all three counts
        // are zero. With an issue count of 2, or while history is still arriving, it stays hidden,
        // since the empty journal may then have another explanation.
        const bool nothingYet = recordIsTrue(row, "history_complete") && isZeroInteger(row, "closed_count") &&
                                isZeroInteger(row, "open_position_count") &&
                                isZeroInteger(row, "issue_count");
        empty_->showText(nothingYet
                             ? std::optional<QString>(
                                   QStringLiteral("No trades have reached this journal yet. Confirm the "
                                                  "account and server in ") +
                                   label + QStringLiteral(", then choose Rescan full history."))
                             : std::nullopt);
        // Null when the runner has no status for this connection, for instance because another
        // computer syncs it. The status line is then hidden.
        const BridgeLocalStatus *local = runner.localStatus(id);
        local_->setVisible(local != nullptr);
        local_->setText(local ? textFormUnder(*local, "message") : QString());
        // The time reported by this computer's reader wins; the service's time is used only when
        // there is none. If both are absent, the waiting text appears.
        const std::optional<QString> synced = presentText(local, "last_sync_at")
                                                  ? presentText(local, "last_sync_at")
                                                  : presentText(&row, "last_synced_at");
        lastSync_->setText(QStringLiteral("Last successful sync: ") +
                           synced.value_or(QStringLiteral("Waiting for the first batch")));

        const bool ended = hasEnded(row);
        const bool enabled = isBridgeEnabled(row);
        // Syncing now restarts the local reader, so it needs a profile on this computer as well as
        // an enabled connection that has not ended.
        sync_->setVisible(runner.hasProfile(id) && enabled && !ended);
        pause_->setVisible(!ended);
        pause_->setText(enabled ? QStringLiteral("Pause automatic sync")
                                : QStringLiteral("Resume automatic sync"));
        rescan_->setVisible(!ended);
        // Narrower than the ended test above: an expired connection can still be disconnected, and
        // only a revoked one has nothing left to disconnect.
        disconnect_->setVisible(!textIs(row, "state", u"revoked"));
        for (QPushButton *button : {refresh_, sync_, pause_, rescan_, disconnect_})
            button->setEnabled(!busy);
    }

private:
    // Not owned. The state creates the card and its layout makes the card a child, so the state
    // outlives it.
    Mt5AutoState &state_;
    // The row last shown, kept as a copy so the handlers don't point into rows_, which is replaced
    // on every change.
    BridgeRow row_;
    StyledText *heading_;
    StyledText *scope_;
    StyledText *synced_;
    NoticeSlot *empty_;
    StyledText *local_;
    StyledText *lastSync_;
    QPushButton *refresh_;
    QPushButton *sync_;
    QPushButton *pause_;
    QPushButton *rescan_;
    QPushButton *disconnect_;
};

// ---- Mt5AutoPanel

Mt5AutoPanel::Mt5AutoPanel(JournalController &controller, bool inGuide, bool usesMt4,
                           std::optional<QString> accountId, std::function<void(TerminalAccount)> onConnected,
                           Mt5AutoTiming timing, QWidget *parent)
    : QWidget(parent), controller_(&controller), inGuide_(inGuide), usesMt4_(usesMt4),
      accountId_(std::move(accountId)), onConnected_(std::move(onConnected)), timing_(timing)
{
    setObjectName(QStringLiteral("mt5AutoPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created after the panel's members are set, because the state's constructor already reads the
    // terminal family, the account and the timing from the panel.
    state_ = new Mt5AutoState(*this);
    layout->addWidget(state_);
}

// ---- Mt5AutoState

Mt5AutoState::Mt5AutoState(Mt5AutoPanel &panel) : FeatureState(&panel), panel_(panel)
{
    setObjectName(QStringLiteral("mt5AutoState"));
    // Has to be set before buildViews(), which writes this path into the connect block.
    terminalPath_ = panel_.usesMt4() ? QStringLiteral("C:/Program Files (x86)/MetaTrader 4/terminal.exe")
                                     : QStringLiteral("C:/Program Files/MetaTrader 5/terminal64.exe");
    buildViews();
    // A change of local status redraws the cards without asking the service again.
    connect(&reader(), &Mt5Runner::changed, this, &Mt5AutoState::refreshView);
    reloadTimer_.setInterval(panel_.timing().reload);
    connect(&reloadTimer_, &QTimer::timeout, this, &Mt5AutoState::onReloadTimer);
    reloadTimer_.start();
    refreshView();
    // Started last, when the views exist. The cards then appear with the first answer instead of
    // after a full timer interval.
    startDetached(load(false));
}

QString Mt5AutoState::label() const
{
    return panel_.usesMt4() ? QStringLiteral("MT4") : QStringLiteral("MT5");
}

TerminalFamily Mt5AutoState::family() const
{
    return panel_.usesMt4() ? TerminalFamily::Mt4 : TerminalFamily::Mt5;
}

// Each terminal family has its own runner. Everything here goes through this method, so a panel
// never mixes MT4 and MT5 profiles.
Mt5Runner &Mt5AutoState::reader() const
{
    return panel_.usesMt4() ? panel_.controller().mt4Runner() : panel_.controller().mt5Runner();
}

// Orders the connections of one account: running with a profile here is 3, running without one is
// 2, ended with a profile is 1, ended without one is 0. A running connection therefore beats an
// ended one wherever its profile is.
int Mt5AutoState::bridgeRank(const BridgeRow &row) const
{
    return (hasEnded(row) ? 0 : 2) + (reader().hasProfile(bridgeId(row)) ? 1 : 0);
}

// Reduces the rows to one per account, in the order in which the accounts first appear, and to a
// single account when the panel is bound to one. A row without an account can't match such a
// panel, but otherwise gets a card of its own.
std::vector<BridgeRow> Mt5AutoState::visibleBridges() const
{
    const std::optional<QString> &only = panel_.accountId();
    std::vector<BridgeRow> shown;
    std::vector<QString> groups;
    for (const BridgeRow &row : rows_) {
        const std::optional<QString> account = bridgeAccountId(row);
        if (only && (!account || *account != *only)) continue;
        // The prefixes keep the two kinds of id apart: an account "7" and a connection "7" form
        // separate groups.
        const QString group =
            account ? QStringLiteral("account:") + *account : QStringLiteral("bridge:") + bridgeId(row);
        const auto found = std::find(groups.begin(), groups.end(), group);
        if (found == groups.end()) {
            groups.push_back(group);
            shown.push_back(row);
            continue;
        }
        // groups and shown grow together, so the position of a group is also the position of its
        // row.
        BridgeRow &held = shown[static_cast<std::size_t>(found - groups.begin())];
        // A tie keeps the earlier row. If an expired row with a profile (1) is followed by a
        // running one without (2), the second takes over the first one's place in the list.
        if (bridgeRank(row) > bridgeRank(held)) held = row;
    }
    return shown;
}

// Compares the order as well as the content, so an answer with the same rows in a new order counts
// as a change.
bool Mt5AutoState::sameBridgeRows(const std::vector<BridgeRow> &rows) const
{
    return rows == rows_;
}

// Fetches the connections quietly: a failure is logged, not shown, because this runs on every
// timer tick. force lets it run while an action is busy, which connectSteps() needs since it is
// itself such an action. Two loads never overlap, even when forced.
QCoro::Task<> Mt5AutoState::load(bool force)
{
    const QPointer<Mt5AutoState> self(this);
    if (!panel_.hasController() || !panel_.controller().session().isSignedIn() || loading_ ||
        (busy() && !force))
        co_return;
    loading_ = true;
    const QPointer<JournalController> controller(&panel_.controller());
    // Remembered so that an answer arriving after a sign-out or a change of user is dropped, not
    // shown to the wrong user.
    const std::optional<QString> user = controller->session().userId();
    try {
        const JsonDocument answer = co_await terminalBridges(*controller, family());
        if (self && controller && controller->session().userId() == user) {
            std::vector<BridgeRow> rows = answer ? records(*answer) : std::vector<BridgeRow>();
            const bool changed = !sameBridgeRows(rows);
            if (changed) rows_ = rows;
            // The runner gets the rows even when nothing changed. This comes before refreshView(),
            // because ranking and drawing the cards ask the runner about profiles and status.
            reader().updateServerRows(rows);
            if (changed) refreshView();
        }
    } catch (...) {
        // The last rows stay; the next tick or click tries again.
        qCDebug(logApi) << "loading the terminal connections failed:"
                        << failureSummary(std::current_exception());
    }
    // Reached after success and failure alike. Left set, it would stop every later load.
    if (self) loading_ = false;
}

QCoro::Task<> Mt5AutoState::control(BridgeRow row, QString action)
{
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<>()> steps = [this, row, action]() -> QCoro::Task<> {
        // The captures live in the closure, not in the coroutine, so the closure must last until
        // the task ends. controlSteps() takes its own copies.
        co_await controlSteps(row, action);
    };
    co_await run(std::move(steps));
}

// Applies an action on the service first, then on this computer's reader, then reads the rows
// again and refreshes the journal. If the service refuses, the exception leaves before anything
// local has changed.
QCoro::Task<> Mt5AutoState::controlSteps(BridgeRow row, QString action)
{
    const QPointer<Mt5AutoState> self(this);
    // Taken before the first wait. After it, the panel, the controller or the runner may be gone,
    // so each is tested through its pointer before further use.
    const QPointer<JournalController> controller(&panel_.controller());
    const QPointer<Mt5Runner> runner(&reader());
    const std::optional<BridgeAction> known = bridgeActionNamed(action);
    // An unknown action name fails here, before any request is made.
    if (!known) throw ApiFailure(kGenericFailure);
    // Copied now, since asking the panel for it after a wait could touch a destroyed object.
    const TerminalFamily family = this->family();
    const QString id = bridgeId(row);
    co_await controlBridge(*controller, family, id, *known);
    if (!controller || !runner) co_return;

    if (*known == BridgeAction::Disconnect) {
        co_await runner->forget(id);
    } else if (*known == BridgeAction::Pause) {
        co_await runner->stop(id, true);
    } else if (runner->hasProfile(id)) {
        co_await runner->restart(id);
    }
    if (!controller || !runner) co_return;
    // Nothing else clears the status a pause left, and it would keep the connection off this
    // computer's list of connected accounts.
    if (*known == BridgeAction::Resume) runner->clearPausedStatus(id);

    // Only the panel's own rows depend on the panel being open. The journal refresh at the end
    // runs even if it was closed.
    if (self) {
        // Asked for directly instead of through load(), which returns without a request when
        // another load is already running.
        const JsonDocument answer = co_await terminalBridges(*controller, family);
        if (self && controller && runner) {
            rows_ = answer ? records(*answer) : std::vector<BridgeRow>();
            runner->updateServerRows(rows_);
            if (*known == BridgeAction::Rescan) {
                // A rescan doesn't resume a paused connection. The paused status is cleared only
                // if the fresh row says the connection is enabled, so the lookup has to follow
                // updateServerRows().
                const BridgeRow *reloaded = runner->serverRows().find(id);
                if (reloaded && isBridgeEnabled(*reloaded)) runner->clearPausedStatus(id);
            }
            refreshView();
        }
    }
    if (controller) co_await controller->refresh();
}

QCoro::Task<> Mt5AutoState::syncNow(BridgeRow row)
{
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<>()> steps = [this, row]() -> QCoro::Task<> {
        // Only the local reader is restarted; unlike control(), this sends no action to the
        // service and doesn't reload the rows.
        co_await reader().restart(bridgeId(row));
    };
    co_await run(std::move(steps));
}

// Without an account the confirmation block is hidden and the guide picture, if there is one,
// comes back.
void Mt5AutoState::setDetectedAccount(std::optional<TerminalAccount> account)
{
    detected_ = std::move(account);
    refreshView();
}

QCoro::Task<> Mt5AutoState::connectMt5()
{
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<>()> steps = [this]() -> QCoro::Task<> { co_await connectSteps(); };
    co_await run(std::move(steps));
}

// Creates the connection on the service, stores its profile on this computer, then reloads and
// reports the account. The two records belong together, so a failed local save takes the service's
// connection back.
QCoro::Task<> Mt5AutoState::connectSteps()
{
    if (!detected_) co_return;
    const QPointer<Mt5AutoState> self(this);
    const QPointer<JournalController> controller(&panel_.controller());
    const QPointer<Mt5Runner> runner(&reader());
    const bool mt4 = panel_.usesMt4();
    // This and the values below are copied before the first wait, because the detected account may
    // change and the panel may close while the requests run.
    const TerminalAccount account = *detected_;
    // The field exists only when the connect block was built, which a panel bound to one account
    // doesn't do.
    const QString zone = timeZone_ ? timeZone_->text().trimmed() : QString();
    // MT5 may go on with an empty zone; for MT4 it is required, and checked before a connection is
    // created.
    if (mt4 && zone.isEmpty())
        throw ApiFailure(QStringLiteral("Enter the time zone used by the broker’s MT4 server."));
    const QString label = this->label();
    const TerminalFamily family = this->family();
    const QString terminal = terminalPath_;
    const std::function<void(TerminalAccount)> onConnected = panel_.onConnected();

    const BridgeRow created = co_await createBridge(*controller, family, account, zone);
    if (!runner) co_return;
    // C++ allows no co_await inside a catch block, so the exception is kept here and the rollback
    // runs after the handler.
    std::exception_ptr failed;
    try {
        co_await runner->add(created, account, terminal);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // The service's connection would otherwise wait for a computer that has no profile of it.
        co_await rollBack(controller, family, bridgeId(created));
        // The user sees why the save failed, whatever became of the rollback.
        std::rethrow_exception(failed);
    }
    if (!self) co_return;
    setNotice(label +
              QStringLiteral(" reader configured. Check its status below for the first successful sync."));
    // Forced, because this runs inside run() and an ordinary load would give way to the busy
    // action.
    co_await load(true);
    // The callback is the copy made earlier, and it runs last. It is skipped if the panel has
    // closed or the user has signed out during the reload.
    if (self && controller && controller->session().isSignedIn() && onConnected) onConnected(account);
}

void Mt5AutoState::onReloadTimer()
{
    startDetached(load(false));
}

// ---- views

void Mt5AutoState::buildViews()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString label = this->label();
    // A panel bound to one account gets no connect block, so the code that uses the block's
    // widgets has to allow for their absence.
    if (panel_.accountId()) {
        column->addWidget(line(QStringLiteral("Keep ") + label +
                                   QStringLiteral(" open on this account to sync automatically."),
                               TextRole::bodyMedium, PaletteRole::secondaryInk, this));
    } else {
        buildConnectBlock(column);
    }
    notices_ = new QVBoxLayout;
    notices_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(notices_);
    // refreshView() takes this layout as the sign that building is done, so it has to be created
    // after the widgets above it.
    cardColumn_ = new QVBoxLayout;
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(12);
    column->addLayout(cardColumn_);
    if (!panel_.inGuide()) {
        auto *how =
            line(QStringLiteral("Reopening Ambrel resumes saved connections. Closing the app, signing out, "
                                "session expiry or sleep stops syncing. Remember this device keeps sign-in "
                                "for up to 30 days. Reconnect when the 90-day connection expires. Imported "
                                "MT5 reports are reconciled after the first complete sync without "
                                "double-counting."),
                 TextRole::bodySmall, PaletteRole::muted, nullptr);
        how->setContentsMargins(12, 0, 12, 12);
        auto *tile = new ExpansionTile(QStringLiteral("How automatic sync works"), how, false, this);
        tile->setObjectName(QStringLiteral("howSyncWorks"));
        column->addWidget(tile);
    }
}

void Mt5AutoState::buildConnectBlock(QVBoxLayout *column)
{
    const QString label = this->label();
    if (!panel_.inGuide()) {
        auto *pill = new SetupPill(QStringLiteral("AUTOMATIC ") + label + QStringLiteral(" SYNC"),
                                   PaletteRole::accent, this);
        pill->setObjectName(QStringLiteral("syncPill"));
        column->addWidget(pill);
        column->addWidget(line(QStringLiteral("Connect the account already open in ") + label,
                               TextRole::titleLarge, PaletteRole::ink, this));
        column->addWidget(
            line(QStringLiteral("Syncs while Ambrel and ") + label + QStringLiteral(" are open and online."),
                 TextRole::bodyMedium, PaletteRole::secondaryInk, this));
    }

    // Only the MT5 guide has this picture; refreshView() hides it once an account is detected.
    if (panel_.inGuide() && !panel_.usesMt4()) {
        guidePicture_ = new BrokerGuidePicture(QStringLiteral("mt5-detect"), this);
        column->addWidget(guidePicture_);
    }

    auto *elsewhere = new QWidget;
    auto *elsewhereColumn = new QVBoxLayout(elsewhere);
    elsewhereColumn->setContentsMargins(12, 0, 12, 12);
    auto *path = line(terminalPath_, TextRole::bodySmall, PaletteRole::muted, elsewhere);
    path->setObjectName(QStringLiteral("terminalPath"));
    elsewhereColumn->addWidget(path);
    auto *choose = outlinedButton(QStringLiteral("Choose ") + label + QStringLiteral(" terminal"),
                                  QStringLiteral("folder_open"), elsewhere);
    choose->setEnabled(false);
    elsewhereColumn->addWidget(choose, 0, Qt::AlignLeft);
    auto *tile =
        new ExpansionTile(label + QStringLiteral(" installed somewhere else?"), elsewhere, false, this);
    tile->setObjectName(QStringLiteral("installedElsewhere"));
    column->addWidget(tile);

    auto *detect = outlinedButton(QStringLiteral("Detect signed-in ") + label + QStringLiteral(" account"),
                                  QStringLiteral("link"), this);
    detect->setEnabled(false);
    column->addWidget(detect, 0, Qt::AlignLeft);
    column->addWidget(
        new Notice(QStringLiteral("Automatic ") + label +
                       QStringLiteral(" sync runs on the Windows release. Use the web journal to view "
                                      "results from your other devices."),
                   false, this));

    detectedBlock_ = new QWidget(this);
    auto *detected = new QVBoxLayout(detectedBlock_);
    detected->setContentsMargins(0, 0, 0, 0);
    detected->setSpacing(8);
    detectedNotice_ = new NoticeSlot(QStringLiteral("detectedAccount"), false, detectedBlock_);
    detected->addWidget(detectedNotice_);
    auto *question = line(QStringLiteral("Is this your trading account?"), TextRole::bodyMedium,
                          PaletteRole::ink, detectedBlock_);
    // Starts from the label's own font, so only the weight changes and the size of its text role
    // stays.
    QFont bold = question->font();
    bold.setWeight(QFont::Bold);
    question->setFont(bold);
    detected->addWidget(question);
    // Built for both families, but refreshView() shows it only for MT4. On MT5 the hidden field
    // stays empty, and connectSteps() sends an empty zone.
    timeZoneBlock_ = new QWidget(detectedBlock_);
    auto *zone = new QVBoxLayout(timeZoneBlock_);
    zone->setContentsMargins(0, 0, 0, 0);
    zone->addWidget(line(QStringLiteral("Broker server time zone"), TextRole::bodySmall,
                         PaletteRole::secondaryInk, timeZoneBlock_));
    timeZone_ = new QLineEdit(timeZoneBlock_);
    timeZone_->setObjectName(QStringLiteral("serverTimeZone"));
    timeZone_->setAccessibleName(QStringLiteral("Broker server time zone"));
    timeZone_->setPlaceholderText(QStringLiteral("For example, UTC+02:00 or Europe/Helsinki"));
    zone->addWidget(timeZone_);
    detected->addWidget(timeZoneBlock_);
    start_ = new QPushButton(QStringLiteral("Start automatic sync for this account"), detectedBlock_);
    start_->setObjectName(QStringLiteral("startSync"));
    setButtonVariant(start_, ButtonVariant::filled);
    connect(start_, &QPushButton::clicked, this, [this] { startDetached(connectMt5()); });
    detected->addWidget(start_, 0, Qt::AlignLeft);
    column->addWidget(detectedBlock_);
}

// Spells out which journal the account will feed. A real account reads "REAL → LIVE"; any other
// trade mode, contests included, goes to paper, for example "Account 1234 · Demo-1 · DEMO /
// CONTEST → PAPER · USD".
QString Mt5AutoState::detectedText() const
{
    if (!detected_) return {};
    const bool real = isRealTradeMode(*detected_);
    return QStringLiteral("Account ") + textFormUnder(*detected_, "login") + QStringLiteral(" · ") +
           textFormUnder(*detected_, "server") + QStringLiteral(" · ") +
           (real ? QStringLiteral("REAL → LIVE") : QStringLiteral("DEMO / CONTEST → PAPER")) +
           QStringLiteral(" · ") + textFormUnder(*detected_, "currency");
}

// Redraws everything from the current fields, so it can be called after any change and as often as
// needed. It makes no request.
void Mt5AutoState::refreshView()
{
    if (!cardColumn_) return; // still building
    if (detectedBlock_) {
        detectedBlock_->setVisible(detected_.has_value());
        detectedNotice_->showText(detected_ ? std::optional<QString>(detectedText()) : std::nullopt);
        timeZoneBlock_->setVisible(panel_.usesMt4());
        start_->setEnabled(!busy());
    }
    if (guidePicture_) guidePicture_->setVisible(!detected_);
    // The old notices go first, otherwise each refresh would add the current ones below them.
    retireLayoutItems(notices_);
    for (QWidget *notice : notices())
        notices_->addWidget(notice);
    fillCards();
}

// Matches the cards to the visible rows by connection id. Existing cards are updated in place,
// which keeps the state of their capture controls through the regular reloads; new ones are
// created and the rest removed.
void Mt5AutoState::fillCards()
{
    const std::vector<BridgeRow> shown = visibleBridges();
    std::map<QString, QPointer<Mt5BridgeCard>> kept;
    // Empties the layout so that the cards can be added again in the order of the rows. Deleting a
    // layout item doesn't delete the widget it held.
    while (QLayoutItem *item = cardColumn_->takeAt(0))
        delete item; // the cards themselves stay
    for (const BridgeRow &row : shown) {
        const QString id = bridgeId(row);
        // The count() test avoids cards_[id] inserting an empty entry for an unknown id.
        QPointer<Mt5BridgeCard> card = cards_.count(id) ? cards_[id] : nullptr;
        if (!card) card = new Mt5BridgeCard(*this, reader(), id, panel_.usesMt4());
        card->showRow(row, busy());
        cardColumn_->addWidget(card);
        // Comes after addWidget(), which gives a new card its parent; shown before that, it would
        // open as a window of its own.
        card->setVisible(true);
        kept[id] = card;
    }
    for (auto &[id, card] : cards_) {
        if (card && !kept.count(id)) {
            card->hide();
            // Deletion waits for the event loop, because this can run as a result of a click on a
            // button of that very card. Hiding it makes it disappear at once.
            card->deleteLater();
        }
    }
    // Replaces the whole map, so ids without a card on screen are forgotten too.
    cards_ = std::move(kept);
}

} // namespace ambrel

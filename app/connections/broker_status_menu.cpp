/*
 * Shows the connected brokers as a compact status button with a popover list, and carries out what
 * the user picks for a row. BrokerStatusMenuState holds the open and busy flags and runs the
 * actions as coroutines; the widget only draws and forwards input, redrawing when the state,
 * session, journal data or a terminal runner signals a change. Each refresh asks the state for a
 * new list of ConnectedBroker values, which carry their own copy of the record so that a chosen
 * action can outlive the list it came from. Opening goes through the state first, whose signal
 * then fills and shows the popover. Actions suspend at dialogs and requests, so they check after
 * waiting that the objects, and for a disconnect the signed-in user, are still there.
 */
#include "connections/broker_status_menu.h"

#include "connections/broker_mark.h"
#include "connections/connections_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/pdf_connections.h"
#include "core/api.h"
#include "core/connection_requests.h"
#include "core/controller.h"
#include "core/controller_texts.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/mt5_runner.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/menu_popover.h"
#include "ui/open_workspace_panel.h"
#include "ui/palette.h"
#include "ui/snack_bar.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {
namespace {

// Joins whichever of server and login the record has, so a missing one leaves no stray dot:
// "Demo-1" and "5012" give "Demo-1 · 5012", the login alone gives "5012". With neither the result
// is empty, which buildRow and update test to drop the detail.
QString terminalDetail(const boost::json::object &row)
{
    QStringList parts;
    for (const char *key : {"server", "login"}) {
        if (const auto text = recordText(row, key)) parts.append(*text);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

// False as well when no user was signed in at the start, so an action begun without a user stops
// at this check. Taking the QPointer lets callers ask after a wait in which the controller may
// have been destroyed.
bool sameUser(const QPointer<JournalController> &controller, const std::optional<QString> &userId)
{
    // A sign-in that is ending counts as gone: its requests are dropped, not failed.
    if (!controller || !userId || controller->signingOut()) return false;
    return controller->session().userId() == userId;
}

// The service refused the request's own session (which signed the user out), as opposed to the
// session having been replaced while the request was under way.
bool signedOutByAnswer(const ApiFailure &failure)
{
    // The status alone cannot tell the two cases apart, hence the comparison with the
    // session-ended text.
    return failure.status == 401 && failure.message != controller_texts::kSessionEnded;
}

// Font rules as a style sheet: the app's style sheet puts back fonts set in code on a theme change.
void setTextSize(QWidget *label, int size, bool semiBold)
{
    // Rounded to whole pixels after scaling: size 11 at a factor of 1.25 is 13.75 and becomes
    // 14px.
    QString rule = QStringLiteral("font-size: %1px;").arg(qRound(size * textScaleFactor()));
    if (semiBold) rule += QStringLiteral(" font-weight: 600;");
    // refreshView comes through here on every change, and setting a style sheet restyles the
    // widget even when the text is the same.
    if (label->styleSheet() != rule) label->setStyleSheet(rule);
}

// A small round dot in the positive colour beside a row's status.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Looked up at each paint rather than stored, so a repaint after a theme change picks up
        // the new colour.
        painter.setBrush(AppPalette::of(this).positive());
        painter.drawEllipse(rect());
    }
};

} // namespace

// ---- ConnectedBroker

ConnectedBroker::ConnectedBroker(boost::json::object record, QString provider, QString label, QString detail,
                                 Mt5Runner *runner)
    : record_(std::move(record)), provider_(std::move(provider)), label_(std::move(label)),
      detail_(std::move(detail)), runner_(runner), terminal_(runner != nullptr)
{
}

// Null for an exchange row, so callers must test it before use.
Mt5Runner *ConnectedBroker::runner() const
{
    return runner_.data();
}

// Decided by terminal_, which is fixed at construction, and not by runner_, so a terminal row
// keeps its kind whatever becomes of the runner. A terminal provider other than "mt4" counts as
// MT5.
ConnectionKind ConnectedBroker::kind() const
{
    if (!terminal_) return ConnectionKind::exchange;
    return provider_ == QLatin1String("mt4") ? ConnectionKind::mt4 : ConnectionKind::mt5;
}

QString ConnectedBroker::id() const
{
    return bridgeId(record_);
}

std::optional<QString> ConnectedBroker::accountId() const
{
    return recordText(record_, "account_id");
}

// An exchange row can be synced at any time, since the request goes to the service. A terminal row
// needs its runner and a profile there for this id; otherwise openRowOptions leaves out "Sync
// now".
bool ConnectedBroker::canSync() const
{
    if (!terminal_) return true;
    return runner_ && runner_->hasProfile(id());
}

// The runner's local state wins over the record whenever it has one, even to say no: local "idle"
// with a recorded "syncing" gives false. The record decides only when there is no runner, no local
// status or no state in it.
bool ConnectedBroker::syncing() const
{
    if (runner_) {
        if (const BridgeLocalStatus *local = runner_->localStatus(id())) {
            if (const auto state = recordText(*local, "state")) return *state == QLatin1String("syncing");
        }
    }
    // A record without a state compares unequal to the text, so it reads as not syncing.
    return recordText(record_, "state") == QStringLiteral("syncing");
}

QString ConnectedBroker::path() const
{
    return connectionPath(kind(), id());
}

// ---- BrokerStatusMenuState

BrokerStatusMenuState::BrokerStatusMenuState(JournalController &controller, WorkspaceGuard guard,
                                             BrokerStatusMenu &view)
    : QObject(&view), controller_(&controller), guard_(std::move(guard)), view_(view)
{
}

// Builds the list anew on each call, in display order: MT5 accounts, MT4 accounts, then the listed
// exchange connections. The rows are snapshots; later changes show only when the view asks again.
std::vector<ConnectedBroker> BrokerStatusMenuState::connections() const
{
    std::vector<ConnectedBroker> rows;
    if (!controller_) return rows;
    const struct {
        const char *provider;
        const char *label;
        Mt5Runner *runner;
    } families[] = {{"mt5", "MetaTrader 5", &controller_->mt5Runner()},
                    {"mt4", "MetaTrader 4", &controller_->mt4Runner()}};
    for (const auto &family : families) {
        if (!family.runner) continue;
        for (BridgeRow &row : family.runner->connectedAccounts()) {
            // Has to be read before the next statement moves the row's contents away.
            QString detail = terminalDetail(row);
            rows.emplace_back(std::move(row), QString::fromLatin1(family.provider),
                              QString::fromLatin1(family.label), std::move(detail), family.runner);
        }
    }
    for (const boost::json::object *record : controller_->journalData().connections()) {
        const boost::json::object &connection = *record;
        if (!isExchangeListed(connection)) continue;
        const QString provider = recordText(connection, "provider").value_or(QString());
        QString label =
            provider == QLatin1String("coinbase") ? QStringLiteral("Coinbase") : labelText(provider);
        // Copies the journal's record, so the row stays usable after the journal data changes. The
        // null runner is what marks it as an exchange row.
        rows.emplace_back(connection, provider, std::move(label),
                          recordText(connection, "name").value_or(QString()), nullptr);
    }
    return rows;
}

// The flag changes before the signal goes out, because the view's slots read menuOpen() while
// handling it. Opening an open menu emits nothing.
void BrokerStatusMenuState::openMenu()
{
    if (menuOpen_) return;
    menuOpen_ = true;
    Q_EMIT menuOpenChanged(true);
}

void BrokerStatusMenuState::closeMenu()
{
    // Also ends the round trip with the popover: its closed signal leads here, this signal leads
    // to showMenu, and a second closed signal finds the flag already cleared.
    if (!menuOpen_) return;
    menuOpen_ = false;
    Q_EMIT menuOpenChanged(false);
}

void BrokerStatusMenuState::toggleMenu()
{
    if (menuOpen_)
        closeMenu();
    else
        openMenu();
}

void BrokerStatusMenuState::setBusy(bool busy)
{
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT changed();
}

// Without a snack bar for the view the message is simply dropped.
void BrokerStatusMenuState::showSnack(const QString &text) const
{
    if (SnackBar *bar = SnackBar::of(&view_)) bar->showMessage(text);
}

// Disconnects or syncs one row and reports the outcome in a snack. The row is taken by value
// because the coroutine suspends and the list it came from may be rebuilt meanwhile. From the
// first setBusy on, each path that ends with the state still alive must clear the flag again, or
// later actions would be refused.
QCoro::Task<> BrokerStatusMenuState::update(ConnectedBroker row, bool disconnect)
{
    closeMenu();
    // One action at a time: the flag stays set while the confirmation is open too, so a second
    // request in that time is ignored.
    if (busy_ || !controller_) co_return;
    setBusy(true);
    // What the later steps need, held here: a menu that left the screen meanwhile still lets a
    // disconnect forget the profile and refresh the journal.
    const QPointer<BrokerStatusMenuState> self(this);
    const QPointer<JournalController> controller(controller_);
    const QPointer<Mt5Runner> runner(row.runner());
    // Taken before the first wait, so that sameUser can later tell whether the action still
    // belongs to the person who started it.
    const std::optional<QString> userId = controller->session().userId();
    const QString id = row.id();
    std::optional<QString> snack;
    try {
        if (disconnect) {
            QStringList message;
            if (!row.detail().isEmpty()) message.append(row.detail());
            message.append(QStringLiteral(
                "Automatic syncing will stop. Saved trades and notes will stay in your journal."));
            const bool confirmed =
                co_await confirmAction(&view_, QStringLiteral("Disconnect %1?").arg(row.label()),
                                       message.join(QStringLiteral("\n\n")), QStringLiteral("Disconnect"));
            // The menu can be destroyed while the dialog is open, so this comes before setBusy
            // touches any member.
            if (!self) co_return;
            if (!confirmed) {
                setBusy(false);
                co_return;
            }
        }
        // Applies to syncs as well: nothing is sent for a user who has changed, is signing out or
        // was never signed in. The action then ends without a message.
        if (!self || !sameUser(controller, userId)) {
            if (self) setBusy(false);
            co_return;
        }
        if (disconnect) {
            // The failure is kept rather than handled in the catch, so that success and failure
            // both pass the user check below before anything is shown or done.
            std::optional<ApiFailure> refused;
            try {
                co_await disconnectConnection(*controller, row.kind(), id);
            } catch (const ApiFailure &failure) {
                refused = failure;
            }
            // Another sign-in by the time the answer came: nothing more is done or shown. A 401
            // for this very request is the exception: it signed the user out and says so.
            if (!sameUser(controller, userId) && !(refused && signedOutByAnswer(*refused))) {
                if (self) setBusy(false);
                co_return;
            }
            // Leaves for the outer catch and so skips forget and refresh: a disconnect the service
            // refused keeps the local profile.
            if (refused) throw *refused;
            // Only after the service has accepted the disconnect. The runner is tested again
            // because it may have gone during the request.
            if (row.isTerminal() && runner) co_await runner->forget(id);
            // Tested again since forgetting the profile was another wait. The refresh needs no
            // living menu, only the controller.
            if (controller) co_await controller->refresh();
            snack = QStringLiteral("%1 disconnected.").arg(row.label());
        } else if (row.isTerminal()) {
            // Nothing goes to the service: the runner starts its local connection again.
            if (!runner) throw ApiFailure(kGenericFailure);
            co_await runner->restart(id);
            snack = QStringLiteral("Sync requested.");
        } else {
            co_await requestExchangeSync(*controller, id);
            snack = QStringLiteral("Sync requested.");
        }
    } catch (const ApiFailure &failure) {
        // Failures end as a snack text here instead of leaving the coroutine, so the code below
        // still runs and clears the busy flag.
        snack = failure.message;
    } catch (...) {
        snack = kGenericFailure;
    }
    // showSnack and setBusy use members and the view, so neither may run once the menu is gone.
    if (!self) co_return;
    if (snack) showSnack(*snack);
    setBusy(false);
}

// Opens the row's management page in a workspace panel, provided the guard agrees; an empty guard
// counts as agreement. It neither checks nor sets the busy flag, so a connection can be managed
// while another action runs.
QCoro::Task<> BrokerStatusMenuState::manage(ConnectedBroker row)
{
    closeMenu();
    const QPointer<BrokerStatusMenuState> self(this);
    // A copy in this frame: the menu, and its guard with it, may go while the guard runs.
    const WorkspaceGuard guard = guard_;
    bool allowed = true;
    if (guard) allowed = co_await guard();
    // The page needs a live controller, and the guard may have waited long enough for it to go.
    if (!self || !allowed || !controller_) co_return;
    QWidget *page = brokerManagePage(*controller_, row);
    co_await openWorkspacePanel(&view_, row.label(), page, controller_.data());
}

// Picks the page by kind first, then provider: terminal rows get the MT5 panel, told whether it is
// MT4, Coinbase gets its own screen, and other exchanges get PdfConnections, which is not told
// which account was chosen. The page is returned without a parent, so the caller must give it an
// owner.
QWidget *brokerManagePage(JournalController &controller, const ConnectedBroker &row)
{
    if (row.isTerminal())
        return new Mt5AutoPanel(controller, false, row.provider() == QLatin1String("mt4"), row.accountId());
    if (row.provider() == QLatin1String("coinbase")) {
        ConnectionsOptions options;
        options.startWithKeyForm = false;
        options.compact = false;
        options.accountId = row.accountId();
        return new ConnectionsScreen(controller, options);
    }
    return new PdfConnections(controller);
}

// ---- BrokerStatusMenu

BrokerStatusMenu::BrokerStatusMenu(JournalController &controller, WorkspaceGuard guard, QWidget *parent)
    : QWidget(parent), controller_(&controller)
{
    setObjectName(QStringLiteral("status-brokers"));
    // Needed for the Space and Enter handling in keyPressEvent and for the focus border.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Must exist before the connections and the first refreshView below, which use it. It is a
    // QObject child of this widget and is deleted with it.
    state_ = new BrokerStatusMenuState(controller, std::move(guard), *this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    icon_ = new IconView(QStringLiteral("dns"), 15, PaletteRole::muted, this);
    icon_->setObjectName(QStringLiteral("brokerStatusIcon"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("brokerStatusText"));
    text_->setTextFormat(Qt::PlainText);
    // The label holds text already cut to its width. If its size hint counted, the shortened text
    // would feed back into the layout and the label could not grow again.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTone(text_, PaletteRole::ink);
    chevron_ = new IconView(QStringLiteral("expand_more"), 15, PaletteRole::muted, this);
    chevron_->setObjectName(QStringLiteral("brokerStatusChevron"));
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    row->addWidget(chevron_);

    popover_ = new MenuPopover(this, QStringLiteral("Close brokers"));
    popover_->setObjectName(QStringLiteral("brokerStatusPopover"));
    popover_->setTitle(QStringLiteral("Connected brokers"));
    // A click outside closes the popup itself; the state follows.
    connect(popover_, &MenuPopover::closed, state_, &BrokerStatusMenuState::closeMenu);
    // The popover is shown and hidden only in answer to this signal, so clicks, keys and actions
    // all go through the state.
    connect(state_, &BrokerStatusMenuState::menuOpenChanged, this, &BrokerStatusMenu::showMenu);
    connect(state_, &BrokerStatusMenuState::changed, this, &BrokerStatusMenu::refreshView);
    // The rows follow every change of the journal's connections and of the terminal runners.
    connect(&controller.session(), &ControllerSession::changed, this, &BrokerStatusMenu::refreshView);
    connect(&controller.journalData(), &JournalData::changed, this, &BrokerStatusMenu::refreshView);
    connect(&controller.mt5Runner(), &Mt5Runner::changed, this, &BrokerStatusMenu::refreshView);
    connect(&controller.mt4Runner(), &Mt5Runner::changed, this, &BrokerStatusMenu::refreshView);
    // Last, because it uses the child widgets and the state created above.
    refreshView();
}

// Brings the button, and the list if open, in line with the current rows. The tooltip and
// accessible name carry the whole text, such as "Brokers · 2 connected", because the label may
// show it cut.
void BrokerStatusMenu::refreshView()
{
    const std::vector<ConnectedBroker> rows = state_->connections();
    fullText_ = QStringLiteral("Brokers \u00B7 %1 connected").arg(rows.size());
    setAccessibleName(fullText_);
    setToolTip(fullText_);
    icon_->setRole(rows.empty() ? PaletteRole::muted : PaletteRole::accent);
    chevron_->setName(state_->menuOpen() ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    // Before elide(), which measures with the label's font.
    setTextSize(text_, 11, false);
    // A closed menu is left as it was, since showMenu fills it afresh on opening.
    if (state_->menuOpen()) fillMenu(rows, false);
    elide();
    // sizeHint is worked out from fullText_, so the surrounding layout must ask again after the
    // count changes.
    updateGeometry();
    update();
}

// Follows the state's flag. The content goes in before the popover opens, and hiding is skipped
// when the popover has already closed itself. The closing refreshView turns the chevron; its own
// fillMenu call finds the rows unchanged and leaves them.
void BrokerStatusMenu::showMenu(bool open)
{
    if (open) {
        fillMenu(state_->connections(), true);
        popover_->open(kMenuGap, kMenuMaxWidth, kMenuMaxHeight);
    } else if (popover_->isOpen()) {
        popover_->hide();
    }
    refreshView();
}

// Rebuilds the rows only if something they display or offer has changed. Otherwise the existing
// widgets stay, and with them an options menu opened from one of them. `fresh` forces a rebuild.
void BrokerStatusMenu::fillMenu(const std::vector<ConnectedBroker> &rows, bool fresh)
{
    QStringList shown;
    // One string per row from what its look and options depend on; whatever buildRow newly
    // displays belongs here too, or its changes would go unnoticed. The 0x1F control character
    // keeps neighbouring fields apart, so "AB" and "C" do not equal "A" and "BC".
    for (const ConnectedBroker &row : rows)
        shown.append(QStringList{row.path(), row.label(), row.detail(),
                                 row.syncing() ? QStringLiteral("syncing") : QString(),
                                 row.canSync() ? QStringLiteral("sync") : QString()}
                         .join(QChar(0x1F)));
    if (!fresh && popover_->body() && shown == shownRows_) return;
    shownRows_ = shown;

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("brokerStatusRows"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(0);
    if (rows.empty()) {
        auto *empty = new QLabel(QStringLiteral("No brokers connected."), body);
        empty->setObjectName(QStringLiteral("brokerStatusEmpty"));
        empty->setTextFormat(Qt::PlainText);
        empty->setContentsMargins(14, 12, 14, 8);
        setTone(empty, PaletteRole::muted);
        setTextSize(empty, 12, false);
        column->addWidget(empty);
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // The first row sits under the heading's own divider.
        if (index > 0) column->addWidget(new Divider(Qt::Horizontal, 1, body));
        column->addWidget(buildRow(rows[index], body));
    }
    popover_->setBody(body);
}

QWidget *BrokerStatusMenu::buildRow(const ConnectedBroker &row, QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("connected-broker-") + row.id());
    view->setProperty("provider", row.provider());
    auto *line = new QHBoxLayout(view);
    line->setContentsMargins(12, 8, 6, 8);
    line->setSpacing(10);
    line->addWidget(new BrokerMark(row.provider(), 27, view));

    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *label = new QLabel(row.label(), view);
    label->setObjectName(QStringLiteral("brokerRowLabel"));
    label->setTextFormat(Qt::PlainText);
    setTone(label, PaletteRole::ink);
    setTextSize(label, 12, true);
    names->addWidget(label);
    // No empty second line: a row without a detail shows its label alone.
    if (!row.detail().isEmpty()) {
        auto *detail = new StyledText(row.detail(), view);
        detail->setObjectName(QStringLiteral("brokerRowDetail"));
        detail->setTextFormat(Qt::PlainText);
        detail->setMaxLines(1); // cut with an ellipsis at the width the menu leaves it
        detail->setToolTip(row.detail());
        // A long detail then takes the width left over instead of asking the menu to widen.
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTone(detail, PaletteRole::muted);
        setTextSize(detail, 10, false);
        names->addWidget(detail);
    }
    line->addLayout(names, 1);

    line->addWidget(new StatusDot(view));
    auto *status = new QLabel(row.syncing() ? QStringLiteral("Syncing") : QStringLiteral("Connected"), view);
    status->setObjectName(QStringLiteral("brokerRowStatus"));
    status->setTextFormat(Qt::PlainText);
    setTone(status, PaletteRole::positive);
    setTextSize(status, 11, false);
    line->addWidget(status);

    auto *options = new QToolButton(view);
    options->setObjectName(QStringLiteral("brokerRowOptions"));
    const QString tip = QStringLiteral("Options for %1").arg(row.label());
    options->setToolTip(tip);
    options->setAccessibleName(tip);
    options->setIcon(materialIcon(QStringLiteral("more_vert")));
    options->setIconSize(QSize(18, 18));
    options->setAutoRaise(true);
    line->addWidget(options);
    // The row is captured by value, since the list passed to fillMenu is gone by the time of a
    // click.
    connect(options, &QToolButton::clicked, this, [this, row, options] { openRowOptions(row, options); });
    return view;
}

// Builds the menu on each click, so the sync entry and the enabled states reflect that moment. The
// handlers hold a copy of the row and a guarded pointer to the state, and therefore do not depend
// on the row widget or on this menu, which deletes itself on closing.
void BrokerStatusMenu::openRowOptions(const ConnectedBroker &row, QToolButton *anchor)
{
    auto *menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("brokerRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<BrokerStatusMenuState> state(state_);
    QAction *manage = menu->addAction(QStringLiteral("Manage connection"));
    connectAfterMenuCloses(manage, state_, [state, row] {
        if (state) startDetached(state->manage(row));
    });
    if (row.canSync()) {
        QAction *sync = menu->addAction(QStringLiteral("Sync now"));
        // The busy flag disables syncing and disconnecting but not managing. update() checks it
        // again, as an action may have started since the menu opened.
        sync->setEnabled(!state_->busy());
        connectAfterMenuCloses(sync, state_, [state, row] {
            if (state) startDetached(state->update(row, false));
        });
    }
    QAction *disconnect = menu->addAction(QStringLiteral("Disconnect"));
    disconnect->setEnabled(!state_->busy());
    connectAfterMenuCloses(disconnect, state_, [state, row] {
        if (state) startDetached(state->update(row, true));
    });
    // Beside the button: its top-right corner.
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width(), 0)));
}

// Cuts from fullText_ and not from the text on show, so the ending comes back when the button
// widens.
void BrokerStatusMenu::elide()
{
    text_->setText(text_->fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, text_->width())));
}

// Measures the full text, not the label, whose text may be cut. The two sixes repeat the row's
// spacing and must change with it; the 2 extra pixels are slack for the text.
QSize BrokerStatusMenu::sizeHint() const
{
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = text_->fontMetrics().horizontalAdvance(fullText_) + 2;
    const int width = margins.left() + icon_->sizeHint().width() + 6 + textWidth + 6 +
                      chevron_->sizeHint().width() + margins.right();
    // At least 24: with margins of 3, text 14 high needs 14 + 3 + 3 + 4 = 24, while text 18 high
    // gives 28.
    const int height = std::max(24, text_->fontMetrics().height() + margins.top() + margins.bottom() + 4);
    return {width, height};
}

// A zero width lets a narrow bar squeeze the button, with elide() shortening the text; the height
// is not given up.
QSize BrokerStatusMenu::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void BrokerStatusMenu::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so the 1-pixel border falls on whole pixels and inside the widget: at
    // a width of 100 it runs from 0.5 to 99.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    if (state_->menuOpen()) {
        QColor tint = palette.accent();
        tint.setAlphaF(palette.dark() ? 0.16 : 0.10);
        painter.fillPath(shape, tint);
        QColor border = palette.accent();
        border.setAlphaF(0.45);
        painter.strokePath(shape, QPen(border, 1));
        // The open look replaces the focus border, so an open menu looks the same with or without
        // focus.
        return;
    }
    painter.strokePath(shape, QPen(hasFocus() ? palette.accent() : palette.line(), 1));
}

void BrokerStatusMenu::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void BrokerStatusMenu::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release and only inside the button, so dragging off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        state_->toggleMenu();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void BrokerStatusMenu::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        state_->toggleMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BrokerStatusMenu::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new font changes the text's measured width, so the old cut may no longer fit.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) elide();
}

void BrokerStatusMenu::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // paintEvent picks the border colour by hasFocus(), so gaining or losing focus needs a
    // repaint.
    update();
}

void BrokerStatusMenu::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace ambrel

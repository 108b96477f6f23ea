/*
 * Shows a bell with an unread dot and, in its popover, either the notification list or one news
 * story. The bell listens to a controller's inbox, session and two terminal runners: their changes
 * recompute the dot, and a session without a user closes the popover. Opening the popover builds a
 * new list, which reuses its tiles by key across rebuilds and adds more as the trader scrolls. A
 * tapped item is first marked read; then it unfolds in place, or the list calls back to the bell,
 * which swaps in the story or closes the popover and opens a terminal panel.
 */
#include "account/notification_bell.h"

#include "account/news_article.h"
#include "connections/mt5_auto_panel.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/mt5_runner.h"
#include "core/tasks.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/icon_view.h"
#include "ui/menu_popover.h"
#include "ui/open_workspace_panel.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {

// One item of the list, framed by the standard panel; a tap anywhere on it reports its key.
class NotificationTile : public Glass {
    Q_OBJECT
public:
    // The tile starts without text. The list puts it in its column first and then fills it through
    // display().
    explicit NotificationTile(QString key) : Glass(nullptr, QMargins(2, 2, 2, 2)), key_(std::move(key))
    {
        setObjectName(QStringLiteral("notificationTile"));
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        icon_ = new IconView(QStringLiteral("notifications"), 20, PaletteRole::accent, content);
        icon_->setObjectName(QStringLiteral("notificationIcon"));
        row->addWidget(icon_, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        title_ = new StyledText(QString(), TextRole::bodyMedium, content);
        title_->setObjectName(QStringLiteral("notificationTitle"));
        body_ = new StyledText(QString(), TextRole::bodySmall, content);
        body_->setObjectName(QStringLiteral("notificationBody"));
        setTone(body_, PaletteRole::muted);
        texts->addWidget(title_);
        texts->addWidget(body_);
        row->addLayout(texts, 1);
        setChild(content);
        setCursor(Qt::PointingHandCursor);
    }

    const QString &key() const { return key_; }
    bool unread() const { return unread_; }
    bool expanded() const { return expanded_; }
    StyledText *title() const { return title_; }
    StyledText *body() const { return body_; }

    // Kept tiles pass through here again at a rebuild, so whatever depends on the item is set anew
    // rather than left from the item shown before.
    void display(const Notification &item, bool unread, bool expanded)
    {
        unread_ = unread;
        expanded_ = expanded;
        setProperty("notificationId", item.id);
        // The first match wins, in the order update, sync, news; an item that is none of these
        // gets the plain bell.
        icon_->setName(item.isUpdate() ? QStringLiteral("system_update")
                       : item.isSync() ? QStringLiteral("sync_problem")
                       : item.isNews() ? QStringLiteral("newspaper")
                                       : QStringLiteral("notifications"));
        title_->setText(item.title);
        // A style rule of its own: the app's style sheet re-resolves fonts set in code when the
        // popover is first shown, and the weight set on the font did not survive that.
        const QString weight =
            unread ? QStringLiteral("font-weight: 700;") : QStringLiteral("font-weight: 500;");
        if (title_->styleSheet() != weight) title_->setStyleSheet(weight);
        body_->setText(item.body);
        body_->setMaxLines(expanded ? 0 : 2);
        // Folding or unfolding changes the body's height, so the layout is told to ask for it
        // again.
        body_->updateGeometry();
    }

Q_SIGNALS:
    void tapped(const QString &key);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (isEnabled() && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint())) {
            // The slot runs inside this mouse event, so the tile must outlive it. The list
            // therefore drops tiles with deleteLater and not with delete.
            Q_EMIT tapped(key_);
            return;
        }
        Glass::mouseReleaseEvent(event);
    }

private:
    QString key_;
    IconView *icon_;
    StyledText *title_;
    StyledText *body_;
    bool unread_ = false;
    bool expanded_ = false;
};

namespace {

// The unread dot, drawn over the bell's top right.
class UnreadDot : public QWidget {
public:
    explicit UnreadDot(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("notificationDot"));
        // The dot overlaps the button, so clicks on it have to fall through to the button beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppPalette::of(this).surface(), 1.5));
        painter.setBrush(AppPalette::of(this).negative());
        // The 1.5 px outline reaches 0.75 px beyond the ellipse, so an inset of 1 keeps it within
        // the 10 px square.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

constexpr int kPopoverGap = 5;
constexpr int kPopoverWidth = 380;
constexpr int kPopoverHeight = 520;
// Tiles built at first and on each approach to the end: more than a tall popover shows.
constexpr std::size_t kRowsAtOnce = 30;

// Asks for the same items as the list does, with the same two runners, so the dot and the list
// agree on what is unread. An item counts as read when its id is among the inbox's read keys.
bool anyUnread(const NotificationInbox &inbox, const Mt5Runner &mt5, const Mt5Runner &mt4)
{
    const QSet<QString> &read = inbox.readKeys();
    const auto items = inbox.shownItems(mt5, mt4);
    return std::any_of(items.begin(), items.end(),
                       [&read](const Notification &item) { return !read.contains(item.id); });
}

// Opens the terminal family's sync panel from the place it is given.
PanelOpener terminalPanelOpener(QPointer<JournalController> controller, QString broker)
{
    // The opener runs later than it is made, after the popover has closed, so it holds the
    // controller weakly and checks both ends before use.
    return [controller, broker](QWidget *place) {
        if (!controller || !place) return;
        // The broker's name chooses the family and the title: "MT4" passes true and gives "MT4
        // connections", while another name passes false.
        auto *panel = new Mt5AutoPanel(*controller, false, broker == QLatin1String("MT4"));
        startDetached(openWorkspacePanel(place, broker + QStringLiteral(" connections"), panel, controller));
    };
}

} // namespace

// ---- NotificationsPanel

NotificationsPanel::NotificationsPanel(JournalController &controller,
                                       std::function<void(QString)> onOpenStory,
                                       std::function<void(PanelOpener)> onOpenPanel, QWidget *parent)
    : QWidget(parent), controller_(&controller), onOpenStory_(std::move(onOpenStory)),
      onOpenPanel_(std::move(onOpenPanel))
{
    setObjectName(QStringLiteral("notificationsPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The state's constructor already reads the controller through this panel, so the members
    // above have to be set before it is made.
    state_ = new NotificationsState(*this);
    layout->addWidget(state_);
}

// ---- NotificationsState

NotificationsState::NotificationsState(NotificationsPanel &panel)
    : FeatureState(&panel), panel_(panel), builtRows_(kRowsAtOnce), rebuild_(this, [this] { refreshView(); })
{
    setObjectName(QStringLiteral("notificationsState"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(0);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    markAll_ = new QPushButton(QStringLiteral("Mark all read"), this);
    markAll_->setObjectName(QStringLiteral("markAllRead"));
    setButtonVariant(markAll_, ButtonVariant::text);
    connect(markAll_, &QPushButton::clicked, this, [this] { startDetached(markAllRead()); });
    actions->addWidget(markAll_);
    column->addLayout(actions);

    notices_ = new QWidget(this);
    noticeColumn_ = new QVBoxLayout(notices_);
    noticeColumn_->setContentsMargins(0, 4, 0, 0);
    noticeColumn_->setSpacing(6);
    column->addWidget(notices_);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("notificationsEmpty"));
    auto *emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 24, 0, 24);
    emptyColumn->setSpacing(8);
    emptyColumn->addWidget(new IconView(QStringLiteral("notifications_none"), 36, PaletteRole::muted, empty_),
                           0, Qt::AlignHCenter);
    auto *caughtUp =
        new StyledText(QStringLiteral("You\u2019re all caught up."), TextRole::bodyMedium, empty_);
    caughtUp->setAlignment(Qt::AlignHCenter);
    setTone(caughtUp, PaletteRole::muted);
    emptyColumn->addWidget(caughtUp);
    column->addWidget(empty_);

    // Tiles have a column of their own, apart from the notices and the empty view. A tile's place
    // in it therefore equals its item's index in items_, which onTileTapped relies on.
    tileColumn_ = new QVBoxLayout;
    tileColumn_->setSpacing(6);
    tileColumn_->setContentsMargins(0, 6, 0, 0);
    column->addLayout(tileColumn_);
    column->addStretch();

    if (JournalController *controller = panel_.controller()) {
        // One handler serves the three signals, because shownItems() depends on the inbox and on
        // both runners.
        const auto later = [this] { rebuild_.request(); };
        connect(&controller->inbox(), &NotificationInbox::changed, this, later);
        connect(&controller->mt5Runner(), &Mt5Runner::changed, this, later);
        connect(&controller->mt4Runner(), &Mt5Runner::changed, this, later);
        // Each new list asks for the latest notifications; the answer arrives as a change.
        startDetached(controller->refreshNotifications());
    }
    // Draws what the inbox holds already, so the list does not wait for the answer to the request
    // above.
    refreshView();
}

// Builds the view from the inbox: the notices are replaced, while tiles are reused, created or
// dropped. items_ and the tile column are renewed in the same call, so their positions match again
// when it returns.
void NotificationsState::refreshView()
{
    JournalController *controller = panel_.controller();
    items_ = controller ? controller->inbox().shownItems(controller->mt5Runner(), controller->mt4Runner())
                        : std::vector<Notification>();
    const QSet<QString> read = controller ? controller->inbox().readKeys() : QSet<QString>();
    markAll_->setEnabled(!items_.empty());

    // The notices are new views each time; the old ones go on the next turn.
    while (QLayoutItem *item = noticeColumn_->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // takeAt gives up the layout item but not the widget in it, so the two are released
        // separately.
        delete item;
    }
    const QList<QWidget *> views = notices();
    for (QWidget *view : views)
        noticeColumn_->addWidget(view);
    notices_->setVisible(!views.isEmpty());
    empty_->setVisible(items_.empty());

    // Tiles are kept by key, so a tile being tapped is never deleted under its own click.
    QMap<QString, NotificationTile *> kept;
    QMap<QString, int> seen;
    const std::size_t rows = builtRows();
    for (std::size_t index = 0; index < rows; ++index) {
        const Notification &item = items_[index];
        const QString &id = item.id;
        // The same id can occur more than once, and each tile needs a key of its own: ids a, b, a
        // give the keys a, b and a#1. Read and expanded go by the id, so both copies of a change
        // together.
        const int repeat = seen[id]++;
        const QString key = repeat == 0 ? id : id + QStringLiteral("#%1").arg(repeat);
        // take() also removes the tile from tiles_, so what remains there after the loop is what
        // no row used.
        NotificationTile *tile = tiles_.take(key);
        if (!tile) {
            tile = new NotificationTile(key);
            connect(tile, &NotificationTile::tapped, this, &NotificationsState::onTileTapped);
        }
        // Moves a kept tile to its new place when the order has changed. The rows before it
        // already stand at 0 to index - 1, so inserting at index puts it right behind them.
        tileColumn_->removeWidget(tile);
        tileColumn_->insertWidget(static_cast<int>(index), tile);
        // Shown once in the list: a font set before the tile has its parent does not survive the move.
        tile->display(item, !read.contains(id), expandedId_ && *expandedId_ == id);
        // A tile drawn before an action began may still be enabled, which is why onTileTapped
        // checks busy() as well.
        tile->setEnabled(!busy());
        tile->setVisible(true);
        kept.insert(key, tile);
    }
    // These tiles have lost their item or lie beyond the built rows. They are hidden now because
    // deleteLater leaves them in place until control returns to the event loop.
    for (NotificationTile *gone : std::as_const(tiles_)) {
        gone->hide();
        gone->deleteLater();
    }
    tiles_ = kept;
    updateGeometry();
}

// The constructor runs before the bell hands the panel to the popover, so the scroll area around
// it is looked for on showing. Once found it is kept, which also avoids connecting twice; if there
// is none, the next show looks again.
void NotificationsState::showEvent(QShowEvent *event)
{
    FeatureState::showEvent(event);
    if (scroll_) return;
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            scroll_ = scroll;
            QScrollBar *bar = scroll->verticalScrollBar();
            connect(bar, &QScrollBar::valueChanged, this, &NotificationsState::growNearEnd);
            // A list too short to scroll has no value to change, so the change of range is what
            // lets it grow.
            connect(bar, &QScrollBar::rangeChanged, this, &NotificationsState::growNearEnd);
            break;
        }
    }
}

// More tiles once the trader scrolls within a viewport of the last built one, or when the built
// ones do not fill the view.
void NotificationsState::growNearEnd()
{
    if (!scroll_ || builtRows() >= items_.size()) return;
    const QScrollBar *bar = scroll_->verticalScrollBar();
    // With a maximum of 2000 and a viewport of 500, rows are added from a value of 1500 on.
    // Without scrolling both values are 0, so a list that does not fill the view passes too.
    if (bar->maximum() - bar->value() > scroll_->viewport()->height()) return;
    // Raises the limit by one batch, for instance from 30 rows to 60. The rebuild then makes the
    // new tiles and keeps the old ones.
    builtRows_ = builtRows() + kRowsAtOnce;
    rebuild_.request();
}

// Finds the item by the tile's place and not by its key, since a key such as a#1 is no item's id.
// A tile that has left the list gives -1 and is ignored.
void NotificationsState::onTileTapped(const QString &key)
{
    if (busy()) return;
    const NotificationTile *tile = tiles_.value(key);
    const int position = tile ? tileColumn_->indexOf(tile) : -1;
    if (position < 0 || position >= static_cast<int>(items_.size())) return;
    // The item goes on as a copy, because a rebuild during the awaited work replaces items_.
    startDetached(tap(items_[static_cast<std::size_t>(position)]));
}

QCoro::Task<> NotificationsState::tap(Notification item)
{
    // The lambda is no coroutine itself: it returns the one tapItem starts, which keeps its own
    // copy of the item. Nothing then depends on the lambda's captures after it has returned.
    const auto action = [this, item] { return tapItem(item); };
    co_await run(action);
}

QCoro::Task<> NotificationsState::tapItem(Notification item)
{
    // The popover can close and drop this list during the await below, so the guard comes before
    // the first member used after it.
    const QPointer<NotificationsState> self(this);
    JournalController *controller = panel_.controller();
    if (!controller) co_return;
    const QString id = item.id;
    // Marking comes before the branches, so the item counts as read whichever way it opens. The
    // story and panel branches also take this list off the popover, which leaves no later moment
    // for it.
    co_await controller->markNotificationsRead(QStringList{id});
    // A list closed meanwhile opens nothing.
    if (!self || !isVisible()) co_return;
    // A news item without an article id falls through and unfolds like a plain one.
    if (item.isNews() && item.articleId) {
        if (panel_.onOpenStory()) panel_.onOpenStory()(*item.articleId);
        // The callback has put another body in this list's place, so the coroutine ends without
        // touching a member again.
        co_return;
    }
    if (item.opensTerminalPanel()) {
        // The opener is only handed over here; the bell runs it once its popover has closed.
        if (panel_.onOpenPanel()) panel_.onOpenPanel()(terminalPanelOpener(controller, item.broker));
        co_return;
    }
    // At most one id is expanded. With a unfolded, a tap on b folds a and unfolds b, and a second
    // tap on b folds it again.
    if (expandedId_ && *expandedId_ == id)
        expandedId_.reset();
    else
        expandedId_ = id;
    // The expanded id is no part of the inbox, so no change signal would bring this redraw.
    refreshView();
}

QCoro::Task<> NotificationsState::markAllRead()
{
    // Takes the ids of the whole list, not just of the built tiles: 70 items with 30 tiles give 70
    // ids. They are collected before the request, so a notification that arrives meanwhile stays
    // unread.
    QStringList keys;
    for (const Notification &item : items_)
        keys.append(item.id);
    const auto action = [this, keys] { return markAll(keys); };
    co_await run(action);
}

QCoro::Task<> NotificationsState::markAll(QStringList keys)
{
    JournalController *controller = panel_.controller();
    // No member is read after this await, so there is no guard like the one in tapItem.
    if (controller) co_await controller->markNotificationsRead(std::move(keys));
}

// ---- NotificationBell

NotificationBell::NotificationBell(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(&controller)
{
    setObjectName(QStringLiteral("notificationBell"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    state_ = new NotificationBellState(*this);
    layout->addWidget(state_);
}

void NotificationBell::setController(JournalController &controller)
{
    // Setting the same controller again would only tear down and remake the same connections.
    if (controller_ == &controller) return;
    controller_ = &controller;
    state_->listen(&controller);
}

// ---- NotificationBellState

NotificationBellState::NotificationBellState(NotificationBell &bell) : QWidget(&bell), bell_(bell)
{
    setObjectName(QStringLiteral("notificationBellState"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("notificationBellButton"));
    button_->setToolTip(QStringLiteral("Notifications"));
    button_->setAccessibleName(QStringLiteral("Notifications"));
    button_->setIcon(materialIcon(QStringLiteral("notifications")));
    button_->setIconSize(QSize(22, 22));
    button_->setAutoRaise(true);
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, &NotificationBellState::toggle);
    dotView_ = new UnreadDot(this);
    dotView_->hide();

    popover_ = new MenuPopover(button_, QStringLiteral("Close notifications"),
                               QStringLiteral("Back to notifications"));
    popover_->setObjectName(QStringLiteral("notificationPopover"));
    connect(popover_, &MenuPopover::backRequested, this, &NotificationBellState::backToList);
    // A closed popover holds no list: the next opening makes a new one.
    connect(popover_, &MenuPopover::closed, this, [this] { popover_->setBody(nullptr); });
    // Comes last because listen() runs checkSession() and refreshView(), which need the popover
    // and the dot.
    listen(bell_.controller());
}

bool NotificationBellState::popoverOpen() const
{
    return popover_->isOpen();
}

void NotificationBellState::listen(JournalController *controller)
{
    // Ends the connections to the former controller's objects; otherwise their changes would go on
    // calling this bell. Naming this as receiver leaves other listeners connected. A sender added
    // to the connections below needs its line here too.
    if (listened_) {
        disconnect(listened_, nullptr, this, nullptr);
        disconnect(&listened_->session(), nullptr, this, nullptr);
        disconnect(&listened_->inbox(), nullptr, this, nullptr);
        disconnect(&listened_->mt5Runner(), nullptr, this, nullptr);
        disconnect(&listened_->mt4Runner(), nullptr, this, nullptr);
    }
    listened_ = controller;
    if (controller) {
        connect(&controller->session(), &ControllerSession::changed, this,
                &NotificationBellState::checkSession);
        connect(&controller->inbox(), &NotificationInbox::changed, this, &NotificationBellState::refreshView);
        connect(&controller->mt5Runner(), &Mt5Runner::changed, this, &NotificationBellState::refreshView);
        connect(&controller->mt4Runner(), &Mt5Runner::changed, this, &NotificationBellState::refreshView);
    }
    // The switch itself sends no signal, so both checks run by hand. With no controller, the dot
    // goes out.
    checkSession();
    refreshView();
}

void NotificationBellState::toggle()
{
    if (popover_->isOpen()) {
        popover_->hide();
        return;
    }
    // The id outlives the closing of the popover, so without this reset a popover closed on a
    // story would open on it again.
    storyId_.reset();
    showBody();
    const QWidget *window = this->window();
    // The height is 72 percent of the window, capped at 520: a window 600 high gives 432, and from
    // 723 up the cap applies.
    popover_->open(kPopoverGap, kPopoverWidth, std::min(kPopoverHeight, window->height() * 72 / 100));
}

void NotificationBellState::checkSession()
{
    // Without a user an open popover is closed, and its closed signal then drops the list or story
    // it held.
    if (listened_ && !listened_->session().user() && popover_->isOpen()) popover_->hide();
}

void NotificationBellState::refreshView()
{
    const bool dot =
        listened_ && anyUnread(listened_->inbox(), listened_->mt5Runner(), listened_->mt4Runner());
    dot_ = dot;
    dotView_->setVisible(dot);
    dotView_->raise();
}

// storyId_ alone chooses the body: set, it gives the story with a way back; unset, the list.
// Callers change the id first and then call this.
void NotificationBellState::showBody()
{
    JournalController *controller = listened_;
    if (!controller) return;
    popover_->setBackVisible(storyId_.has_value());
    popover_->setTitle(storyId_ ? QStringLiteral("Market news") : QStringLiteral("Notifications"));
    if (storyId_) {
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(14, 12, 14, 14);
        column->addWidget(new NewsStoryPreview(controller->api(), *storyId_, body));
        popover_->setBody(body);
        return;
    }
    // The panel keeps these callbacks and may call them after an await, so they hold the bell
    // weakly.
    const QPointer<NotificationBellState> self(this);
    const auto openStory = [self](QString articleId) {
        if (self) self->openStory(std::move(articleId));
    };
    const auto openPanel = [self](PanelOpener opener) {
        if (self) self->openPanel(std::move(opener));
    };
    popover_->setBody(new NotificationsPanel(*controller, openStory, openPanel));
}

void NotificationBellState::openStory(QString articleId)
{
    // The tap waited for the read mark before it came here, so the popover may have closed in
    // between; a story would then be built for a closed popover.
    if (!popover_->isOpen()) return;
    storyId_ = std::move(articleId);
    showBody();
}

void NotificationBellState::backToList()
{
    // The list is made anew, so it returns with no item unfolded and with the first batch of rows.
    storyId_.reset();
    showBody();
}

void NotificationBellState::openPanel(PanelOpener opener)
{
    // Hiding drops the list whose tap led here, through the closed signal, so the opener is copied
    // into the timer's function and refers to nothing in that list.
    popover_->hide();
    // The panel opens from the bell once the popover has gone, on the next turn of the event loop.
    const QPointer<NotificationBellState> self(this);
    // The place handed to the opener is the bell, which remains after the list has gone. With this
    // as context, Qt drops the call if the bell is destroyed first.
    QTimer::singleShot(0, this, [self, opener] {
        if (self && opener) opener(self);
    });
}

void NotificationBellState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect icon = button_->geometry();
    // The dot is in no layout, so it is placed by hand from the button's geometry. For a 40 by 36
    // button at the origin, QRect's centre is (19, 17) and the dot goes to (22, 6), right of and
    // above the middle.
    dotView_->move(icon.center().x() + 3, icon.center().y() - 11);
    dotView_->raise();
}

} // namespace ambrel

#include "notification_bell.moc"

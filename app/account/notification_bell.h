#pragma once

#include "core/notification.h"
#include "ui/features.h"
#include "ui/queued_once.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class MenuPopover;
class NotificationTile;
class NotificationsState;

// Opens a workspace panel from the place it is given (a view inside the workspace window).
using PanelOpener = std::function<void(QWidget *place)>;

// The notifications the controller holds, as a list the trader acts on: a tap marks the item read,
// then opens its story, opens its terminal's sync panel or unfolds its text; "Mark all read" marks
// them all. It rebuilds whenever the controller or a terminal runner notifies.
class NotificationsPanel : public QWidget {
    Q_OBJECT
public:
    NotificationsPanel(JournalController &controller, std::function<void(QString)> onOpenStory,
                       std::function<void(PanelOpener)> onOpenPanel, QWidget *parent = nullptr);

    JournalController *controller() const { return controller_; }
    const std::function<void(QString)> &onOpenStory() const { return onOpenStory_; }
    const std::function<void(PanelOpener)> &onOpenPanel() const { return onOpenPanel_; }
    NotificationsState *state() const { return state_; }

private:
    QPointer<JournalController> controller_;
    std::function<void(QString)> onOpenStory_;
    std::function<void(PanelOpener)> onOpenPanel_;
    NotificationsState *state_;
};

// The list's state and views: one action at a time (FeatureState), and the one unfolded item. A
// widget, as FeatureState is.
class NotificationsState : public FeatureState {
    Q_OBJECT
public:
    explicit NotificationsState(NotificationsPanel &panel);

    const std::optional<QString> &expandedId() const { return expandedId_; }

    // The tap on an item, in order: mark it read; stop if the list is gone; open its story, or its
    // terminal's sync panel, or unfold or fold its text.
    QCoro::Task<> tap(Notification item);
    QCoro::Task<> markAllRead();

    // How many of the items have a tile: the list builds its first rows and more as it is
    // scrolled near their end, so a long inbox opens as fast as a short one.
    std::size_t builtRows() const { return std::min(builtRows_, items_.size()); }

protected:
    void refreshView() override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> tapItem(Notification item);
    QCoro::Task<> markAll(QStringList keys);
    void onTileTapped(const QString &key);
    void growNearEnd();

    NotificationsPanel &panel_;
    std::optional<QString> expandedId_;
    QPushButton *markAll_;
    QWidget *notices_;
    QVBoxLayout *noticeColumn_;
    QWidget *empty_;
    QVBoxLayout *tileColumn_;
    QMap<QString, NotificationTile *> tiles_;
    std::vector<Notification> items_;
    std::size_t builtRows_;
    QPointer<QScrollArea> scroll_;
    QueuedOnce rebuild_;
};

// The top bar's bell: a dot while some notification is unread; pressing it opens the popover with
// the list, in which a news story can be read in place.
class NotificationBellState;
class NotificationBell : public QWidget {
    Q_OBJECT
public:
    explicit NotificationBell(JournalController &controller, QWidget *parent = nullptr);

    JournalController *controller() const { return controller_; }
    // Moves the bell to another controller; it checks the sign-in there at once.
    void setController(JournalController &controller);
    NotificationBellState *state() const { return state_; }

private:
    QPointer<JournalController> controller_;
    NotificationBellState *state_;
};

// The bell's state: the popover and the story it shows. A widget, since it holds the bell button,
// the dot and the popover.
class NotificationBellState : public QWidget {
    Q_OBJECT
public:
    explicit NotificationBellState(NotificationBell &bell);

    bool popoverOpen() const;
    // The story shown in the popover; none while the list is shown.
    const std::optional<QString> &storyId() const { return storyId_; }
    MenuPopover *popover() const { return popover_; }
    QToolButton *button() const { return button_; }
    bool dotShown() const { return dot_; }

    // The bell's press: closes an open popover, else opens it on the list.
    void toggle();
    // Closes the popover once nobody is signed in.
    void checkSession();
    void listen(JournalController *controller);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshView();
    void showBody();
    void openStory(QString articleId);
    void openPanel(PanelOpener opener);
    void backToList();

    NotificationBell &bell_;
    QPointer<JournalController> listened_;
    QToolButton *button_;
    QWidget *dotView_;
    MenuPopover *popover_;
    std::optional<QString> storyId_;
    bool dot_ = false;
};

} // namespace ambrel

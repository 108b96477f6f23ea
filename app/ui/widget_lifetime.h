#pragma once

#include <functional>

class QAction;
class QLayout;
class QMenu;
class QObject;
class QWidget;

namespace ambrel {

// A widget may be replaced from inside one of its own signals or events (a menu entry or a button
// that navigates, a palette change that rebuilds), and Qt is still using it when the handler
// returns; an application-wide event is walking a list of every widget. So a replaced widget is
// never deleted on the spot: these take it out of sight and out of its parent's tree at once
// (lookups and layouts no longer see it) and delete it when the event loop next turns.

// Hides `widget` (null is fine), takes it out of its parent and deletes it later, at the latest
// with that parent.
void retireWidget(QWidget *widget);

// The same for a large tree (a whole page) that must leave without cost: hidden and out of its
// parent's layout at once, but left among the parent's children until the event loop deletes it.
// Taking it out of the parent would style the whole tree again, which costs more than building it
// did. Retire it once its replacement is in place: it is put after it, so lookups meet the
// replacement first.
void retireInPlace(QWidget *widget);

// Deletes now what was retired from `owner` and is still waiting; for an owner whose retired
// widgets must go before something it is about to let go (the controller they refer to).
void deleteRetiredWidgets(QObject *owner);

// Empties `layout`: every widget in it, and in the layouts nested in it, is retired; the nested
// layouts and the layout items go at once.
void retireLayoutItems(QLayout *layout);

// Shows `widget` unless it is already to be shown: a widget that is not hidden appears with its
// parent. show() on it anyway would style and lay it out at once, before its page is on screen
// with its width, and the page would measure it again then.
void showInPlace(QWidget *widget);

// Runs `call` when `action` is triggered, once the menu that holds it has closed and its event has
// returned (the call may rebuild what owns the menu). Dropped when `context` is destroyed first.
void connectAfterMenuCloses(QAction *action, QObject *context, std::function<void()> call);
// The same for every entry of `menu`: `call` gets the entry picked, unless it is gone by then.
void connectAfterMenuCloses(QMenu *menu, QObject *context, std::function<void(QAction *)> call);

} // namespace ambrel

#include "ui/widget_lifetime.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QEvent>
#include <QHash>
#include <QLayout>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace ambrel {
namespace {

// The retired widgets of one owner. They are no longer its children (so nothing finds them), but
// they must not outlive it: what they refer to may go with it. Whatever the event loop has not
// deleted yet goes when the owner goes.
class RetiredWidgets : public QObject {
public:
    ~RetiredWidgets() override
    {
        owners().remove(owner_);
        deleteAll();
    }

    static RetiredWidgets *of(QObject *owner, bool create)
    {
        RetiredWidgets *found = owners().value(owner);
        if (!found && create) {
            found = new RetiredWidgets(owner);
            owners().insert(owner, found);
        }
        return found;
    }

    void add(QWidget *widget)
    {
        // Those the event loop has deleted meanwhile are dropped now and then, not at every add.
        if (widgets_.size() >= pruneAt_) {
            std::erase_if(widgets_, [](const QPointer<QWidget> &kept) { return kept.isNull(); });
            pruneAt_ = std::max<std::size_t>(16, 2 * widgets_.size());
        }
        widgets_.emplace_back(widget);
    }

    void deleteAll()
    {
        for (const QPointer<QWidget> &widget : std::exchange(widgets_, {}))
            delete widget.data();
    }

private:
    explicit RetiredWidgets(QObject *owner) : QObject(owner), owner_(owner) {}

    // One keeper an owner, found without walking the owner's children.
    static QHash<const QObject *, RetiredWidgets *> &owners()
    {
        // Never destroyed: a keeper may go after static objects have.
        static auto *map = new QHash<const QObject *, RetiredWidgets *>;
        return *map;
    }

    const QObject *owner_;
    std::vector<QPointer<QWidget>> widgets_;
    std::size_t pruneAt_ = 16;
};

// Taking a widget out of its parent styles its whole tree again, and each scroll area in it then
// measures all of its content for its scroll bars (most of the cost of retiring a page). A
// retired tree is never shown again, so its scroll areas are spared that.
class RetiredScrollAreas : public QObject {
public:
    static void quiet(QWidget *widget)
    {
        static auto *sink = new RetiredScrollAreas; // never destroyed: retired widgets may outlive statics
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget)) area->installEventFilter(sink);
        for (QAbstractScrollArea *area : widget->findChildren<QAbstractScrollArea *>())
            area->installEventFilter(sink);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::StyleChange || event->type() == QEvent::LayoutRequest;
    }
};

} // namespace

void retireWidget(QWidget *widget)
{
    if (!widget) return;
    widget->hide();
    if (QWidget *owner = widget->parentWidget()) {
        RetiredScrollAreas::quiet(widget);
        // Out of the owner's tree, so its layout and lookups see the replacement only.
        widget->setParent(nullptr);
        RetiredWidgets::of(owner, true)->add(widget);
    }
    widget->deleteLater();
}

namespace {

bool takeFromLayout(QLayout *layout, QWidget *widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget) {
            delete layout->takeAt(i);
            return true;
        }
        if (QLayout *inner = item->layout(); inner && takeFromLayout(inner, widget)) return true;
    }
    return false;
}

} // namespace

void retireInPlace(QWidget *widget)
{
    if (!widget) return;
    static constexpr char kRetired[] = "ambrelRetiredInPlace";
    widget->hide();
    if (QWidget *owner = widget->parentWidget()) {
        if (QLayout *layout = owner->layout()) takeFromLayout(layout, widget);
        // After everything now in the owner, those retired earlier and still waiting included.
        const QObjectList children = owner->children();
        for (QObject *child : children) {
            if (child != widget && child->isWidgetType() && child->property(kRetired).toBool())
                static_cast<QWidget *>(child)->raise();
        }
        widget->setProperty(kRetired, true);
        widget->raise();
    }
    widget->deleteLater();
}

void retireLayoutItems(QLayout *layout)
{
    if (!layout) return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *inner = item->layout()) {
            retireLayoutItems(inner);
            delete inner;
            continue;
        }
        QWidget *widget = item->widget();
        delete item;
        retireWidget(widget);
    }
}

void showInPlace(QWidget *widget)
{
    if (widget && widget->isHidden()) widget->show();
}

void deleteRetiredWidgets(QObject *owner)
{
    if (RetiredWidgets *retired = RetiredWidgets::of(owner, false)) retired->deleteAll();
}

void connectAfterMenuCloses(QAction *action, QObject *context, std::function<void()> call)
{
    QObject::connect(action, &QAction::triggered, context, std::move(call), Qt::QueuedConnection);
}

void connectAfterMenuCloses(QMenu *menu, QObject *context, std::function<void(QAction *)> call)
{
    QObject::connect(menu, &QMenu::triggered, context, [context, call = std::move(call)](QAction *action) {
        QMetaObject::invokeMethod(
            context,
            [call, picked = QPointer<QAction>(action)] {
                if (picked) call(picked);
            },
            Qt::QueuedConnection);
    });
}

} // namespace ambrel

#include "ui/kept_scroll.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace ambrel {
namespace {

void putBack(QScrollArea *area, int value)
{
    if (area) area->verticalScrollBar()->setValue(value);
}

QScrollArea *scrollAround(const QWidget *view)
{
    for (QWidget *parent = view->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(parent)) return area;
    return nullptr;
}

void bringIntoSight(QWidget *view)
{
    // Layouts still pending (the column that just grew by the view) are done first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!view->isVisible()) return;
    if (QScrollArea *area = scrollAround(view)) area->ensureWidgetVisible(view, 0, 16);
}

} // namespace

void revealInScroll(QWidget *view)
{
    if (!view) return;
    // After this turn of the loop the rebuilt column has its height and the view its place.
    QTimer::singleShot(0, view, [held = QPointer<QWidget>(view)] {
        if (held) bringIntoSight(held);
    });
}

KeptScroll::KeptScroll(const QWidget *view)
{
    for (QWidget *parent = view ? view->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(parent))
            offsets_.append({area, area->verticalScrollBar()->value()});
    }
}

void KeptScroll::restore() const
{
    for (const Offset &offset : offsets_) {
        putBack(offset.area, offset.value);
        if (offset.area)
            QTimer::singleShot(0, offset.area,
                               [area = offset.area, value = offset.value] { putBack(area, value); });
    }
}

} // namespace ambrel

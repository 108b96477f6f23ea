#include "ui/kept_scroll.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace ambrel {
namespace {

void putBack(QScrollArea *area, int value)
{
    if (area) area->verticalScrollBar()->setValue(value);
}

} // namespace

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

/*
 * Flows items into rows, with one routine serving both measuring and placing. heightForWidth runs
 * it without moving anything and setGeometry runs it for real, so the promised height and the
 * result follow the same wrapping.
 */
#include "ui/wrap_layout.h"

#include <algorithm>

namespace ambrel {

WrapLayout::WrapLayout(QWidget *parent, int across, int down) : QLayout(parent), across_(across), down_(down)
{
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    // takeAt gives null once the list is empty, which ends the loop. The layout owns its items,
    // but not the widgets in them.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    items_.append(item);
}

int WrapLayout::count() const
{
    return static_cast<int>(items_.size());
}

QLayoutItem *WrapLayout::itemAt(int index) const
{
    return items_.value(index);
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations WrapLayout::expandingDirections() const
{
    return {};
}

bool WrapLayout::hasHeightForWidth() const
{
    return true;
}

int WrapLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::sizeHint() const
{
    return minimumSize();
}

// The largest single item sets the minimum, so the layout can shrink to one item per row.
QSize WrapLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : items_)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Places the items (or only measures, without apply) and answers the height they take.
int WrapLayout::place(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem *item : items_) {
        const QSize hint = item->sizeHint();
        // QRect::right() is one less than the true edge, hence the + 1. In a width of 100 with
        // gaps of 8, items 40 wide start at 0 and 48; the third would end at 136 and wraps. The
        // first item of a row never wraps, even when too wide.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + down_;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + across_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y();
}

} // namespace ambrel

#pragma once

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QSize>

class QWidget;

namespace ambrel {

// The look of the workspace's drop-down menus, for popovers that pages build (the notification bell,
// the news ticker). Declared here so pages can use it; the workspace implements it from its one
// menu style.
struct PopoverLook {
    QColor background;
    QColor border;
    int borderWidth = 1;
    int cornerRadius = 10;
    QMargins padding;
};

PopoverLook workspacePopoverLook(const QWidget &context);

// The global top-left of a popover of `size` hung `gap` below `anchor`, as the workspace's menus hang.
QPoint workspacePopoverPosition(const QWidget &anchor, const QSize &size, int gap);

} // namespace ambrel

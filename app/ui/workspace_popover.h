#pragma once

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QSize>

class QWidget;

namespace ambrel {

// The look of the workspace's drop-down menus, for popovers that pages build (the notification bell,
// the news ticker).
struct PopoverLook {
    QColor background;
    QColor border;
    int borderWidth = 1;
    int cornerRadius = 10;
    QMargins padding;
};

// The workspace's menu style for such popovers. Declared here so pages can use it without the
// shell; the workspace registers its own.
class WorkspacePopovers {
public:
    virtual ~WorkspacePopovers() = default;
    virtual PopoverLook look(const QWidget &context) = 0;
    virtual QPoint position(const QWidget &anchor, const QSize &size, int gap) = 0;
};

// Makes `popovers` the ones the functions below use (the shell, as the library loads). Not owned.
void registerWorkspacePopovers(WorkspacePopovers *popovers);

// Both throw std::logic_error when no popovers are registered.
PopoverLook workspacePopoverLook(const QWidget &context);

// The global top-left of a popover of `size` hung `gap` below `anchor`, as the workspace's menus hang.
QPoint workspacePopoverPosition(const QWidget &anchor, const QSize &size, int gap);

} // namespace ambrel

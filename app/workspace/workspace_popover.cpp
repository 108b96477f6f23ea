#include "ui/workspace_popover.h"

#include "ui/palette.h"
#include "workspace/menu_style.h"

#include <QWidget>

namespace ambrel {
namespace {

// The pages' popovers in the workspace's one menu style.
class ShellPopovers final : public WorkspacePopovers {
public:
    PopoverLook look(const QWidget &context) override;
    QPoint position(const QWidget &anchor, const QSize &size, int gap) override;
};

PopoverLook ShellPopovers::look(const QWidget &context)
{
    const WorkspaceMenuStyle style = workspaceMenuStyle(AppPalette::of(&context));
    return {style.background, style.borderColor, style.borderWidth, style.cornerRadius, style.padding};
}

QPoint ShellPopovers::position(const QWidget &anchor, const QSize &size, int gap)
{
    const WorkspaceMenuStyle style = workspaceMenuStyle(AppPalette::of(&anchor));
    QPoint position = menuPosition(anchor, size, style) + QPoint(0, gap);
    // Hung from a bar at the window's foot (the news ticker), it opens upwards instead.
    const QWidget *window = anchor.window();
    const int windowBottom = window->mapToGlobal(QPoint(0, window->height())).y();
    const int anchorTop = anchor.mapToGlobal(QPoint(0, 0)).y();
    if (position.y() + size.height() > windowBottom && anchorTop - gap - size.height() >= 0)
        position.setY(anchorTop - gap - size.height());
    return position;
}

// Registered as the library loads, so a page shows the shell's popovers inside a workspace or not.
ShellPopovers shellPopovers;
const bool kPopoversRegistered = (registerWorkspacePopovers(&shellPopovers), true);

} // namespace
} // namespace ambrel

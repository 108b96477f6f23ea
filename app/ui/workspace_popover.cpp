/*
 * Keeps one process-wide pointer to the registered popovers and forwards the pages' requests to
 * it, throwing while it is null.
 */
#include "ui/workspace_popover.h"

#include <stdexcept>

namespace ambrel {
namespace {

WorkspacePopovers *&registeredPopovers()
{
    static WorkspacePopovers *popovers = nullptr;
    return popovers;
}

WorkspacePopovers &popovers()
{
    WorkspacePopovers *popovers = registeredPopovers();
    if (!popovers) throw std::logic_error("no workspace popovers are registered");
    return *popovers;
}

} // namespace

// Replaces any earlier registration. The object must outlive its use here; passing null clears it.
void registerWorkspacePopovers(WorkspacePopovers *popovers)
{
    registeredPopovers() = popovers;
}

PopoverLook workspacePopoverLook(const QWidget &context)
{
    return popovers().look(context);
}

QPoint workspacePopoverPosition(const QWidget &anchor, const QSize &size, int gap)
{
    return popovers().position(anchor, size, gap);
}

} // namespace ambrel

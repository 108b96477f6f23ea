/*
 * Passes panel requests from pages to whichever implementation is registered, through a single
 * shared pointer.
 */
#include "ui/open_workspace_panel.h"

#include <QWidget>

#include <stdexcept>

namespace ambrel {
namespace {

WorkspacePanels *&registeredPanels()
{
    // Made on first use, so registration works while other statics are still being set up.
    static WorkspacePanels *panels = nullptr;
    return panels;
}

QCoro::Task<> noPanels(QWidget *child)
{
    // A child without a parent has no other owner to delete it once opening fails.
    if (child && !child->parent()) delete child;
    throw std::logic_error("no workspace panels are registered");
    // Never reached, but it makes this function a coroutine, so the exception is kept in the task
    // and surfaces when that is awaited.
    co_return;
}

} // namespace

void registerWorkspacePanels(WorkspacePanels *panels)
{
    registeredPanels() = panels;
}

QCoro::Task<> openWorkspacePanel(QWidget *context, QString title, QWidget *child,
                                 JournalController *controller, PanelCloseCheck mayClose)
{
    WorkspacePanels *panels = registeredPanels();
    if (!panels) return noPanels(child);
    return panels->open(context, std::move(title), child, controller, std::move(mayClose));
}

void closeWorkspacePanel(QWidget *content)
{
    if (WorkspacePanels *panels = registeredPanels()) panels->close(content);
}

} // namespace ambrel

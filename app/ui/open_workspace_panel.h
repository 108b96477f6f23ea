#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace ambrel {

class JournalController;

// The panel's close check: answers whether the panel may close; may fail.
using PanelCloseCheck = std::function<QCoro::Task<bool>()>;

// The shell's panels over a window, which every page opens and closes through the two functions
// below. Declared here so pages can use them without the shell; the workspace registers its own.
class WorkspacePanels {
public:
    virtual ~WorkspacePanels() = default;
    virtual QCoro::Task<> open(QWidget *context, QString title, QWidget *child, JournalController *controller,
                               PanelCloseCheck mayClose) = 0;
    virtual void close(QWidget *content) = 0;
};

// Makes `panels` the ones the functions below use (the shell, as the library loads). Not owned.
void registerWorkspacePanels(WorkspacePanels *panels);

// Opens `child` in a workspace panel titled `title` over the window of
// `context`, and completes when the panel closes. Called from inside a panel,
// it pushes `child` as a further page of that panel instead (`controller` and
// `mayClose` unused) and completes when that page is left. Fails (std::logic_error) when
// no panels are registered.
QCoro::Task<> openWorkspacePanel(QWidget *context, QString title, QWidget *child,
                                 JournalController *controller, PanelCloseCheck mayClose = {});

// Closes the workspace panel that shows `content` (after its close check); nothing
// when `content` is in no panel.
void closeWorkspacePanel(QWidget *content);

} // namespace ambrel

#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace ambrel {

class JournalController;

// The panel's close check: answers whether the panel may close; may fail.
using PanelCloseCheck = std::function<QCoro::Task<bool>()>;

// Opens `child` in a workspace panel titled `title` over the window of
// `context`, and completes when the panel closes. Called from inside a panel,
// it pushes `child` as a further page of that panel instead (`controller` and
// `mayClose` unused) and completes when that page is left.
// Declared here so every page can open panels; the workspace implements it.
QCoro::Task<> openWorkspacePanel(QWidget *context, QString title, QWidget *child,
                                 JournalController *controller, PanelCloseCheck mayClose = {});

// Closes the workspace panel that shows `content` (after its close check); nothing
// when `content` is in no panel.
void closeWorkspacePanel(QWidget *content);

} // namespace ambrel

/*
 * Lists two tools as rows and opens the one clicked in the workspace panel. A local table gives
 * each row its icon, texts and builder; a click calls the builder and passes the new page to
 * openTool.
 */
#include "account/data_tools_screen.h"

#include "account/events_screen.h"
#include "analysis/reconciliation_screen.h"
#include "core/controller.h"
#include "core/tasks.h"
#include "ui/glass.h"
#include "ui/list_row.h"
#include "ui/open_workspace_panel.h"

#include <QPointer>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// Opened from a row's click; the list may be gone by the time the page is left.
QCoro::Task<> openTool(QPointer<QWidget> context, QString title, QPointer<QWidget> view,
                       JournalController *controller)
{
    // Tests both pointers when the task runs, and opens nothing if either widget is gone.
    if (context && view) co_await openWorkspacePanel(context, std::move(title), view, controller);
}

} // namespace

DataToolsScreen::DataToolsScreen(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("dataToolsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    using Build = QWidget *(*)(JournalController &);
    // The builders are plain function pointers, so their lambdas cannot capture and get the
    // controller as an argument.
    const struct {
        QString icon;
        QString title;
        QString name;
        Build build;
    } tools[] = {
        {QStringLiteral("checklist"), QStringLiteral("Reconcile history"),
         QStringLiteral("dataToolReconcile"),
         [](JournalController &controller) -> QWidget * { return new ReconciliationScreen(controller); }},
        {QStringLiteral("history"), QStringLiteral("Source events"), QStringLiteral("dataToolEvents"),
         [](JournalController &controller) -> QWidget * {
             return new EventsScreen(controller.session(), controller.journalData(), controller);
         }}};
    for (const auto &tool : tools) {
        auto *row = new ListRow(tool.icon, tool.title);
        row->setObjectName(tool.name);
        // Title and builder are copied because the table ends with the constructor.
        connect(row, &ListRow::clicked, this, [this, title = tool.title, build = tool.build] {
            // The page is built on the click, so opening a tool again starts with a new one.
            startDetached(openTool(this, title, build(controller_), &controller_));
        });
        layout->addWidget(new Glass(row, QMargins(4, 4, 4, 4)));
    }
    layout->addStretch();
}

} // namespace ambrel

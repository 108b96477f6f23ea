#include "test_host.h"

#include "core/service_config.h"
#include "workspace/workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QSaveFile>
#include <QTimer>

namespace ambrel {
namespace {

QString centreOf(const QWidget &widget, const QRect &area)
{
    const QPoint centre = widget.mapToGlobal(area.center());
    return QStringLiteral("%1 %2").arg(centre.x()).arg(centre.y());
}

Workspace *shownWorkspace()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (Workspace *workspace : top->findChildren<Workspace *>())
            if (workspace->isVisible()) return workspace;
    }
    return nullptr;
}

QWidget *shownNamed(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QWidget *widget : top->findChildren<QWidget *>(name))
            if (widget->isVisible()) return widget;
    }
    return nullptr;
}

// The entries a menu offers: no separators, nothing hidden or disabled.
QList<QAction *> entriesOf(const QMenu &menu)
{
    QList<QAction *> entries;
    for (QAction *action : menu.actions())
        if (!action->isSeparator() && action->isVisible() && action->isEnabled()) entries.append(action);
    return entries;
}

// Adds a "menu" line for each shown, named button under `root` with a menu that `take` accepts,
// and "entry" lines for the one whose menu is open.
template <typename Take> void describeMenus(QWidget &root, QStringList &lines, Take take)
{
    for (QMenu *menu : root.findChildren<QMenu *>()) {
        auto *button = qobject_cast<QAbstractButton *>(menu->parentWidget());
        if (!button || !button->isVisible() || button->objectName().isEmpty() || !take(*button)) continue;
        const QList<QAction *> entries = entriesOf(*menu);
        lines << QStringLiteral("menu %1 %2 %3")
                     .arg(button->objectName(), centreOf(*button, button->rect()))
                     .arg(entries.size());
        if (!menu->isVisible()) continue;
        for (qsizetype index = 0; index < entries.size(); ++index)
            lines << QStringLiteral("entry %1 %2 %3")
                         .arg(index)
                         .arg(centreOf(*menu, menu->actionGeometry(entries[index])), entries[index]->text());
    }
}

// One line a fact, read by tests/support/x11/menus_and_pages_steps.sh:
//   windows N                       shown windows (a retired widget shown by mistake would be one)
//   focus NAME                      the object name of the widget with the keyboard focus
//   focusclass CLASS X Y            its class and its centre on the screen
//   signin 0|1                      the sign-in form is shown
//   setup 0|1                       the broker setup wizard is shown
//   enabled commitImport 0|1        the shown import's commit button can be pressed
//   page N 0|1                      the workspace's page, and whether its screen is shown
//   dark 0|1                        the theme in effect
//   at NAME X Y                     the centre, on the screen, of a shown control the steps use
//   menu NAME X Y COUNT             a shown button of the top bar, the status bar or the setup
//                                   wizard with a menu
//   entry I X Y TEXT                an entry of the open menu
QByteArray describe()
{
    QStringList lines;
    int windows = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowType() == Qt::Window) ++windows;
    lines << QStringLiteral("windows %1").arg(windows);
    if (const QWidget *focus = QApplication::focusWidget()) {
        lines << QStringLiteral("focus %1").arg(focus->objectName());
        lines << QStringLiteral("focusclass %1 %2")
                     .arg(QString::fromLatin1(focus->metaObject()->className()),
                          centreOf(*focus, focus->rect()));
    }
    lines << QStringLiteral("signin %1").arg(shownNamed(QStringLiteral("emailField")) ? 1 : 0);
    static const char *const controls[] = {"emailField",        "themeLightButton", "themeDarkButton",
                                           "themeToggleButton", "sidebarPage0",     "sidebarPage1",
                                           "sidebarPage2",      "sidebarPage3",     "sidebarPage4"};
    // The setup wizard's trade-file path and the import panel it opens.
    static const char *const setupControls[] = {
        "tradeFileOptionsHeader", "chooseTradingViewCsv", "csvContent",
        "previewImport",          "commitImport",         "panelClose"};
    // The multi-line fields the keyboard test pastes into.
    static const char *const textAreas[] = {"playbookDescription", "sessionNotes"};
    QList<const char *> names(std::begin(controls), std::end(controls));
    names.append(QList<const char *>(std::begin(setupControls), std::end(setupControls)));
    names.append(QList<const char *>(std::begin(textAreas), std::end(textAreas)));
    for (const char *name : names) {
        if (QWidget *control = shownNamed(QString::fromLatin1(name)))
            lines << QStringLiteral("at %1 %2")
                         .arg(QString::fromLatin1(name), centreOf(*control, control->rect()));
    }
    lines << QStringLiteral("setup %1").arg(shownNamed(QStringLiteral("brokerSetupScreen")) ? 1 : 0);
    if (QWidget *commit = shownNamed(QStringLiteral("commitImport")))
        lines << QStringLiteral("enabled commitImport %1").arg(commit->isEnabled() ? 1 : 0);
    Workspace *workspace = shownWorkspace();
    if (workspace) {
        const QWidget *page = workspace->pageView();
        const bool shown = page && page->isVisible() && !workspace->state().reviewedTrade();
        lines << QStringLiteral("page %1 %2").arg(workspace->state().page()).arg(shown ? 1 : 0);
        const bool dark = workspace->palette().color(QPalette::Window).lightness() < 128;
        lines << QStringLiteral("dark %1").arg(dark ? 1 : 0);
        describeMenus(*workspace, lines, [](const QAbstractButton &button) {
            for (QWidget *up = button.parentWidget(); up; up = up->parentWidget())
                if (up->objectName() == QLatin1String("workspaceTopBar") ||
                    up->objectName() == QLatin1String("pdfStatusBar"))
                    return true;
            return false;
        });
    }
    // The setup wizard's own account menu, on its picker page.
    if (QWidget *setup = shownNamed(QStringLiteral("brokerSetupScreen")))
        describeMenus(*setup, lines, [](const QAbstractButton &) { return true; });
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

} // namespace

bool prepareTestHost()
{
    const int port = qEnvironmentVariableIntValue("AMBREL_TEST_SERVICE_PORT");
    if (port <= 0 || port > 65535) {
        qCritical("AMBREL_TEST_SERVICE_PORT must name the local service's port");
        return false;
    }
    replaceBuiltInServiceUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));

    const QString probe = qEnvironmentVariable("AMBREL_TEST_PROBE");
    if (probe.isEmpty()) return true;
    auto *timer = new QTimer(qApp);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, qApp, [probe] {
        QSaveFile file(probe);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(describe());
        file.commit();
    });
    timer->start();
    return true;
}

} // namespace ambrel

#include "main_window.h"

#include "core/heap_release.h"
#include "core/logging.h"
#include "core/stall_log.h"
#include "platform/plugin_registry.h"

#include <QApplication>

#ifdef AMBREL_TEST_HOST
#include "test_host.h"
#endif

#ifdef Q_OS_MACOS
void installAppDelegate();
#endif

int main(int argc, char *argv[])
{
    ambrel::limitHeapArenas();
    QApplication application(argc, argv);
    ambrel::logEventLoopStalls();
#ifdef AMBREL_TEST_HOST
    // The end-to-end tests' host (tests/support/x11/test_host.h).
    if (!ambrel::prepareTestHost()) return 2;
#endif
    QApplication::setOrganizationName(QStringLiteral("Ambrel"));
    QApplication::setApplicationName(QStringLiteral("Ambrel"));
    // Closing the main window ends the application.
    QApplication::setQuitOnLastWindowClosed(true);
#ifdef Q_OS_MACOS
    installAppDelegate();
#endif

    MainWindow window(ambrel::PluginRegistry::shared());
    window.show();
    // A mark for measuring start-up times from the log.
    qCDebug(ambrel::logController) << "main window shown";
    return QApplication::exec();
}

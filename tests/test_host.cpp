/*
 * Checks the desktop start-up path: platform plugins are put into a registry, the main window is
 * built on that registry, and the window is then driven back through its own plugin. Constructing
 * a MainWindow on the shared registry fills it, so that registry is emptied before every test
 * function. The remaining tests need no main window: they use a local registry or call the static
 * helpers of the file dialogs directly.
 */
#include "main_window.h"
#include "platform/plugin_registry.h"
#include "platform/secure_storage.h"
#include "platform/window_manager.h"
#include "plugins/qt_file_dialogs.h"
#include "register_plugins.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ambrel;

class TestHost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before every test function. The shared registry outlives a test, so
    // channels left by a destroyed MainWindow would otherwise still be there for the next one.
    void init() { PluginRegistry::shared().clear(); }

    void registersTheEightPluginsInOrder()
    {
        QWidget window;
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry, window);
        // The list is compared as a whole, so a changed registration order fails as surely as a
        // missing channel.
        const QStringList expected{"ambrel/audio_player",    "ambrel/file_dialogs",   "ambrel/secure_storage",
                                   "ambrel/app_directories", "ambrel/audio_recorder", "ambrel/screen_info",
                                   "ambrel/url_launcher",    "ambrel/window_manager"};
        QCOMPARE(registry.channels(), expected);
    }

    void missingChannelFailsClearly()
    {
        PluginRegistry registry;
        try {
            // Asking for an absent channel throws instead of handing back a null plugin; QFAIL is
            // reached only when nothing was thrown.
            registry.get<SecureStorage>();
            QFAIL("an unregistered channel was handed out");
        } catch (const MissingPlugin &missing) {
            QCOMPARE(QString::fromUtf8(missing.what()),
                     "No platform plugin is registered for the channel \"ambrel/secure_storage\".");
        }
    }

    void windowIsSetUp()
    {
        MainWindow window(PluginRegistry::shared());
        QCOMPARE(window.windowTitle(), "Ambrel");
        QCOMPARE(window.minimumSize(), QSize(760, 560));
        QCOMPARE(window.size(), QSize(1280, 820));
        QCOMPARE(PluginRegistry::shared().channels().size(), 8);

        // The App starts only after set-up, once the event loop runs.
        QVERIFY(!window.appView()->findChild<QWidget *>("journalApp"));
        window.show();
        QTRY_VERIFY(window.appView()->findChild<QWidget *>("journalApp"));
        QCOMPARE(window.centralWidget()->size(), QSize(1280, 820));

        // A size below the minimum is raised to it: 500 x 400 becomes 760 x 560.
        window.resize(500, 400);
        QCOMPARE(window.size(), QSize(760, 560));
    }

    void windowManagerActsOnTheWindow()
    {
        MainWindow window(PluginRegistry::shared());
        auto &manager = PluginRegistry::shared().get<WindowManager>();
        QCOMPARE(QCoro::waitFor(manager.minimumSize()), QSize(760, 560));
        // waitFor runs the event loop until the task ends, so the size read next is the one set
        // here.
        QCoro::waitFor(manager.setSize(QSize(900, 700)));
        QCOMPARE(QCoro::waitFor(manager.size()), QSize(900, 700));
    }

    void fileTypeGroupsBecomeNameFilters()
    {
        const QStringList filters = QtFileDialogs::nameFilters(
            {{"MT5 History HTML", {"html", "htm"}, {"public.html"}}, {"Order history CSV", {"csv"}, {}}});
        QCOMPARE(filters, QStringList({"MT5 History HTML (*.html *.htm)", "Order history CSV (*.csv)"}));
    }

    // The panels open in the documents folder, or at home without one; never in the start folder.
    void panelsStartInTheUsersFolder()
    {
        QTemporaryDir home;
        const QByteArray previousHome = qgetenv("HOME");
        const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        // canonicalPath resolves symbolic links, so a temporary folder reached through a link
        // still compares equal.
        const QString homeFolder = QDir(home.path()).canonicalPath();
        QCOMPARE(QDir(QtFileDialogs::startFolder()).canonicalPath(), homeFolder);
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
        QCOMPARE(QDir(QtFileDialogs::startFolder()).canonicalPath(),
                 homeFolder + QStringLiteral("/Documents"));
        qputenv("HOME", previousHome);
        // qgetenv gives an empty value for an unset variable too, so both cases end as unset.
        if (previousConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", previousConfig);
    }
};

QTEST_MAIN(TestHost)
#include "test_host.moc"

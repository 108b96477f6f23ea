/*
 * Drives a whole JournalApp against a scripted service and a fake platform, and checks which page
 * it shows and when it refreshes. RootFixture builds the app around a test controller and keeps a
 * plain pointer to that controller, through which the tests sign in and out while the app reacts.
 * Refreshes are counted from the requests the service received. The last test needs none of this:
 * it closes a plain window holding a DesktopEditGuard and looks at the outcome.
 */
#include "core/controller.h"
#include "root/journal_app.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "ui/desktop_frame.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTest>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Two pages are known by object name. Any other gives its class name with the namespace, as in
// "ambrel::SignIn", and no page gives an empty string.
QString pageName(const JournalApp &app)
{
    QWidget *page = app.homePage();
    if (!page) return {};
    if (page->objectName() == "progressPage") return "progress";
    if (page->objectName() == "workspace") return "workspace";
    return QString::fromLatin1(page->metaObject()->className());
}

// Members are destroyed in reverse order, so the app goes first, while the service and platform it
// was built on still exist.
struct RootFixture {
    ServiceFixture service;
    FakePlatform platform = installFakePlatform();
    JournalController *controller = nullptr;
    std::unique_ptr<JournalApp> app;

    RootFixture()
    {
        auto owned = makeTestController(service, *platform.storage);
        // The pointer is taken before ownership moves into the app, and is valid only as long as
        // the app keeps the controller.
        controller = owned.get();
        app = std::make_unique<JournalApp>(std::move(owned));
        app->resize(1000, 700);
    }

    bool signIn(const QString &token, const QString &user)
    {
        service.scriptOnce("POST", "/auth/login", 200, sessionAnswer(token, user));
        // The answers for the loads that follow a sign-in must be scripted before login starts.
        ControllerFixture::scriptRefreshOn(service);
        return test::waitFor(controller->login("ada@example.com", "a long password!", false));
    }

    QCoro::Task<std::optional<QString>> signOut()
    {
        service.scriptOnce("POST", "/auth/logout", 200, "{}");
        return controller->logout();
    }

    // A refresh is recognised by its GET of /trades, so this counts those requests since the
    // service started.
    int refreshes() { return static_cast<int>(service.server().requestsTo("GET", "/trades").size()); }
};

QCoro::Task<bool> answer(bool yes)
{
    co_return yes;
}

QCoro::Task<> countExit(int *exits)
{
    ++*exits;
    co_return;
}

} // namespace

class TestRoot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void homeFollowsTheController()
    {
        RootFixture f;
        QCOMPARE(pageName(*f.app), "progress");
        f.app->show();
        QTRY_COMPARE(pageName(*f.app), "ambrel::SignIn");

        QVERIFY(f.signIn("one", "usr_1"));
        QCOMPARE(pageName(*f.app), "workspace");
        // QPointer turns null when the widget is destroyed, which lets the test see the deletion
        // without touching freed memory.
        QPointer<QWidget> first = f.app->homePage();

        test::waitFor(f.signOut());
        QCOMPARE(pageName(*f.app), "ambrel::SignIn");
        QTRY_VERIFY(!first); // nothing of the first workspace survives the next turn of the loop

        QVERIFY(f.signIn("two", "usr_1"));
        QCOMPARE(pageName(*f.app), "workspace");
        QVERIFY(f.app->homePage() != nullptr);
    }

    void returningToTheForeground()
    {
        RootFixture f;
        f.app->show();
        QTRY_COMPARE(pageName(*f.app), "ambrel::SignIn");
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(50);
        QCOMPARE(f.refreshes(), 0); // signed out: no refresh is sent

        QVERIFY(f.signIn("one", "usr_1"));
        // Signing in may already have loaded the trades, so the return is measured against this
        // count and not against zero.
        const int before = f.refreshes();
        ControllerFixture::scriptRefreshOn(f.service);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(f.refreshes(), before + 1);
        // The extra wait gives a second, unwanted refresh time to arrive before the count is
        // compared again.
        QTest::qWait(100);
        QCOMPARE(f.refreshes(), before + 1);

        // A moment without an active window, as when focus moves to a dialog, is no return.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        // Waiting 100 ms beyond kLeaveSettle lets any timer started by the inactive state run out
        // first.
        QTest::qWait(JournalApp::kLeaveSettle.count() + 100);
        QCOMPARE(f.refreshes(), before + 1);
    }

    void closeGuardKeepsTheWindowOnANo()
    {
        for (const bool yes : {false, true}) {
            QWidget window;
            int exits = 0;
            auto *guard = new DesktopEditGuard([yes] { return answer(yes); },
                                               [&exits] { return countExit(&exits); }, new QWidget, &window);
            window.resize(300, 200);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(guard->isVisible());
            window.close();
            // The guard's question and exit step are coroutines, so the event loop gets time to
            // run before the result is read.
            QTest::qWait(50);
            QCOMPARE(window.isVisible(), !yes);
            QCOMPARE(exits, yes ? 1 : 0);
        }
    }
};

QTEST_MAIN(TestRoot)
#include "test_root.moc"

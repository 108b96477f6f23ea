/*
 * Checks which links openSetupLink() opens and what the user gets when opening fails. An allowed
 * link goes to the launcher and a refused one has no effect; after a failed launch the link is on
 * the clipboard and the window's SnackBar says so. init() installs a fake platform and clears the
 * clipboard before each case, and two cases then register a failing launcher of their own. The
 * last two cases test the SnackBar alone: how it is found from a widget, and how its messages
 * replace each other and expire.
 */
#include "core/service_config.h"
#include "platform/plugin_registry.h"
#include "support/fake_plugins.h"
#include "support/task_helpers.h"
#include "ui/links.h"
#include "ui/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace ambrel;
using namespace ambrel::test;

namespace {

const QString kCopied = QStringLiteral("Link copied. Paste it into your browser.");

// A launcher that answers "nothing opened" only after a while, so the caller can go away meanwhile.
class SlowFailingLauncher : public UrlLauncher {
public:
    // The timer is a local of the coroutine, so it lives on in the frame while the launch is
    // suspended for 20 ms.
    QCoro::Task<bool> launch(QUrl) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(20);
        co_await timer;
        co_return false;
    }
};

// A launcher that fails with an error.
class ThrowingLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl) override
    {
        // The co_return below is never reached, but it makes this function a coroutine. The
        // exception is therefore kept in the task and comes out when the task is awaited, not at
        // the call.
        throw std::runtime_error("no browser");
        co_return true;
    }
};

QString siteHost()
{
    return QUrl(builtInSiteUrl()).host();
}

} // namespace

class TestLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row as well, so the number of launched links can be compared with
    // exactly 0 or 1.
    void init()
    {
        platform_ = installFakePlatform();
        QGuiApplication::clipboard()->clear();
    }

    void allowedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        const QString site = siteHost();
        QTest::newRow("site page") << "https://" + site + "/forgot-password?return_to=app" << true;
        QTest::newRow("site with fragment") << "https://" + site + "/getting-started#metatrader5" << true;
        // The host alone is compared, and without regard to case, so this row and the next one
        // open.
        QTest::newRow("port plays no part") << "https://" + site + ":8443/data-policy" << true;
        QTest::newRow("host case") << "https://" + site.toUpper() + "/data-policy" << true;
        QTest::newRow("exchange portal") << "https://" + builtInExchangePortalHost() + "/access/api" << true;
        QTest::newRow("exchange docs") << "https://" + builtInExchangeDocsHost() + "/" << true;
        QTest::newRow("charting site") << "https://" + builtInChartingSiteHost() + "/" << true;
        QTest::newRow("terminal vendor")
            << "https://" + builtInTerminalVendorHost() + "/en/terminal-help" << true;
        // From here on the links are refused. The scheme has to be https and the host has to match
        // as a whole, so neither a subdomain nor a longer name that merely starts with the site's
        // host will do.
        QTest::newRow("plain http") << "http://" + site + "/data-policy" << false;
        QTest::newRow("subdomain") << "https://www." + site + "/data-policy" << false;
        QTest::newRow("lookalike suffix") << "https://" + site + ".example.com/" << false;
        // Everything before the @ is user information, so the host of this link is example.com
        // although the text begins like a site link.
        QTest::newRow("user part naming the host") << "https://" + site + "@example.com/" << false;
        QTest::newRow("other host") << "https://example.com/" << false;
        QTest::newRow("not a link") << "forgot password" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }

    void allowedLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QWidget window;
        new SnackBar(&window);
        ambrel::test::waitFor(openSetupLink(&window, link));
        QCOMPARE(platform_.launcher->launched.size(), opened ? 1 : 0);
        if (opened) QCOMPARE(platform_.launcher->launched.front(), QUrl(link));
        // Nothing is copied or said, whether the link opened or was ignored.
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        QVERIFY(SnackBar::of(&window)->message().isEmpty());
    }

    void failedLaunchCopiesAndSays()
    {
        // The fake still records the link but answers that nothing opened, hence one launch as
        // well as the copy.
        platform_.launcher->opens = false;
        QWidget window;
        window.resize(800, 600);
        auto *bar = new SnackBar(&window);
        auto *button = new QPushButton(QStringLiteral("Open"), &window);
        const QString link = "https://" + siteHost() + "/data-policy";
        // Starts from a button, so the bar has to be found through the window that holds it.
        ambrel::test::waitFor(openSetupLink(button, link));
        QCOMPARE(platform_.launcher->launched.size(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(bar->message(), kCopied);
        QVERIFY(bar->isShowing());
    }

    void launchErrorCountsAsFailure()
    {
        PluginRegistry::shared().add(std::make_unique<ThrowingLauncher>());
        QWidget window;
        auto *bar = new SnackBar(&window);
        const QString link = "https://" + builtInChartingSiteHost() + "/chart";
        ambrel::test::waitFor(openSetupLink(&window, link));
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(bar->message(), kCopied);
    }

    void goneCallerOnlyCopies()
    {
        PluginRegistry::shared().add(std::make_unique<SlowFailingLauncher>());
        QWidget window;
        auto *bar = new SnackBar(&window);
        auto *caller = new QWidget(&window);
        const QString link = "https://" + siteHost() + "/getting-started";
        auto task = openSetupLink(caller, link);
        // The launch is still waiting on its timer here, so the caller disappears in the middle of
        // the task. The link is still copied, but the bar stays empty although the window and the
        // bar are alive.
        delete caller;
        ambrel::test::waitFor(std::move(task));
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QVERIFY(bar->message().isEmpty());
    }

    void snackBarFromADialog()
    {
        QWidget window;
        auto *bar = new SnackBar(&window);
        QDialog dialog(&window);
        auto *inside = new QPushButton(&dialog);
        // A dialog is a window of its own, so the search has to go on to its parent window.
        // Without a bar, or without a widget, the answer is null.
        QCOMPARE(SnackBar::of(inside), bar);
        QWidget lone;
        QCOMPARE(SnackBar::of(&lone), nullptr);
        QCOMPARE(SnackBar::of(nullptr), nullptr);
    }

    void snackBarShowsOneMessageForAWhile()
    {
        QWidget window;
        window.resize(900, 600);
        auto *bar = new SnackBar(&window);
        window.show();
        int pressed = 0;
        bar->showMessage("First", std::nullopt, std::chrono::milliseconds(5000));
        // Replaces "First" well within its 5000 ms: the newer message takes over at once and is
        // not queued.
        bar->showMessage("Saved", SnackBarAction{"Undo", [&pressed] { ++pressed; }},
                         std::chrono::milliseconds(50));
        QCOMPARE(bar->message(), "Saved");
        // The bar belongs in the lower half: in a window 600 high its top lies below 300 and its
        // bottom above 600.
        QVERIFY(bar->geometry().bottom() < window.height());
        QVERIFY(bar->geometry().top() > window.height() / 2);
        auto *action = bar->findChild<QPushButton *>("snackBarAction");
        QCOMPARE(action->text(), "Undo");
        // A click runs the callback once and closes the bar without waiting for the time to run
        // out.
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(pressed, 1);
        QVERIFY(!bar->isShowing());

        bar->showMessage("Gone soon", std::nullopt, std::chrono::milliseconds(30));
        // The button of the previous message must not linger on one without an action.
        // isVisibleTo() asks about the button relative to the bar, whether or not the bar itself
        // is on screen.
        QVERIFY(!bar->findChild<QPushButton *>("snackBarAction")->isVisibleTo(bar));
        QTRY_VERIFY(!bar->isShowing());
        QVERIFY(bar->message().isEmpty());
    }

private:
    FakePlatform platform_;
};

QTEST_MAIN(TestLinks)
#include "test_links.moc"

// The top bar's notification bell and its list, against the in-process service with a signed-in user.
#include "account/news_article.h"
#include "account/notification_bell.h"
#include "accounts/auth.h"
#include "connections/mt5_auto_panel.h"
#include "core/controller.h"
#include "core/json.h"
#include "notices/news.h"
#include "notices/notifications.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/menu_popover.h"
#include "ui/theme.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Used both to create the user and to sign in, so the two always match.
const std::string kPassword = "a bell password that is long";

// Turns one literal into the object that the service stores. The text must be a JSON object;
// malformed text makes the parser throw, so a typo ends the test here and not in a later check.
boost::json::object item(const QByteArray &json)
{
    return boost::json::parse(json.toStdString()).as_object();
}

// One of every kind the bell acts on, in the service's order (oldest first).
const char *const kItems[] = {
    R"({"id":"news-1","kind":"news","article_id":"demo/eurusd","title":"EUR/USD","body":"The pair holds."})",
    R"({"id":"news-2","kind":"news","title":"News without a story","body":"Only text."})",
    R"({"id":"sync-4","kind":"sync","broker":"MT4","title":"MT4 paused","body":"Resume it."})",
    R"({"id":"sync-5","kind":"sync","broker":"MT5","title":"MT5 quiet","body":"Check it."})",
    R"({"id":"sync-low","kind":"sync","broker":"mt5","title":"Lower case","body":"Text."})",
    R"({"id":"sync-none","kind":"sync","title":"No broker","body":"Text."})",
    R"({"id":"update-1","kind":"update","title":"New in Ambrel","body":"A long note."})",
    R"({"id":"plain-1","title":"No kind","body":"Text."})",
};

// The bell of a signed-in user in a window of its own.
class BellFixture {
public:
    // Puts the user and the story in the service's store before anything signs in, then builds the
    // bell over a window that is not shown yet. Nothing here talks to the controller's login;
    // signIn() does that and shows the window.
    BellFixture()
    {
        user_ =
            service::createUser(f.service().store(), "bell@example.test", "Bell", "member", kPassword, 1000);
        service::NewsStory story;
        // Must equal the article_id of "news-1" in kItems, since tapping that item is expected to
        // load this story.
        story.id = "demo/eurusd";
        story.title = "EUR/USD holds near 1.08";
        story.detectedAt = "2024-03-05T12:00:00Z";
        service::putNewsStory(f.service().store(), story);
        window.resize(760, 560); // inside the offscreen screen, so the popover is too
        bell = new NotificationBell(f.controller(), &window);
        bell->move(20, 10);
    }

    // Signs in first and shows the window after, returning false at once if the login fails. It
    // waits for the window to be exposed because the tests send real mouse clicks to widgets
    // inside it.
    bool signIn()
    {
        if (!test::waitFor(
                f.controller().login("bell@example.test", QString::fromStdString(kPassword), false)))
            return false;
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // Adds the item on the service side for the signed-in user and asks the controller for
    // nothing. A caller that needs the item loaded must refresh, as addAll() does, or wait for it
    // to arrive by itself, as dotFollowsTheLiveStream() does.
    void add(const QByteArray &json)
    {
        service::addNotification(f.service().store(), f.service().server().notifications(), user_.id,
                                 item(json));
    }

    // `count` update notifications "n0", "n1", … in that order, loaded.
    void addUpdates(int count)
    {
        // Numbered ids let a test see where a batch begins and ends: with a count of 250 they run
        // from "n0" to "n249".
        for (int i = 0; i < count; ++i)
            add(QStringLiteral(R"({"id":"n%1","kind":"update","title":"Item %1","body":"b"})")
                    .arg(i)
                    .toUtf8());
        test::waitFor(f.controller().refreshNotifications());
    }

    // Stores the items in array order and refreshes once at the end, so the inbox is loaded when
    // this returns and the dot can be checked without a retry.
    void addAll()
    {
        for (const char *json : kItems)
            add(json);
        test::waitFor(f.controller().refreshNotifications());
    }

    NotificationBellState &state() { return *bell->state(); }
    MenuPopover &popover() { return *state().popover(); }

    // Clicks the bell as a user would, so the popover must be closed beforehand. A failed check in
    // this helper is recorded but returns only from the helper, and the calling test runs on.
    void open()
    {
        QTest::mouseClick(state().button(), Qt::LeftButton);
        QTRY_VERIFY(popover().isOpen());
    }

    // Looked up at every call and not kept, because opening a story and going back gives a new
    // list. The result can be null while a story takes the list's place.
    NotificationsPanel *list() { return popover().findChild<NotificationsPanel *>(); }

    // Taps the item's tile, scrolled into view first as the trader would.
    void tap(const QString &id)
    {
        QWidget *shown = tile(id);
        // Leaves this helper when no such tile exists, so the null pointer never reaches the
        // scroll area or the click.
        QVERIFY(shown);
        popover().findChild<QScrollArea *>("popoverScroll")->ensureWidgetVisible(shown);
        QTest::mouseClick(shown, Qt::LeftButton);
    }

    // Finds a tile by its "notificationId" property. Tiles hidden within the popover are skipped,
    // so a match is one the popover would show; null means there is none, which lets callers retry
    // until it appears.
    QWidget *tile(const QString &id)
    {
        for (QWidget *tile : popover().findChildren<QWidget *>("notificationTile")) {
            if (tile->isVisibleTo(&popover()) && tile->property("notificationId").toString() == id)
                return tile;
        }
        return nullptr;
    }

    QString title() const { return bell->state()->popover()->findChild<QLabel *>("popoverTitle")->text(); }

    // Counts the mark requests that reached the service, whatever it answered: a batch refused
    // with a scripted error counts too.
    std::size_t marks() { return f.service().server().requestsTo("POST", "/notifications/read").size(); }
    // A running total that already includes the loads made during set-up, so tests take its value
    // before an action and look for growth.
    std::size_t listLoads() { return f.service().server().requestsTo("GET", "/notifications").size(); }

    // A roomy deadline: under a loaded machine or a sanitizer the marks and the stream take longer.
    ControllerFixture f{std::chrono::seconds(60), std::chrono::seconds(10)};
    // Declared after the fixture and so destroyed before it. The window is the bell's parent and
    // deletes it, which means the bell goes while its controller still exists; swapping the two
    // members would reverse that.
    QWidget window;
    NotificationBell *bell;

private:
    // Kept for its id, which add() needs to address each notification.
    service::User user_;
};

// Reads the keys of one mark request, in the order sent; index 0 is the first request that
// arrived. Access past the end throws, so wait for marks() to reach index + 1 before calling this.
QStringList keysSent(ControllerFixture &f, std::size_t index)
{
    const auto sent = f.service().server().requestsTo("POST", "/notifications/read");
    const boost::json::value body = boost::json::parse(sent.at(index).body);
    QStringList keys;
    for (const boost::json::value &key : body.at("keys").as_array())
        keys.append(toQString(key.as_string()));
    return keys;
}

// Closed panels can still be children of the window, so being found is not enough: the first one
// that is not closed is returned, or null if there is none.
WorkspacePanel *shownPanel(QWidget &window)
{
    for (WorkspacePanel *panel : window.findChildren<WorkspacePanel *>()) {
        if (!panel->isClosed()) return panel;
    }
    return nullptr;
}

} // namespace

// Each test builds its own BellFixture, so read marks and scripted answers from one do not reach
// the next. Retrying checks are used where a request or the stream must finish first; plain checks
// state what must already hold when the previous call returns.
class TestNotificationBell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { applyJournalTheme(Brightness::light); }
    // Qt Test runs this after every test function and every data row, by which time the local
    // fixture has been destroyed.
    void cleanup() { finishPendingWork(); }

    void emptyList()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        QVERIFY(!b.state().dotShown());
        QCOMPARE(b.state().button()->toolTip(), QStringLiteral("Notifications"));
        b.open();
        QCOMPARE(b.title(), QStringLiteral("Notifications"));
        QVERIFY(visibleTexts(b.popover()).contains(QStringLiteral("You\u2019re all caught up.")));
        QPushButton *markAll = findByText<QPushButton>(b.popover(), "Mark all read");
        // With nothing to mark the button is there but disabled.
        QVERIFY(markAll && !markAll->isEnabled());
        QCOMPARE(b.popover().width(), 380);
        QCOMPARE(b.popover().findChild<QAbstractButton *>("popoverClose")->toolTip(),
                 QStringLiteral("Close notifications"));
        // The list is the popover's first page, so it offers no way back; the tap test checks that
        // the button appears with a story.
        QVERIFY(!b.popover().findChild<QAbstractButton *>("popoverBack")->isVisibleTo(&b.popover()));
    }

    void tileShowsTheItem()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        QVERIFY(b.state().dotShown());
        b.open();
        QVERIFY(!visibleTexts(b.popover()).contains(QStringLiteral("You\u2019re all caught up.")));
        // All eight items get a tile at once here; only a much longer inbox holds some back, as
        // longInboxBuildsTheRowsItShows() checks. The cast gives both sides of the comparison the
        // same type.
        QCOMPARE(b.popover().findChildren<QWidget *>("notificationTile").size(),
                 qsizetype(std::size(kItems)));
        QWidget *tile = b.tile("update-1");
        QVERIFY(tile);
        auto *title = tile->findChild<QLabel *>("notificationTitle");
        QCOMPARE(title->text(), QStringLiteral("New in Ambrel"));
        // Bold stands for unread. Once an item is marked read its title drops to medium, which
        // expandingOneFoldsTheOther() checks.
        QCOMPARE(title->font().weight(), QFont::Bold);
        QCOMPARE(tile->findChild<QLabel *>("notificationBody")->text(), QStringLiteral("A long note."));
    }

    // The outcome column picks the branch in tap(): "story" opens the article inside the popover,
    // "MT4" and "MT5" close the popover and open a connections panel, and "expand" unfolds the
    // tile in place.
    void tap_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("news with a story") << "news-1"
                                           << "story";
        QTest::newRow("news without a story") << "news-2"
                                              << "expand";
        QTest::newRow("MT4 sync") << "sync-4"
                                  << "MT4";
        QTest::newRow("MT5 sync") << "sync-5"
                                  << "MT5";
        // The broker is matched with its case: "mt5" is not "MT5", so this item unfolds like one
        // with no broker at all.
        QTest::newRow("sync in lower case") << "sync-low"
                                            << "expand";
        QTest::newRow("sync without a broker") << "sync-none"
                                               << "expand";
        QTest::newRow("update") << "update-1"
                                << "expand";
        QTest::newRow("any other kind") << "plain-1"
                                        << "expand";
    }

    void tap()
    {
        QFETCH(QString, id);
        QFETCH(QString, outcome);
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        b.tap(id);
        // The request must have arrived before keysSent() may read it, since index 0 does not
        // exist until then.
        QTRY_COMPARE(b.marks(), 1u);
        QCOMPARE(keysSent(b.f, 0), QStringList{id});
        QTRY_VERIFY_WITH_TIMEOUT(b.f.controller().inbox().readKeys().contains(id), 10000);
        // The list may already have given way to the story, in which case there is no error to
        // look at.
        QVERIFY(!b.list() || !b.list()->state()->error());

        if (outcome == "story") {
            QTRY_COMPARE(b.state().storyId().value_or(QString()), QStringLiteral("demo/eurusd"));
            QCOMPARE(b.title(), QStringLiteral("Market news"));
            auto *back = b.popover().findChild<QAbstractButton *>("popoverBack");
            QVERIFY(back->isVisibleTo(&b.popover()));
            QCOMPARE(back->toolTip(), QStringLiteral("Back to notifications"));
            auto *preview = b.popover().findChild<NewsStoryPreview *>();
            QVERIFY(preview && preview->articleId() == QStringLiteral("demo/eurusd"));
            QTRY_COMPARE(preview->state()->story(), NewsStoryPreviewState::Story::Loaded);
            QTRY_VERIFY(visibleTexts(b.popover()).contains(QStringLiteral("EUR/USD holds near 1.08")));
            // The slash in "demo/eurusd" travels as %2F, keeping the id in one path segment, and
            // the story is asked for without the user's Authorization header even though someone
            // is signed in.
            QVERIFY(!b.f.service()
                         .server()
                         .requestsTo("GET", "/news/demo%2Feurusd")
                         .front()
                         .header("Authorization"));

            // Back to a new list, which asks for the notifications again.
            const std::size_t loads = b.listLoads();
            QTest::mouseClick(back, Qt::LeftButton);
            QCOMPARE(b.title(), QStringLiteral("Notifications"));
            QVERIFY(!b.state().storyId());
            QTRY_VERIFY(b.listLoads() > loads);
            QTRY_VERIFY(b.tile(id));
            // The expansion belongs to the list's own state, so a new list starts with every tile
            // folded.
            QVERIFY(!b.list()->state()->expandedId());
        } else if (outcome == "MT4" || outcome == "MT5") {
            QTRY_VERIFY(!b.popover().isOpen());
            WorkspacePanel *panel = nullptr;
            // The assignment sits inside the retried expression, so each attempt searches again
            // and the panel that ends the wait is the one checked below.
            QTRY_VERIFY((panel = shownPanel(b.window)));
            QCOMPARE(panel->topTitle(), outcome + QStringLiteral(" connections"));
            auto *sync = qobject_cast<Mt5AutoPanel *>(panel->topPage());
            QVERIFY(sync);
            QCOMPARE(sync->usesMt4(), outcome == "MT4");
            QVERIFY(!sync->inGuide());
        } else {
            QTRY_COMPARE(b.list()->state()->expandedId().value_or(QString()), id);
            QVERIFY(b.popover().isOpen());
            QVERIFY(!b.state().storyId());
            // The same tile again folds it, and still marks it read.
            b.tap(id);
            // The item is already read, yet the second tap sends another mark request, which makes
            // two in total.
            QTRY_COMPARE(b.marks(), 2u);
            QTRY_VERIFY(!b.list()->state()->expandedId());
        }
    }

    void expandingOneFoldsTheOther()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        b.tap("update-1");
        QTRY_COMPARE(b.list()->state()->expandedId().value_or(QString()), QStringLiteral("update-1"));
        // Tiles ignore taps while an action runs, so without this wait the second tap could be
        // lost.
        QTRY_VERIFY(!b.list()->state()->busy());
        b.tap("plain-1");
        QTRY_COMPARE(b.list()->state()->expandedId().value_or(QString()), QStringLiteral("plain-1"));
        QTRY_COMPARE(b.tile("update-1")->findChild<QLabel *>("notificationTitle")->font().weight(),
                     QFont::Medium);
    }

    // One row for each thing a successful tap can lead to: a story, a panel and an unfolded tile.
    void failedMarkDoesNothingElse_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("story") << "news-1";
        QTest::newRow("panel") << "sync-4";
        QTest::newRow("expansion") << "update-1";
    }

    // The mark comes before the action, and a failed mark cancels the action. The scripted 500
    // answers one request only, and its "detail" text is what the list shows as the error.
    void failedMarkDoesNothingElse()
    {
        QFETCH(QString, id);
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        b.f.service().scriptOnce("POST", "/notifications/read", 500,
                                 R"({"detail":"The read marks are not saved."})");
        b.tap(id);
        QTRY_COMPARE(b.list()->state()->error().value_or(QString()),
                     QStringLiteral("The read marks are not saved."));
        QTRY_VERIFY(visibleTexts(b.popover()).contains(QStringLiteral("The read marks are not saved.")));
        QVERIFY(!b.f.controller().inbox().readKeys().contains(id));
        QVERIFY(b.popover().isOpen());
        QVERIFY(!b.state().storyId());
        QVERIFY(!b.list()->state()->expandedId());
        // An absence cannot be retried for, so this gives a panel opened by mistake time to appear
        // before the check.
        QTest::qWait(50);
        QVERIFY(!shownPanel(b.window));
        QVERIFY(b.state().dotShown());
    }

    void snapshotSentBeforeAMarkKeepsTheMark()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        // A snapshot read on the service before the mark below reached it.
        service::Fault stale;
        // The delay holds the old answer back long enough for the mark to be sent and confirmed in
        // between. The answer knows only "old" as read; the inbox must end with "old" and
        // "update-1", so a snapshot adds to a newer local mark and does not erase it.
        stale.delay = 400ms;
        stale.status = 200;
        stale.body =
            R"({"items":[{"id":"update-1","kind":"update","title":"T","body":"b"}],"read_keys":["old"]})";
        b.f.service().server().scriptOnce("GET", "/notifications", stale);
        const std::size_t loads = b.listLoads();
        auto refresh = b.f.controller().refreshNotifications();
        // Makes sure the list request is on the service before the mark is sent. Otherwise the
        // mark could go first and the order under test would not occur.
        QTRY_VERIFY(b.listLoads() > loads);
        test::waitFor(b.f.controller().markNotificationsRead({"update-1"}));
        QVERIFY(b.f.controller().inbox().readKeys().contains("update-1"));
        test::waitFor(std::move(refresh));
        QCOMPARE(b.f.controller().inbox().readKeys(), QSet<QString>({"old", "update-1"}));
    }

    void tapsWaitForTheRunningAction()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        service::Fault slow;
        // Only the delay is set, so the service still handles the mark itself, just later; that
        // leaves time to tap a second tile while the first action runs.
        slow.delay = 300ms;
        b.f.service().server().scriptOnce("POST", "/notifications/read", slow);
        b.tap("update-1");
        QTRY_VERIFY(b.list()->state()->busy());
        QVERIFY(b.popover().findChild<QProgressBar *>());
        QVERIFY(!b.tile("plain-1")->isEnabled());
        // The tile is disabled, so this click must do nothing: the count stays at one mark and
        // "update-1" remains the expanded item.
        b.tap("plain-1");
        QTRY_VERIFY(!b.list()->state()->busy());
        QCOMPARE(b.marks(), 1u);
        QCOMPARE(b.list()->state()->expandedId().value_or(QString()), QStringLiteral("update-1"));
    }

    void markAllReadSendsEveryId()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addUpdates(250);
        QCOMPARE(b.f.controller().notificationItems().size(), 250u);
        b.open();
        QTest::mouseClick(findByText<QPushButton>(b.popover(), "Mark all read"), Qt::LeftButton);
        // Ids go out in batches of at most 100, so 250 make three requests of 100, 100 and 50. The
        // first begins with "n0" and the last ends with "n249", which shows that the order is kept
        // and neither end is cut off.
        QTRY_COMPARE(b.marks(), 3u);
        QCOMPARE(keysSent(b.f, 0).size(), 100);
        QCOMPARE(keysSent(b.f, 1).size(), 100);
        QCOMPARE(keysSent(b.f, 2).size(), 50);
        QCOMPARE(keysSent(b.f, 0).front(), QStringLiteral("n0"));
        QCOMPARE(keysSent(b.f, 2).back(), QStringLiteral("n249"));
        QTRY_COMPARE(b.f.controller().inbox().readKeys().size(), 250);
        QTRY_VERIFY(!b.state().dotShown());

        // The service holds them all, so the next snapshot turns none unread again.
        test::waitFor(b.f.controller().refreshNotifications());
        QCOMPARE(b.f.controller().inbox().readKeys().size(), 250);
        QVERIFY(!b.state().dotShown());
    }

    // A long inbox opens with the tiles of its first rows only; scrolling to the end builds the
    // next ones, in order, and a tile built late acts as any other.
    void longInboxBuildsTheRowsItShows()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addUpdates(250);
        b.open();
        const auto tiles = [&b] { return b.popover().findChildren<QWidget *>("notificationTile").size(); };
        QTRY_VERIFY(tiles() > 0);
        // The bound only has to be well under 250; the exact number of first rows is left open and
        // compared with the list's own builtRows() instead.
        QVERIFY2(tiles() < 100, qPrintable(QString::number(tiles())));
        QCOMPARE(std::size_t(tiles()), b.list()->state()->builtRows());

        auto *scroll = b.popover().findChild<QScrollArea *>("popoverScroll");
        QVERIFY(scroll);
        // Building more rows makes the content taller, so each turn jumps to the new maximum and
        // lets the event loop run. The limit of 40 turns ends the loop with a failed check below
        // if rows stop being built.
        for (int turn = 0; turn < 40 && tiles() < 250; ++turn) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QTest::qWait(1);
        }
        QTRY_COMPARE(tiles(), 250);
        QVERIFY(b.tile("n249"));
        QVERIFY(b.tile("n0"));
        b.tap("n249");
        QTRY_COMPARE(b.marks(), 1u);
        QCOMPARE(keysSent(b.f, 0), QStringList{QStringLiteral("n249")});
    }

    void markAllReadStopsAtAFailedBatch()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addUpdates(150);
        b.open();
        // Scripted answers are used up in order. The empty fault lets the first batch, "n0" to
        // "n99", through to the service, so that the 503 meets the second batch, "n100" to "n149".
        b.f.service().server().scriptOnce("POST", "/notifications/read", service::Fault{});
        b.f.service().scriptOnce("POST", "/notifications/read", 503, R"({"detail":"Try later."})");
        QTest::mouseClick(findByText<QPushButton>(b.popover(), "Mark all read"), Qt::LeftButton);
        QTRY_COMPARE(b.list()->state()->error().value_or(QString()), QStringLiteral("Try later."));
        QCOMPARE(b.marks(), 2u);
        // Only the batch the service took is read here, as it is there.
        QCOMPARE(b.f.controller().inbox().readKeys().size(), 100);
        QVERIFY(b.f.controller().inbox().readKeys().contains("n99") &&
                !b.f.controller().inbox().readKeys().contains("n100"));
        // Loads the service's own view to confirm that it agrees: 100 read, and the 50 left over
        // keep the dot on.
        test::waitFor(b.f.controller().refreshNotifications());
        QCOMPARE(b.f.controller().inbox().readKeys().size(), 100);
        QVERIFY(b.state().dotShown());
    }

    void dotFollowsTheLiveStream()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        QVERIFY(!b.state().dotShown());
        // No refresh follows, so the dot can only come on because the item reached the controller
        // by itself.
        b.add(R"({"id":"live-1","kind":"update","title":"From the owner","body":"Hello"})");
        QTRY_VERIFY(b.state().dotShown());
        b.open();
        QTRY_VERIFY(b.tile("live-1"));
        // A broadcast that arrives while the list is open shows up in it.
        b.add(R"({"id":"live-2","kind":"news","title":"Second","body":"More"})");
        QTRY_VERIFY(b.tile("live-2"));
        // Both items came over the stream after sign-in, and marking all must cover them for the
        // dot to go out.
        QTest::mouseClick(findByText<QPushButton>(b.popover(), "Mark all read"), Qt::LeftButton);
        QTRY_VERIFY(!b.state().dotShown());
    }

    void toggleAndReopenOnTheList()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        b.tap("news-1");
        QTRY_VERIFY(b.state().storyId());
        // Closes the popover while the story is showing, so that reopening can be seen to start at
        // the list and not where the user left off.
        b.state().toggle();
        QVERIFY(!b.popover().isOpen());
        // Taken while the popover is closed, so the growth checked below comes from opening it
        // again.
        const std::size_t loads = b.listLoads();
        b.state().toggle();
        QVERIFY(b.popover().isOpen());
        QVERIFY(!b.state().storyId());
        QCOMPARE(b.title(), QStringLiteral("Notifications"));
        QTRY_VERIFY(b.listLoads() > loads);
        QTest::mouseClick(b.popover().findChild<QAbstractButton *>("popoverClose"), Qt::LeftButton);
        QVERIFY(!b.popover().isOpen());
    }

    // The items are still unread at logout, so the dot must go out because the user is gone and
    // not because anything was marked.
    void popoverClosesAtSignOut()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        test::waitFor(b.f.controller().logout());
        QTRY_VERIFY(!b.popover().isOpen());
        QVERIFY(!b.state().dotShown());
    }

    void popoverClosesWhenTheSignInEnds()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.addAll();
        b.open();
        // A 401 to an ordinary mark request ends the session: the user is cleared without a logout
        // call, and the popover has to follow.
        b.f.service().scriptOnce("POST", "/notifications/read", 401, "{}");
        b.tap("update-1");
        QTRY_VERIFY(!b.f.controller().session().user());
        QTRY_VERIFY(!b.popover().isOpen());
    }

    void movesToAnotherController()
    {
        BellFixture b;
        QVERIFY(b.signIn());
        b.open();
        // Shares the service and storage with the first controller but has no session, so the open
        // popover has nothing to show after the switch and must be closed as soon as
        // setController() returns.
        const auto other = makeTestController(b.f.service(), b.f.storage()); // nobody signed in there
        b.bell->setController(*other);
        QVERIFY(!b.popover().isOpen());
        QCOMPARE(b.bell->controller(), other.get());
        // The second controller is a local declared after the fixture and is destroyed first.
        // Moving the bell back keeps it from pointing at a controller that no longer exists while
        // the window is torn down.
        b.bell->setController(b.f.controller());
    }
};

// Supplies main() with an application object and runs the private slots. The test class is
// declared in a source file, so its moc output has to be included below it.
QTEST_MAIN(TestNotificationBell)
#include "test_notification_bell.moc"

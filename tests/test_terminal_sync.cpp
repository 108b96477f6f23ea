// The automatic terminal sync panel and its chart-capture block, against the in-process service.
#include "accounts/auth.h"
#include "connections/broker_guide_picture.h"
#include "connections/metatrader5_screen.h"
#include "connections/mt5_auto_panel.h"
#include "connections/mt5_capture_controls.h"
#include "connections/pdf_connections.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/mt5_runner.h"
#include "core/session_request.h"
#include "core/tasks.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/palette.h"
#include "ui/theme.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// With an hour between ticks the reload timer stays out of a test's way. The loads are then the
// one the panel starts itself, those that actions cause and those the test asks for, so single-use
// answers and request counts stay predictable.
const Mt5AutoTiming kNoTicks{std::chrono::hours(1)};
// Shared by seedDemo(), which creates the user with it, and signInDemo(), which logs in with it;
// the two must agree.
const std::string kPassword = "a demo password that is long";
// Owner of the profiles that tests save before a plain signIn(). Tests built on seedDemo() must
// save under the id of the user they created instead.
const QString kUser = QStringLiteral("usr_1");

// Needs a JSON array whose elements are objects. The result keeps the order of the text, which
// matters because equal ranks are settled by position.
std::vector<BridgeRow> rowsOf(const QByteArray &text)
{
    const boost::json::value parsed = boost::json::parse(text.toStdString());
    std::vector<BridgeRow> rows;
    for (const boost::json::value &row : parsed.as_array())
        rows.push_back(row.as_object());
    return rows;
}

// Ids are compared as text, so a row that carries 5 and one that carries "5" look the same to the
// checks.
QStringList idsOf(const std::vector<BridgeRow> &rows)
{
    QStringList ids;
    for (const BridgeRow &row : rows)
        ids.append(bridgeId(row));
    return ids;
}

// Returns null while no such card exists, which lets QTRY_VERIFY poll it until a load has built
// the card. It asks isHidden() rather than isVisible() because most panels here are never put on
// screen: a child of an unshown panel is not visible, yet it is not hidden either.
QWidget *cardOf(QWidget &panel, const QString &id)
{
    for (QWidget *card : panel.findChildren<QWidget *>(QStringLiteral("bridgeCard"))) {
        if (card->property("bridgeId").toString() == id && !card->isHidden()) return card;
    }
    return nullptr;
}

// Lists the ids in the order findChildren() meets the cards, so a comparison checks the order as
// well as the set.
QStringList shownCards(QWidget &panel)
{
    QStringList ids;
    for (QWidget *card : panel.findChildren<QWidget *>(QStringLiteral("bridgeCard"))) {
        if (!card->isHidden()) ids.append(card->property("bridgeId").toString());
    }
    return ids;
}

// Leaves out buttons that are themselves hidden, so an expected list names exactly what the card
// offers, in order. The card must not be null.
QStringList actionsOf(QWidget *card)
{
    QStringList texts;
    for (QPushButton *button : card->findChildren<QPushButton *>()) {
        if (!button->isHidden()) texts.append(button->text());
    }
    return texts;
}

// A match can still be a hidden button, so a test that asks whether an action is offered has to
// check both for null and for isHidden().
QPushButton *actionOf(QWidget *card, const QString &text)
{
    return findByText<QPushButton>(*card, text);
}

// Gives an empty string both when the label is missing and when it is hidden, so a test can expect
// "" for "nothing is said here". isVisibleTo() looks only at the widgets between the label and the
// card, so the card itself need not be on screen.
QString capture(QWidget *card, const char *name)
{
    auto *label = card->findChild<QLabel *>(QLatin1String(name));
    return label && label->isVisibleTo(card) ? label->text() : QString();
}

// The demo user with the demo journal and its terminal connections, signed in.
struct Demo {
    // Profiles for a demo sign-in are saved under this user's id, which the service assigned.
    service::User user;
    QStringList mt5; // connection ids in the service's order: connected, paused, revoked
    QStringList mt4; // needs_review, expired
};

// The ORDER BY gives the positions in Demo their meaning: index 0 of "mt5" is the connected one
// only as long as the seed inserts the connections in that order. The store stays locked until the
// function returns.
QStringList bridgeIds(service::Store &store, const std::string &userId, const char *family)
{
    auto db = store.lock();
    auto rows = db.prepare("SELECT id FROM terminal_bridges WHERE user_id = ? AND family = ? ORDER BY id");
    rows.bindAll(userId, family);
    QStringList ids;
    while (rows.step())
        ids.append(QString::number(rows.int64(0)));
    return ids;
}

// Call it before signInDemo(), since the login needs the user to exist. The ids are read last
// because the connections come into being with the journal seed.
Demo seedDemo(ControllerFixture &f)
{
    Demo demo;
    demo.user =
        service::createUser(f.service().store(), "demo@example.test", "Demo", "member", kPassword, 1000);
    service::seedDemoJournal(f.service().store(), demo.user.id);
    demo.mt5 = bridgeIds(f.service().store(), demo.user.id, "mt5");
    demo.mt4 = bridgeIds(f.service().store(), demo.user.id, "mt4");
    return demo;
}

// Runs the login to its end and hands back its result, so the caller wraps it in QVERIFY.
bool signInDemo(ControllerFixture &f)
{
    return test::waitFor(f.controller().login("demo@example.test", QString::fromStdString(kPassword), false));
}

// Scripts one answer for one GET; a test that expects two reloads to be scripted calls it twice.
// Call it after signing in, because restoring the session sends a GET to /mt5/bridges of its own
// that could use the answer up. A delay keeps a load in flight long enough to test what happens
// meanwhile.
void scriptBridges(ControllerFixture &f, const char *path, const QByteArray &rows,
                   std::chrono::milliseconds delay = 0ms)
{
    service::Fault fault;
    fault.status = 200;
    fault.body = rows.toStdString();
    fault.delay = delay;
    f.service().server().scriptOnce("GET", path, fault);
}

} // namespace

// Each test builds its own fixture, with its own service, storage and controller, so saved
// profiles and runner state do not pass from one test to the next. Functions ending in _data
// supply the rows for the test of the same name. The usual order is to seed or save profiles, sign
// in, script an answer, build the panel, and then wait for its first load.
class TestTerminalSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, also when a failed check
    // has returned early. The test's local fixture and panel are already destroyed by then.
    void cleanup() { finishPendingWork(); }

    // ---- which rows show

    void visibleBridges_data()
    {
        // The panel shows one card for each linked account and picks the row with the highest
        // rank, as bridgeRank() below spells out: 2 for a usable state, plus 1 when the profile is
        // saved on this computer.
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QStringList>("shown");
        // Row 1 scores 0 + 1 for being held here and row 2 scores 2 + 0, so the usable row wins
        // although this computer has no profile for it.
        QTest::newRow("usable beats an unusable one held here")
            << QByteArray(
                   R"([{"id":1,"account_id":7,"state":"revoked"},{"id":2,"account_id":7,"state":"connected"}])")
            << QStringList{"1"} << QString() << QStringList{"2"};
        // Paused counts as usable: row 1 scores 2, row 2 scores 2 + 1 = 3 and takes the card.
        QTest::newRow("profile held here wins among usable ones")
            << QByteArray(
                   R"([{"id":1,"account_id":7,"state":"connected"},{"id":2,"account_id":7,"state":"paused"}])")
            << QStringList{"2"} << QString() << QStringList{"2"};
        // Both score 2, and the earlier row stays, so cards do not flip between equals from one
        // load to the next.
        QTest::newRow("equal ranks keep the first")
            << QByteArray(
                   R"([{"id":1,"account_id":7,"state":"connected"},{"id":2,"account_id":7,"state":"syncing"}])")
            << QStringList() << QString() << QStringList{"1"};
        // Expired and revoked both score 0, so the earlier row keeps the card; neither state is
        // preferred to the other.
        QTest::newRow("only a strictly higher rank replaces")
            << QByteArray(
                   R"([{"id":1,"account_id":7,"state":"expired"},{"id":2,"account_id":7,"state":"revoked"}])")
            << QStringList() << QString() << QStringList{"1"};
        // Account 7 is met first through row 1, and row 2 later replaces that row in place, giving
        // 2 before 3 instead of 3 before 2. The number 7 and the text "7" name the same account.
        QTest::newRow("the group keeps its first place")
            << QByteArray(
                   R"([{"id":1,"account_id":7,"state":"revoked"},{"id":3,"account_id":8,"state":"connected"},
                             {"id":2,"account_id":"7","state":"connected"}])")
            << QStringList() << QString() << QStringList{"2", "3"};
        // A missing account_id and a null one both mean unlinked. Such rows are not grouped with
        // each other, so 2 and 3 both show, even the revoked one.
        QTest::newRow("unlinked rows get cards of their own")
            << QByteArray(R"([{"id":1,"account_id":7,"state":"connected"},{"id":2,"state":"connected"},
                             {"id":3,"account_id":null,"state":"revoked"}])")
            << QStringList() << QString() << QStringList{"1", "2", "3"};
        // With the panel bound to account 7, rows 2 (unlinked) and 3 (account 8) drop out. Row 4
        // belongs to the account but scores 0 against 2 for row 1.
        QTest::newRow("one account only")
            << QByteArray(R"([{"id":1,"account_id":7,"state":"connected"},{"id":2,"state":"connected"},
                             {"id":3,"account_id":8,"state":"connected"},{"id":4,"account_id":"7","state":"revoked"}])")
            << QStringList() << QString("7") << QStringList{"1"};
    }

    // Checks the choice twice, in the state's list and in the cards really built from it, so a
    // fault in either half shows.
    void visibleBridges()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QStringList, profiles);
        QFETCH(QString, accountId);
        QFETCH(QStringList, shown);
        ControllerFixture f;
        saveTerminalProfiles(f, "mt5", kUser, profiles);
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt5/bridges", rows);
        // The arguments after the controller are: shown in a guide, uses MT4, the single account
        // to show if any, the callback for a connected account, and the timing.
        Mt5AutoPanel panel(f.controller(), false, false,
                           accountId.isEmpty() ? std::nullopt : std::optional<QString>(accountId), {},
                           kNoTicks);
        Mt5AutoState &state = *panel.state();
        // bridgeRows() keeps the rows as the service sent them, before the choice, so its size
        // must reach that of the scripted answer. It starts at 0 and no data row is empty, so the
        // wait cannot pass before the load is done.
        QTRY_COMPARE(state.bridgeRows().size(), rowsOf(rows).size());
        QCOMPARE(idsOf(state.visibleBridges()), shown);
        QCOMPARE(shownCards(panel), shown);
    }

    // The pairs show that state weighs more than place: held here but expired gives 1, connected
    // elsewhere gives 2. A row with no state at all counts as usable, and an id given as text
    // matches the saved profile too.
    void bridgeRank_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("heldHere");
        QTest::addColumn<int>("rank");
        QTest::newRow("revoked") << QByteArray(R"({"id":5,"state":"revoked"})") << false << 0;
        QTest::newRow("expired held here") << QByteArray(R"({"id":5,"state":"expired"})") << true << 1;
        QTest::newRow("connected") << QByteArray(R"({"id":5,"state":"connected"})") << false << 2;
        QTest::newRow("paused held here") << QByteArray(R"({"id":"5","state":"paused"})") << true << 3;
        QTest::newRow("no state held here") << QByteArray(R"({"id":5})") << true << 3;
    }

    // Ranks a parsed row directly, without any load. The family of the saved profile must match
    // the panel's MT4 flag, or the panel would look in the other runner and find nothing held
    // here.
    void bridgeRank()
    {
        QFETCH(QByteArray, row);
        QFETCH(bool, heldHere);
        QFETCH(int, rank);
        ControllerFixture f;
        saveTerminalProfiles(f, "mt4", kUser, heldHere ? QStringList{"5"} : QStringList());
        QVERIFY(f.signIn());
        Mt5AutoPanel panel(f.controller(), false, true, std::nullopt, {}, kNoTicks);
        QCOMPARE(panel.state()->bridgeRank(boost::json::parse(row.toStdString()).as_object()), rank);
    }

    // ---- loading

    void loadSkipsWhileALoadRuns()
    {
        // While a load is in flight another one is dropped, forced or not. Forcing only overrides
        // a running action, which the next test covers.
        ControllerFixture f;
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt5/bridges", R"([{"id":1,"state":"connected"}])", 300ms);
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        // The constructor has already started the first load when it returns.
        QVERIFY(state.loading());
        // Waiting for the request to be recorded first makes the count a firm baseline for the two
        // calls below.
        QTRY_COMPARE(f.requestsTo("GET", "/mt5/bridges"), 2); // the restore's and the panel's first
        test::waitFor(state.load(false));
        test::waitFor(state.load(true));
        QTRY_VERIFY(!state.loading());
        // Still 2 after loading has ended, so the dropped calls were not queued for later either.
        QCOMPARE(f.requestsTo("GET", "/mt5/bridges"), 2);
        QCOMPARE(state.bridgeRows().size(), std::size_t(1));
    }

    // An unforced load returns without sending anything while an action is busy; it is not put off
    // until the action ends. A forced one goes through.
    void loadWaitsForAnActionUnlessForced()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt5/bridges", R"([{"id":1,"enabled":true,"state":"connected"}])");
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(!state.loading() && !state.bridgeRows().empty());

        // The 300 ms delay holds the pause open, which leaves time to try both kinds of load while
        // the state is busy.
        service::Fault slow;
        slow.status = 200;
        slow.body = "{}";
        slow.delay = 300ms;
        f.service().server().scriptOnce("POST", "/mt5/bridges/1/pause", slow);
        // Started without waiting for it, since the test needs the action still running on the
        // next lines.
        startDetached(state.control(state.bridgeRows().front(), "pause"));
        QVERIFY(state.busy());
        // Taken while the pause still waits for its answer. The action's own reload comes only
        // after that answer, so the one extra request counted below is the forced load.
        const int before = f.requestsTo("GET", "/mt5/bridges");
        test::waitFor(state.load(false));
        QCOMPARE(f.requestsTo("GET", "/mt5/bridges"), before);
        scriptBridges(f, "/mt5/bridges", "[]");
        test::waitFor(state.load(true));
        QCOMPARE(f.requestsTo("GET", "/mt5/bridges"), before + 1);
        // Lets the action finish while the panel and the fixture it works on still exist.
        QTRY_VERIFY(!state.busy());
    }

    // An answer belongs to the user who was signed in when the request went out. Here it arrives
    // after usr_1 has signed out and usr_2 has signed in, and must leave no trace in the state,
    // the runner or the cards.
    void lateAnswerForAnotherUserIsDropped()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt5/bridges", R"([{"id":1,"enabled":true,"state":"connected"}])", 400ms);
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        QVERIFY(state.loading());
        // The first user's request has taken its scripted answer before the sign-out drops it.
        QTRY_VERIFY(!f.service().server().hasScript("GET", "/mt5/bridges"));
        test::waitFor(f.controller().logout());
        // Both the token and the user id differ from the first sign-in, so this is truly another
        // session and not the old one resumed.
        QVERIFY(f.signIn(QStringLiteral("token-2"), QStringLiteral("usr_2")));
        // Dropping the answer must still end the load; a flag left set would make the panel skip
        // its later loads.
        QTRY_VERIFY_WITH_TIMEOUT(!state.loading(), 20000);
        QVERIFY(state.bridgeRows().empty());
        QVERIFY(f.controller().mt5Runner().serverRows().empty());
        QVERIFY(shownCards(panel).isEmpty());
    }

    // Goes through three loads: the same rows leave the cards alone, the same rows are still
    // handed to the runner, and different rows rebuild the cards. The local status text serves as
    // the marker for whether a rebuild took place.
    void loadRebuildsOnlyWhenRowsChange()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        const QByteArray rows = R"([{"id":1,"enabled":true,"state":"connected","server":"S","login":1}])";
        scriptBridges(f, "/mt5/bridges", rows);
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(!state.loading() && !state.bridgeRows().empty());
        Mt5Runner &runner = f.controller().mt5Runner();

        // A local status the runner records without notifying shows only at the next rebuild.
        test::waitFor(runner.stop("1", true));
        // The same bytes as the first answer, so the panel finds nothing new to draw.
        scriptBridges(f, "/mt5/bridges", rows);
        test::waitFor(state.load(false));
        // The runner already holds the paused status at this point. That the card does not show it
        // proves no rebuild happened.
        QVERIFY(capture(cardOf(panel, "1"), "bridgeLocalStatus").isEmpty());

        // The rows still reach the runner every time.
        runner.updateServerRows(std::vector<BridgeRow>());
        scriptBridges(f, "/mt5/bridges", rows);
        test::waitFor(state.load(false));
        QCOMPARE(runner.serverRows().size(), std::size_t(1));
        // The status recorded earlier shows now, although the service sent the same rows as
        // before. What differs from the step above is that the runner's rows were emptied and
        // filled again.
        QCOMPARE(capture(cardOf(panel, "1"), "bridgeLocalStatus"),
                 QStringLiteral("Automatic sync is paused."));

        // Changed rows rebuild.
        test::waitFor(runner.stop("1", false));
        scriptBridges(
            f, "/mt5/bridges",
            R"([{"id":1,"enabled":true,"state":"syncing","server":"S","login":1,"environment":"live"}])");
        test::waitFor(state.load(false));
        // The two separators with nothing between them are the place of the currency, which this
        // row does not carry.
        QVERIFY(visibleTexts(*cardOf(panel, "1")).contains("live ·  · Server: syncing"));
        // The flag given to stop() decides the wording: true reads as a pause of automatic sync,
        // false as a stop on this computer.
        QCOMPARE(capture(cardOf(panel, "1"), "bridgeLocalStatus"),
                 QStringLiteral("Sync is stopped on this computer."));
    }

    void timerReloads()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Ten scripted answers are well above the number of requests the test waits for, so the
        // short ticks are answered from the script.
        for (int tick = 0; tick < 10; ++tick)
            scriptBridges(f, "/mt5/bridges", "[]");
        // At 50 ms the ticks come quickly enough for the default wait of QTRY_VERIFY, unlike
        // kNoTicks elsewhere.
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, Mt5AutoTiming{50ms});
        QTRY_VERIFY(f.requestsTo("GET", "/mt5/bridges") >= 4); // the restore's, the first load's, two ticks'
        QVERIFY(f.controller().session().isSignedIn());
    }

    // ---- cards

    void cardActions_data()
    {
        // The lists are exact and ordered. Refresh is offered in every row here; the others depend
        // on the state, on whether the row is paused and on whether the profile is saved on this
        // computer.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("heldHere");
        QTest::addColumn<QStringList>("actions");
        const QString refresh = "Refresh status";
        const QString sync = "Sync now";
        const QString pause = "Pause automatic sync";
        const QString resume = "Resume automatic sync";
        const QString rescan = "Rescan full history";
        const QString disconnect = "Disconnect (keep trades)";
        // Held here and enabled, yet nothing beyond a refresh is left: once revoked, a connection
        // cannot be synced, paused or disconnected again.
        QTest::newRow("revoked") << QByteArray(R"({"id":1,"enabled":true,"state":"revoked"})") << true
                                 << QStringList{refresh};
        // Unlike a revoked one, an expired connection can still be disconnected, but it offers no
        // pause and no rescan.
        QTest::newRow("expired") << QByteArray(R"({"id":1,"enabled":true,"state":"expired"})") << true
                                 << QStringList{refresh, disconnect};
        QTest::newRow("connected, held here")
            << QByteArray(R"({"id":1,"enabled":true,"state":"connected"})") << true
            << QStringList{refresh, sync, pause, rescan, disconnect};
        // Without a profile on this computer there is no terminal to read, so "Sync now" is
        // missing. The remaining actions go to the service and work from anywhere.
        QTest::newRow("connected elsewhere") << QByteArray(R"({"id":1,"enabled":true,"state":"connected"})")
                                             << false << QStringList{refresh, pause, rescan, disconnect};
        // Resume takes the place of pause, and "Sync now" is gone although the profile is held
        // here.
        QTest::newRow("paused, held here") << QByteArray(R"({"id":1,"enabled":false,"state":"paused"})")
                                           << true << QStringList{refresh, resume, rescan, disconnect};
    }

    void cardActions()
    {
        QFETCH(QByteArray, row);
        QFETCH(bool, heldHere);
        QFETCH(QStringList, actions);
        ControllerFixture f;
        saveTerminalProfiles(f, "mt5", kUser, heldHere ? QStringList{"1"} : QStringList());
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt5/bridges", "[" + row + "]");
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        QTRY_VERIFY(cardOf(panel, "1"));
        QCOMPARE(actionsOf(cardOf(panel, "1")), actions);
    }

    void cardTexts_data()
    {
        // The empty column holds the status recorded on this computer; when it is empty, none is
        // set and the card relies on the service's row alone.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QString>("synced");
        QTest::addColumn<bool>("emptyNotice");
        QTest::addColumn<QString>("lastSync");
        // The hint to check the account needs a finished history read and zeros in the counts, so
        // it shows only when the service really has nothing.
        QTest::newRow("nothing synced yet")
            << QByteArray(R"({"id":1,"state":"connected","history_complete":true,"closed_count":0,
                             "open_position_count":0,"issue_count":0,"last_synced_at":"2026-05-01T10:00:00Z"})")
            << QByteArray() << "Synced: 0 closed trades · 0 open positions" << true
            << "Last successful sync: 2026-05-01T10:00:00Z";
        // The closed and open counts are the same zeros as above, but without an issue_count the
        // hint stays away: an absent count is not taken for zero. The missing last_synced_at gives
        // the waiting text.
        QTest::newRow("issue count absent")
            << QByteArray(R"({"id":1,"state":"connected","history_complete":true,"closed_count":0,
                             "open_position_count":0})")
            << QByteArray() << "Synced: 0 closed trades · 0 open positions" << false
            << "Last successful sync: Waiting for the first batch";
        // The zeros are not final while the history is still being read, so the hint would be
        // premature.
        QTest::newRow("history still reading")
            << QByteArray(R"({"id":1,"state":"syncing","history_complete":false,"closed_count":0,
                             "open_position_count":0,"issue_count":0})")
            << QByteArray() << "Synced: 0 closed trades · 0 open positions" << false
            << "Last successful sync: Waiting for the first batch";
        // Both sides give a time: the local one, 2026-05-02, is shown in place of the service's
        // 2026-05-01.
        QTest::newRow("local time first")
            << QByteArray(R"({"id":1,"state":"connected","closed_count":48,"open_position_count":2,
                             "last_synced_at":"2026-05-01T10:00:00Z"})")
            << QByteArray(
                   R"({"state":"connected","message":"Up to date","last_sync_at":"2026-05-02T08:00:00Z"})")
            << "Synced: 48 closed trades · 2 open positions" << false
            << "Last successful sync: 2026-05-02T08:00:00Z";
    }

    // Runs on the MT4 side throughout: runner, path, panel flag and the wording of the hint all
    // have to agree.
    void cardTexts()
    {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, local);
        QFETCH(QString, synced);
        QFETCH(bool, emptyNotice);
        QFETCH(QString, lastSync);
        ControllerFixture f;
        QVERIFY(f.signIn());
        // Set before the panel exists, so the card's first build already has the local status to
        // show.
        if (!local.isEmpty())
            f.controller().mt4Runner().setLocalStatus("1",
                                                      boost::json::parse(local.toStdString()).as_object());
        scriptBridges(f, "/mt4/bridges", "[" + row + "]");
        Mt5AutoPanel panel(f.controller(), false, true, std::nullopt, {}, kNoTicks);
        QTRY_VERIFY(cardOf(panel, "1"));
        const QStringList texts = visibleTexts(*cardOf(panel, "1"));
        QVERIFY2(texts.contains(synced), qPrintable(texts.join(" | ")));
        QVERIFY(texts.contains(lastSync));
        // Comparing two booleans checks both directions: the hint must be there when expected and
        // absent when not.
        QCOMPARE(
            texts.contains("No trades have reached this journal yet. Confirm the account and server in MT4, "
                           "then choose Rescan full history."),
            emptyNotice);
        QCOMPARE(texts.contains("Up to date"), !local.isEmpty());
    }

    void connectBlockTexts_data()
    {
        QTest::addColumn<bool>("usesMt4");
        QTest::addColumn<QString>("label");
        QTest::newRow("MT5") << false << "MT5";
        QTest::newRow("MT4") << true << "MT4";
    }

    // Builds three panels for one family: the full one, one bound to a single account and one
    // inside the guide. The latter two leave out the connecting block's introduction.
    void connectBlockTexts()
    {
        QFETCH(bool, usesMt4);
        QFETCH(QString, label);
        ControllerFixture f;
        QVERIFY(f.signIn());
        Mt5AutoPanel panel(f.controller(), false, usesMt4, std::nullopt, {}, kNoTicks);
        const QStringList texts = visibleTexts(panel);
        for (const QString &text :
             {"AUTOMATIC " + label + " SYNC", "Connect the account already open in " + label,
              "Syncs while Ambrel and " + label + " are open and online.",
              "Detect signed-in " + label + " account",
              "Automatic " + label +
                  " sync runs on the Windows release. Use the web journal to view results from your other "
                  "devices.",
              QString("How automatic sync works")})
            QVERIFY2(texts.contains(text), qPrintable(text));
        // Both buttons are expected to be disabled, next to the text saying that sync runs on the
        // Windows release. The expectations therefore describe a build that cannot reach a
        // terminal.
        QVERIFY(!findByText<QPushButton>(panel, "Detect signed-in " + label + " account")->isEnabled());
        QVERIFY(!findByText<QPushButton>(panel, "Choose " + label + " terminal")->isEnabled());
        // No account is detected here, so neither the question nor the time zone field shows.
        QVERIFY(!texts.contains("Is this your trading account?"));
        // The field exists from the start and is only hidden, so findChild() must find it even
        // here.
        QVERIFY(!panel.findChild<QLineEdit *>("serverTimeZone")->isVisibleTo(&panel));

        // Bound to one account, the panel only reminds the user to keep the terminal open and
        // offers no detection.
        Mt5AutoPanel one(f.controller(), false, usesMt4, QStringLiteral("7"), {}, kNoTicks);
        QVERIFY(visibleTexts(one).contains("Keep " + label + " open on this account to sync automatically."));
        QVERIFY(!visibleTexts(one).contains("Detect signed-in " + label + " account"));
        Mt5AutoPanel guide(f.controller(), true, usesMt4, std::nullopt, {}, kNoTicks);
        QVERIFY(!visibleTexts(guide).contains("How automatic sync works"));
        QVERIFY(!visibleTexts(guide).contains("Connect the account already open in " + label));
        // The MT5 guide shows where detection starts, until an account is found.
        auto *picture = guide.findChild<BrokerGuidePicture *>();
        // The picture belongs to the MT5 guide alone; for MT4 the pointer has to be null.
        QCOMPARE(picture != nullptr, !usesMt4);
        if (picture) {
            QCOMPARE(picture->kind(), QStringLiteral("mt5-detect"));
            QVERIFY(picture->isVisibleTo(&guide));
            // Detection is replaced by handing the state an account directly, which is how the
            // tests reach the later steps without a terminal.
            guide.state()->setDetectedAccount(
                TerminalAccount{{"login", 1}, {"server", "S"}, {"trade_mode", 0}, {"currency", "USD"}});
            QVERIFY(!picture->isVisibleTo(&guide));
        }
    }

    // ---- actions on the service

    void pauseThenResumeLeavesNoStaleStatus_data()
    {
        QTest::addColumn<bool>("heldHere");
        QTest::newRow("profile on this computer") << true;
        QTest::newRow("no profile here") << false;
    }

    // Pausing must record a local status and resuming must remove it again, whether or not the
    // profile is held here. The profile only decides whether "Sync now" is offered at the end.
    void pauseThenResumeLeavesNoStaleStatus()
    {
        QFETCH(bool, heldHere);
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        const QString id = demo.mt5[0]; // connected
        saveTerminalProfiles(f, "mt5", QString::fromStdString(demo.user.id),
                             heldHere ? QStringList{id} : QStringList());
        QVERIFY(signInDemo(f));
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(cardOf(panel, id));
        Mt5Runner &runner = f.controller().mt5Runner();
        // Of the three demo connections only the connected one counts; the paused and the revoked
        // one are left out.
        QCOMPARE(idsOf(runner.connectedAccounts()), QStringList{id});

        // Marks a position in the request log, so that requestsSince() returns only what this
        // click causes.
        std::size_t from = f.service().server().requests().size();
        actionOf(cardOf(panel, id), "Pause automatic sync")->click();
        // The click starts the action at once, so busy() holds before any event is processed.
        // Without this check the wait below could pass on an action that never began.
        QVERIFY(state.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QVERIFY(!state.error());
        const QStringList paused = requestsSince(f, from);
        // Only the first two requests are compared, because the journal reload that follows adds
        // more of its own.
        QCOMPARE(paused.mid(0, 2), QStringList({"POST /mt5/bridges/" + id + "/pause", "GET /mt5/bridges"}));
        QVERIFY(paused.contains("GET /performance")); // the journal reloads after
        QCOMPARE(capture(cardOf(panel, id), "bridgeLocalStatus"),
                 QStringLiteral("Automatic sync is paused."));
        QVERIFY(actionOf(cardOf(panel, id), "Resume automatic sync"));
        QVERIFY(runner.connectedAccounts().empty());

        // The pause's journal reload may still send its last requests (the notifications) meanwhile.
        QTRY_VERIFY(!f.controller().journalData().refreshing());
        // The position is taken again only after the refresh has ended, or its late requests would
        // be counted with the resume.
        from = f.service().server().requests().size();
        actionOf(cardOf(panel, id), "Resume automatic sync")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QVERIFY(!state.error());
        // The leading space ties the match to the start of the path, right after the method, and
        // keeps only requests about connections.
        const QStringList resumed = requestsSince(f, from).filter(QStringLiteral(" /mt5/bridges"));
        QCOMPARE(resumed.mid(0, 2), QStringList({"POST /mt5/bridges/" + id + "/resume", "GET /mt5/bridges"}));
        QVERIFY(!runner.localStatus(id));
        QVERIFY(capture(cardOf(panel, id), "bridgeLocalStatus").isEmpty());
        QCOMPARE(idsOf(runner.connectedAccounts()), QStringList{id});
        // The button may be missing or merely hidden; both count as not offered, so both are
        // folded into one boolean.
        QCOMPARE(actionOf(cardOf(panel, id), "Sync now") != nullptr &&
                     !actionOf(cardOf(panel, id), "Sync now")->isHidden(),
                 heldHere);
    }

    // Both halves set the same local pause and click the same button; the difference is the row on
    // the service. Where it is paused the local pause survives the rescan, and where it is enabled
    // the rescan clears it.
    void rescanClearsAPauseOnlyOnAnEnabledRow()
    {
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        QVERIFY(signInDemo(f));
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(cardOf(panel, demo.mt5[1]));
        Mt5Runner &runner = f.controller().mt5Runner();

        // Paused on the service as well: the rescan waits for the resume, so the pause stays.
        const QString paused = demo.mt5[1];
        test::waitFor(runner.stop(paused, true));
        actionOf(cardOf(panel, paused), "Rescan full history")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        // The service still has this connection paused, so the status on this computer has to stay
        // in step with it.
        QVERIFY(runner.localStatus(paused));

        // Enabled on the service: a rescan starts it again here too.
        const QString connected = demo.mt5[0];
        test::waitFor(runner.stop(connected, true));
        actionOf(cardOf(panel, connected), "Rescan full history")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QVERIFY(!state.error());
        // The local pause is gone, and the card below shows the service reading again as
        // "syncing".
        QVERIFY(!runner.localStatus(connected));
        QVERIFY(visibleTexts(*cardOf(panel, connected)).contains("live · USD · Server: syncing"));
        QCOMPARE(idsOf(runner.connectedAccounts()), QStringList{connected});
    }

    void disconnectForgetsTheProfile_data()
    {
        QTest::addColumn<bool>("usesMt4");
        QTest::newRow("MT5") << false;
        QTest::newRow("MT4") << true;
    }

    // Disconnecting ends the connection on the service and removes this computer's profile, from
    // memory and from storage. The card stays, now revoked, because the trades are kept.
    void disconnectForgetsTheProfile()
    {
        QFETCH(bool, usesMt4);
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        const char *family = usesMt4 ? "mt4" : "mt5";
        const QString id = usesMt4 ? demo.mt4[0] : demo.mt5[0];
        const QString userId = QString::fromStdString(demo.user.id);
        saveTerminalProfiles(f, family, userId, {id});
        QVERIFY(signInDemo(f));
        Mt5AutoPanel panel(f.controller(), false, usesMt4, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(cardOf(panel, id));
        Mt5Runner &runner = usesMt4 ? f.controller().mt4Runner() : f.controller().mt5Runner();
        // Establishes that the saved profile was picked up at sign-in; otherwise its absence at
        // the end would prove nothing.
        QVERIFY(runner.hasProfile(id));

        const std::size_t from = f.service().server().requests().size();
        actionOf(cardOf(panel, id), "Disconnect (keep trades)")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QVERIFY(!state.error());
        const QString base = QStringLiteral("/") + family + QStringLiteral("/bridges");
        QCOMPARE(requestsSince(f, from).mid(0, 2),
                 QStringList({"POST " + base + "/" + id + "/disconnect", "GET " + base}));
        QVERIFY(!runner.hasProfile(id));
        // The stored entry is rewritten as an empty list, not deleted.
        QCOMPARE(f.storage().items.value(terminalProfileKey(f, family, userId)), QStringLiteral("[]"));
        QCOMPARE(actionsOf(cardOf(panel, id)), QStringList{"Refresh status"});
        QVERIFY(visibleTexts(*cardOf(panel, id))
                    .contains(QString(usesMt4 ? "paper" : "live") + " · USD · Server: revoked"));
        QVERIFY(runner.connectedAccounts().empty());
    }

    // Guards against the shared panel sending MT4 actions to the MT5 path. It also shows that a
    // connection needing review still counts among the runner's connected accounts, while the
    // expired one does not.
    void pauseOnMt4GoesToItsOwnPath()
    {
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        QVERIFY(signInDemo(f));
        Mt5AutoPanel panel(f.controller(), false, true, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        const QString id = demo.mt4[0]; // needs review
        QTRY_VERIFY(cardOf(panel, id));
        QCOMPARE(idsOf(f.controller().mt4Runner().connectedAccounts()), QStringList{id});
        const std::size_t from = f.service().server().requests().size();
        actionOf(cardOf(panel, id), "Pause automatic sync")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QCOMPARE(requestsSince(f, from).mid(0, 2),
                 QStringList({"POST /mt4/bridges/" + id + "/pause", "GET /mt4/bridges"}));
        QVERIFY(f.controller().mt4Runner().connectedAccounts().empty());
        actionOf(cardOf(panel, id), "Resume automatic sync")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        // Resuming brings back the state the connection had before the pause, so it needs review
        // again instead of reading as connected.
        QVERIFY(visibleTexts(*cardOf(panel, id)).contains("paper · USD · Server: needs_review"));
        QCOMPARE(idsOf(f.controller().mt4Runner().connectedAccounts()), QStringList{id});
    }

    // A refused action shows the service's own text and changes nothing: no local pause is
    // recorded and no reload follows.
    void failedActionShowsTheServiceText()
    {
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        QVERIFY(signInDemo(f));
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        const QString id = demo.mt5[0];
        QTRY_VERIFY(cardOf(panel, id));
        f.service().scriptOnce("POST", "/mt5/bridges/" + id + "/pause", 409, R"({"detail":"Not now."})");
        // Counted before the click, so that equality at the end means the failed action sent no
        // reload.
        const int gets = f.requestsTo("GET", "/mt5/bridges");
        actionOf(cardOf(panel, id), "Pause automatic sync")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QCOMPARE(state.error(), std::optional<QString>("Not now."));
        QVERIFY(visibleTexts(panel).contains("Not now."));
        QVERIFY(!f.controller().mt5Runner().localStatus(id));
        QCOMPARE(f.requestsTo("GET", "/mt5/bridges"), gets);
    }

    void syncNowWithoutProfileFails()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Mt5AutoPanel panel(f.controller(), false, true, std::nullopt, {}, kNoTicks);
        // The row is made up on the spot and was never loaded; the check depends only on whether a
        // profile with id 4 is saved here. The message names MT4 because the panel does.
        test::waitFor(panel.state()->syncNow(boost::json::object{{"id", 4}}));
        QCOMPARE(panel.state()->error(),
                 std::optional<QString>("Connect this MT4 account on this computer first."));
    }

    // ---- connecting a detected account

    void connectMt5CreatesAndSaves_data()
    {
        QTest::addColumn<bool>("usesMt4");
        QTest::newRow("MT5") << false;
        QTest::newRow("MT4") << true;
    }

    // Follows a detected account from the confirmation through to the saved profile. The two
    // families differ in the request body, the time zone question and the default terminal path.
    void connectMt5CreatesAndSaves()
    {
        QFETCH(bool, usesMt4);
        ControllerFixture f;
        seedDemo(f);
        QVERIFY(signInDemo(f));
        // Stays empty until the callback runs, so the test can tell that it was called and with
        // which account.
        std::optional<TerminalAccount> connected;
        std::function<void(TerminalAccount)> onConnected = [&connected](TerminalAccount account) {
            connected = std::move(account);
        };
        Mt5AutoPanel panel(f.controller(), false, usesMt4, std::nullopt, onConnected, kNoTicks);
        Mt5AutoState &state = *panel.state();
        // A load asked for while another runs is dropped, so the first one must be over before the
        // connection triggers its own reload.
        QTRY_VERIFY(!state.loading());
        const TerminalAccount account{{"login", 6100200},
                                      {"server", "Broker-Live"},
                                      {"trade_mode", 2},
                                      {"currency", "EUR"},
                                      {"name", "A. Trader"}};
        state.setDetectedAccount(account);
        // Trade mode 2 is worded as a real account that goes to the live side of the journal;
        // connectMt4NeedsTheTimeZone() shows the wording for mode 0.
        QVERIFY(visibleTexts(panel).contains("Account 6100200 · Broker-Live · REAL → LIVE · EUR"));
        QVERIFY(visibleTexts(panel).contains("Is this your trading account?"));
        QCOMPARE(panel.findChild<QLineEdit *>("serverTimeZone")->isVisibleTo(&panel), usesMt4);
        // The surrounding spaces are there on purpose: the request below has to carry the name
        // without them.
        if (usesMt4) state.timeZoneField()->setText(" Europe/Helsinki ");

        const char *family = usesMt4 ? "mt4" : "mt5";
        const std::string path = std::string("/") + family + "/bridges";
        findByText<QPushButton>(panel, "Start automatic sync for this account")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 5000);
        QVERIFY2(!state.error(), qPrintable(state.error().value_or("")));

        const std::vector<service::RecordedRequest> posts = f.service().server().requestsTo("POST", path);
        QCOMPARE(posts.size(), std::size_t(1));
        const boost::json::value sent = boost::json::parse(posts[0].body);
        // MT4 wraps the account in an object next to the time zone, while MT5 sends the account as
        // the whole body.
        if (usesMt4)
            QCOMPARE(sent,
                     boost::json::parse(R"({"account":{"login":6100200,"server":"Broker-Live","trade_mode":2,
                                                  "currency":"EUR","name":"A. Trader"},
                                                  "source_timezone":"Europe/Helsinki"})"));
        else
            QCOMPARE(sent, boost::json::value(account));
        Mt5Runner &runner = usesMt4 ? f.controller().mt4Runner() : f.controller().mt5Runner();
        // The demo user starts without saved profiles here, so the last one is the one just
        // created.
        const Mt5Profile profile = runner.savedProfiles().back();
        QVERIFY(!profile.at("bridge_token").as_string().empty());
        QCOMPARE(profile.at("account"), boost::json::value(account));
        // No terminal was chosen in the test, so the profile takes the usual install path of its
        // family.
        QCOMPARE(profile.at("terminal_path").as_string(),
                 usesMt4 ? "C:/Program Files (x86)/MetaTrader 4/terminal.exe"
                         : "C:/Program Files/MetaTrader 5/terminal64.exe");
        QCOMPARE(state.notice(),
                 std::optional<QString>(QString(usesMt4 ? "MT4" : "MT5") +
                                        " reader configured. Check its status below for the first "
                                        "successful sync."));
        QVERIFY(connected);
        QCOMPARE(*connected, account);
        // bridgeId() reads a saved profile as well as a service row, which ties the new profile to
        // its card.
        const QString id = bridgeId(profile);
        QVERIFY(cardOf(panel, id));
        QVERIFY(actionOf(cardOf(panel, id), "Sync now"));
    }

    void connectMt4NeedsTheTimeZone()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Mt5AutoPanel panel(f.controller(), false, true, std::nullopt, {}, kNoTicks);
        Mt5AutoState &state = *panel.state();
        state.setDetectedAccount(
            TerminalAccount{{"login", 1}, {"server", "S"}, {"trade_mode", 0}, {"currency", "USD"}});
        QVERIFY(visibleTexts(panel).contains("Account 1 · S · DEMO / CONTEST → PAPER · USD"));
        // Spaces alone count as no time zone, so the account is stopped before a request is sent.
        state.timeZoneField()->setText("   ");
        test::waitFor(state.connectMt5());
        QCOMPARE(state.error(),
                 std::optional<QString>("Enter the time zone used by the broker’s MT4 server."));
        QCOMPARE(f.requestsTo("POST", "/mt4/bridges"), 0);
    }

    // Rebuilds from the runner or a reload keep the field the user types in.
    void timeZoneFieldSurvivesRebuilds()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt4/bridges", R"([{"id":1,"state":"connected","enabled":true}])");
        Mt5AutoPanel panel(f.controller(), false, true, std::nullopt, {}, kNoTicks);
        // Focus exists only in a shown window, which makes this one of the few panels here that is
        // put on screen.
        panel.show();
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(cardOf(panel, "1"));
        state.setDetectedAccount(
            TerminalAccount{{"login", 1}, {"server", "S"}, {"trade_mode", 0}, {"currency", "USD"}});
        panel.activateWindow();
        QLineEdit *field = state.timeZoneField();
        field->setFocus();
        QTest::keyClicks(field, "UTC+02:00");
        // Position 3 lies in the middle of "UTC+02:00". Writing the text back into the field would
        // move the cursor to the end, so the position exposes even a field refilled with the same
        // text.
        field->setCursorPosition(3);
        QWidget *card = cardOf(panel, "1");

        // One rebuild comes from the runner's notification, the next from a reload with a changed
        // row and a new one.
        f.controller().mt4Runner().setLocalStatus("1", {{"state", "connected"}, {"message", "Reading"}});
        scriptBridges(f, "/mt4/bridges",
                      R"([{"id":1,"state":"syncing","enabled":true},{"id":2,"state":"connected"}])");
        test::waitFor(state.load(false));
        QCOMPARE(shownCards(panel), QStringList({"1", "2"}));
        QCOMPARE(state.timeZoneField(), field);
        QCOMPARE(field->text(), QStringLiteral("UTC+02:00"));
        QCOMPARE(field->cursorPosition(), 3);
        QVERIFY(field->hasFocus());
        // The card is the same widget too: its state went from connected to syncing, and it was
        // updated in place.
        QCOMPARE(cardOf(panel, "1"), card);
    }

    // Without a detected account the call ends quietly: no error text and no request.
    void connectWithoutAccountDoesNothing()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        test::waitFor(panel.state()->connectMt5());
        QVERIFY(!panel.state()->error());
        QCOMPARE(f.requestsTo("POST", "/mt5/bridges"), 0);
    }

    // Creating the connection and saving its profile are two steps. When the second fails, the
    // first is undone on the service, because a connection whose profile is not stored could not
    // be used from this computer.
    void failedProfileSaveDisconnectsAgain()
    {
        ControllerFixture f;
        seedDemo(f);
        QVERIFY(signInDemo(f));
        bool called = false;
        Mt5AutoPanel panel(
            f.controller(), false, false, std::nullopt, [&called](TerminalAccount) { called = true; },
            kNoTicks);
        Mt5AutoState &state = *panel.state();
        QTRY_VERIFY(!state.loading());
        state.setDetectedAccount(TerminalAccount{
            {"login", 42}, {"server", "Broker-Demo"}, {"trade_mode", 0}, {"currency", "USD"}});
        // Refused only from here on, so that the writes of the sign-in still go through.
        f.storage().refuseWrites = true;
        test::waitFor(state.connectMt5());
        QVERIFY(state.error());
        QVERIFY(!called);
        QVERIFY(!state.notice());
        // The new connection was ended on the service again.
        const std::vector<service::RecordedRequest> posts = f.service().server().requests();
        // The disconnect is the very last request, so nothing, not even a reload, was sent after
        // it.
        QCOMPARE(QString::fromStdString(posts.back().method + " " + posts.back().path).section('/', -1),
                 QStringLiteral("disconnect"));
        // Asks the service directly, as the panel's own rows may be older than the disconnect.
        const boost::json::array rows =
            test::waitFor(sessionRequest(f.controller(), HttpMethod::Get, "/mt5/bridges"))->as_array();
        // The connection is not deleted but stays as a revoked row; login 42 confirms that it is
        // the one this test created.
        QCOMPARE(rows.back().at("state").as_string(), "revoked");
        QCOMPARE(rows.back().at("login"), boost::json::value(42));
    }

    // ---- chart capture

    void captureStatus_data()
    {
        // The order of precedence is ready, then installed, then the setup text. An empty symbols
        // value means that the line with the charts is not shown.
        QTest::addColumn<bool>("usesMt4");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("symbols");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("no local status")
            << false << QByteArray() << "Trade sync is on. Chart capture needs one-time setup in MT5."
            << false << "" << false;
        // A status without any capture flag reads the same as no status at all.
        QTest::newRow("only state and message MT4")
            << true << QByteArray(R"({"state":"paused","message":"x"})")
            << "Trade sync is on. Chart capture needs one-time setup in MT4." << false << "" << false;
        QTest::newRow("installed MT5")
            << false << QByteArray(R"({"capture_installed":true})")
            << "Installed · attach AmbrelCapture to one MT5 chart, then check the preview." << false << ""
            << false;
        // The name of the tool to attach differs between the families, and an empty list of
        // symbols shows no line.
        QTest::newRow("installed MT4")
            << true << QByteArray(R"({"capture_installed":true,"capture_symbols":[]})")
            << "Installed · attach AmbrelMT4 to one MT4 chart, then check the preview." << false << ""
            << false;
        // Ready and installed are both set, and the ready text wins. The waiting note is
        // independent of that choice and shows beside it.
        QTest::newRow("ready wins") << false << QByteArray(R"({"capture_ready":true,"capture_installed":true,
                                                     "capture_symbols":["EURUSD","XAUUSD"],"capture_waiting":true})")
                                    << "Active · new entries and exits save your open MT5 charts." << true
                                    << "Exact charts: EURUSD · XAUUSD" << true;
        // The symbols must come as a list. A plain text is ignored, but it does not keep the ready
        // state from showing.
        QTest::newRow("symbols not a list")
            << true << QByteArray(R"({"capture_ready":true,"capture_symbols":"EURUSD"})")
            << "Active · new entries and exits save your open MT4 charts." << true << "" << false;
        // Only a JSON true counts: neither the text "true" nor the number 1 switches anything on.
        QTest::newRow("flags as text do not count")
            << false << QByteArray(R"({"capture_ready":"true","capture_waiting":1})")
            << "Trade sync is on. Chart capture needs one-time setup in MT5." << false << "" << false;
    }

    void captureStatus()
    {
        QFETCH(bool, usesMt4);
        QFETCH(QByteArray, local);
        QFETCH(QString, status);
        QFETCH(bool, check);
        QFETCH(QString, symbols);
        QFETCH(bool, waiting);
        ControllerFixture f;
        QVERIFY(f.signIn());
        Mt5Runner &runner = usesMt4 ? f.controller().mt4Runner() : f.controller().mt5Runner();
        // The block works without a panel or a row from the service; the runner and the connection
        // id are all it needs.
        Mt5CaptureControls controls(runner, "9", usesMt4);
        // The block follows the runner's notification with no action of the user.
        if (!local.isEmpty()) runner.setLocalStatus("9", boost::json::parse(local.toStdString()).as_object());
        const QStringList texts = visibleTexts(controls);
        QVERIFY(texts.contains("Automatic chart screenshots"));
        QVERIFY2(texts.contains(status), qPrintable(texts.join(" | ")));
        QCOMPARE(controls.findChild<QWidget *>("captureReady")->isVisibleTo(&controls), check);
        QCOMPARE(capture(&controls, "captureSymbols"), symbols);
        QCOMPARE(texts.contains("Some images are waiting to save on this device. Trade syncing continues."),
                 waiting);
        QCOMPARE(capture(&controls, "captureHint"),
                 usesMt4 ? QStringLiteral("Keep a chart open for each traded symbol. Screenshots include the "
                                          "indicators on that chart at entry and exit.")
                         : QStringLiteral(
                               "Exact screenshots include your indicators. Keep a chart open for each "
                               "symbol. New executions with no open chart use a labelled M5 broker candle "
                               "chart when data is available. Older chart states cannot be recovered."));
    }

    // Connection 2 moves from second to first place when row 1 disappears. Its block has to move
    // with it, not be rebuilt or handed to whichever card now stands second.
    void captureBlockStaysWithItsConnection()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        scriptBridges(f, "/mt5/bridges", R"([{"id":1,"state":"connected"},{"id":2,"state":"connected"}])");
        Mt5AutoPanel panel(f.controller(), false, false, std::nullopt, {}, kNoTicks);
        QTRY_VERIFY(cardOf(panel, "2"));
        auto *block = cardOf(panel, "2")->findChild<Mt5CaptureControls *>();
        QCOMPARE(block->bridgeId(), QStringLiteral("2"));
        scriptBridges(f, "/mt5/bridges", R"([{"id":2,"state":"connected"},{"id":3,"state":"connected"}])");
        test::waitFor(panel.state()->load(true));
        QCOMPARE(shownCards(panel), QStringList({"2", "3"}));
        // Comparing pointers shows that the same widget was kept, not an equal one built anew.
        QCOMPARE(cardOf(panel, "2")->findChild<Mt5CaptureControls *>(), block);
    }

    // ---- where the panel shows

    void shownByTheMt5ScreenAndTheConnectionsPage()
    {
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        QVERIFY(signInDemo(f));
        // The second argument places the screen in the guide; the check further down shows that
        // the guide's screen has no panel of its own.
        Metatrader5Screen screen(f.controller(), false);
        const QList<Mt5AutoPanel *> inScreen = screen.findChildren<Mt5AutoPanel *>();
        QCOMPARE(inScreen.size(), 1);
        QVERIFY(!inScreen[0]->usesMt4());
        QVERIFY(!inScreen[0]->accountId());
        QVERIFY(!inScreen[0]->inGuide());
        QVERIFY(Metatrader5Screen(f.controller(), true).findChildren<Mt5AutoPanel *>().isEmpty());

        // On the Connections page each terminal account's details hold its family's panel, for that
        // account alone.
        QString mt5Account;
        QString mt4Account;
        // Picks one paper account of each family. The live ones are passed over: the connected MT5
        // row is a live one, and the last check expects the paused row instead.
        for (const boost::json::object *account : f.controller().journalData().accounts()) {
            if (account->at("environment") != "paper") continue;
            if (account->at("provider") == "metatrader5") mt5Account = plainText(account->at("id"));
            if (account->at("provider") == "metatrader4") mt4Account = plainText(account->at("id"));
        }
        QVERIFY(!mt5Account.isEmpty() && !mt4Account.isEmpty());
        // The page is opened for one account at a time, so the family of its single panel follows
        // from the account's provider.
        for (const bool mt4 : {false, true}) {
            PdfConnections page(f.controller(), mt4 ? mt4Account : mt5Account);
            const QList<Mt5AutoPanel *> panels = page.findChildren<Mt5AutoPanel *>();
            QCOMPARE(panels.size(), 1);
            QCOMPARE(panels[0]->usesMt4(), mt4);
            QVERIFY(!panels[0]->inGuide());
            QCOMPARE(panels[0]->accountId(), std::optional<QString>(mt4 ? mt4Account : mt5Account));
            // The account's own demo connection; the revoked one without an account shows nowhere here.
            QTRY_COMPARE(shownCards(*panels[0]), QStringList{mt4 ? demo.mt4[0] : demo.mt5[1]});
        }
    }

    // ---- the look

    void cardsInBothBrightnesses_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Draws the panel in one brightness and samples a pixel, which catches a card that keeps a
    // fixed color or the other theme's surface.
    void cardsInBothBrightnesses()
    {
        QFETCH(bool, dark);
        const Brightness brightness = dark ? Brightness::dark : Brightness::light;
        // Applied before any widget is built, so that all of them start out with this theme.
        applyJournalTheme(brightness);
        ControllerFixture f;
        const Demo demo = seedDemo(f);
        saveTerminalProfiles(f, "mt5", QString::fromStdString(demo.user.id), {demo.mt5[0]});
        QVERIFY(signInDemo(f));
        // Gives the connected card its fullest form, with the capture block active and two charts
        // named, so the picture covers it.
        f.controller().mt5Runner().setLocalStatus(
            demo.mt5[0], {{"state", "connected"},
                          {"message", "Connected · reading new trades"},
                          {"capture_ready", true},
                          {"capture_symbols", boost::json::array{"EURUSD", "XAUUSD"}}});
        for (const bool mt4 : {false, true}) {
            Mt5AutoPanel panel(f.controller(), false, mt4, std::nullopt, {}, kNoTicks);
            panel.resize(760, 1600);
            panel.show();
            // The MT5 side has three cards because the revoked connection has no account and so
            // gets a card of its own.
            QTRY_COMPARE(shownCards(panel).size(), mt4 ? 2 : 3);
            // The paused card with the pause recorded here, and the block of a detected account.
            test::waitFor(f.controller().mt5Runner().stop(demo.mt5[1], true));
            if (mt4)
                panel.state()->setDetectedAccount(TerminalAccount{
                    {"login", 880300}, {"server", "Ambrel-Demo4"}, {"trade_mode", 0}, {"currency", "USD"}});
            else
                panel.state()->setDetectedAccount(std::nullopt);
            QApplication::processEvents();
            // The first size was only tall enough to lay things out. Now that the texts are final,
            // the height is fitted to the width, so the picture has no empty band below.
            panel.resize(760,
                         panel.hasHeightForWidth() ? panel.heightForWidth(760) : panel.sizeHint().height());
            QApplication::processEvents();
            const QImage picture = panel.grab().toImage();
            // A card paints the palette's surface inside its border.
            QWidget *card = cardOf(panel, mt4 ? demo.mt4[0] : demo.mt5[0]);
            // Four pixels from the left edge at half height lies past the border and is expected
            // to be bare background, clear of text.
            const QPoint inside = card->mapTo(&panel, QPoint(4, card->height() / 2));
            // The grabbed image counts device pixels, so the point is scaled: at a ratio of 2, a
            // point at x = 20 is read at x = 40.
            QCOMPARE(picture.pixelColor(inside * picture.devicePixelRatio()),
                     AppPalette(brightness).surface());
            // Pictures are written only when this variable names a folder. The folder must already
            // exist, since saving an image does not create one.
            const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
            if (!folder.isEmpty())
                picture.save(QDir(folder).filePath(QStringLiteral("sync-panel-%1-%2.png")
                                                       .arg(mt4 ? "mt4" : "mt5", dark ? "dark" : "light")));
        }
        // The theme outlives the widgets of this test, so the light one is put back for whatever
        // runs next.
        applyJournalTheme(Brightness::light);
    }
};

// Widgets need a QApplication, which this macro sets up. The generated include below is required
// because the test class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestTerminalSync)
#include "test_terminal_sync.moc"

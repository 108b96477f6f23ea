// The owner workspace and the owner's view of one user, against the in-process service: the users
// grid, the all-user export to a file, and one user's read-only trades, positions and issues.
#include "account/owner_screen.h"
#include "account/owner_user_screen.h"
#include "accounts/auth.h"
#include "analysis/portfolio_screen.h"
#include "core/api.h"
#include "core/controller.h"
#include "demo/demo_seed.h"
#include "http/fault.h"
#include "journal/trade_detail.h"
#include "platform/file_dialogs.h"
#include "platform/plugin_registry.h"
#include "support/controller_fixture.h"
#include "support/screen_queries.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/expansion_tile.h"
#include "ui/notice.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <unistd.h>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// init creates one account for each address and signIn logs in with them. The expected screen
// texts and memberRow spell the member's address out again, so a change here has to be made there
// too.
const QString kOwnerEmail = QStringLiteral("owner@example.test");
const QString kMemberEmail = QStringLiteral("member@example.test");

// One fake is shared by every test through the registry, so init has to reset it. The cast is to a
// reference, so a registered FileDialogs of another class throws std::bad_cast here instead of
// giving null.
FakeFileDialogs &dialogs()
{
    return dynamic_cast<FakeFileDialogs &>(PluginRegistry::shared().get<FileDialogs>());
}

// The grid shown under that object name: the newest one, since a replaced grid is hidden and deleted
// later (a new one is hidden only until the event loop shows it).
DataGrid *gridNamed(const QWidget &root, const QString &name)
{
    // The loop runs on after a match, so the last one in child order wins. isHidden() is also true
    // for a widget that was never shown, which is why the explicit show/hide flag is tested as
    // well: only both together mean that somebody hid it. Null when no grid qualifies.
    DataGrid *found = nullptr;
    for (DataGrid *grid : root.findChildren<DataGrid *>(name))
        if (!(grid->isHidden() && grid->testAttribute(Qt::WA_WState_ExplicitShowHide))) found = grid;
    return found;
}

// The first part of each issue notice shown ("Symbol: X").
QStringList issueLeads(const QWidget &root)
{
    // Skips notices hidden on purpose, by the same test as gridNamed. A text such as "Symbol: X ·
    // more" gives "Symbol: X", and a text without the separator is returned whole.
    QStringList leads;
    for (const Notice *notice : root.findChildren<Notice *>("ownerUserIssue"))
        if (!(notice->isHidden() && notice->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            leads << notice->text().section(QStringLiteral(" · "), 0, 0);
    return leads;
}

// The texts of one column from top to bottom, read from the grid's rows and not from what is
// painted, so rows scrolled out of view or in a collapsed tile count too.
QStringList column(const DataGrid *grid, int index)
{
    // A placeholder instead of an empty list keeps a missing grid apart from a grid without rows,
    // and it shows up in the message of the failed comparison.
    if (!grid) return {QStringLiteral("no grid")};
    QStringList texts;
    for (std::size_t row = 0; row < grid->rows().size(); ++row)
        texts << grid->cellText(static_cast<int>(row), index);
    return texts;
}

// visualRect answers in viewport coordinates, so the click has to go to the viewport and not to
// the table. The row must be scrolled into view. A failed QVERIFY leaves only this helper: the
// calling test is marked as failed but runs on.
void clickRow(DataGrid &grid, int row)
{
    QTableView *table = grid.table();
    QVERIFY(table);
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

// Makes the folder refuse new entries, also for the superuser (an immutable folder); false when
// this system cannot.
bool makeReadOnly(const QString &folder)
{
    // Permission bits do not stop the superuser, so the immutable attribute is used for it. A
    // chattr that is missing or fails gives a non-zero result and ends in false.
    if (::geteuid() == 0) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0) return false;
    } else if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner)) {
        // Read and execute stay on, so files already in the folder can still be listed and read,
        // while creating, renaming or deleting an entry needs the write bit taken away here.
        return false;
    }
    // The settings are not taken at their word: only a failed attempt to create a file proves that
    // the folder refuses new entries.
    QFile probe(folder + QStringLiteral("/probe"));
    return !probe.open(QIODevice::WriteOnly);
}

// The attribute goes first, because the permissions of an immutable folder cannot be changed. This
// must run before the QTemporaryDir is destroyed, or the folder could not be removed.
void makeWritable(const QString &folder)
{
    if (::geteuid() == 0) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An answer of GET /admin/users/<id>/trades with a record of each environment, one without and
// one whose environment is null.
const QByteArray kUserTrades = R"({
  "trades": [
    {"id": 1, "symbol": "PAPER1", "environment": "paper", "account_name": "Paper", "direction": "long",
     "quantity": 1, "closed_at": "2025-03-07T10:00:00.000Z", "currency": "USD", "net_pnl": 12.5},
    {"id": 2, "symbol": "LIVE1", "environment": "live", "account_name": "Live", "direction": "short",
     "quantity": 2, "closed_at": "2025-03-07T11:00:00.000Z", "currency": "USD", "net_pnl": -3.0},
    {"id": 3, "symbol": "NOENV", "account_name": "Other", "direction": "long", "quantity": 3,
     "closed_at": "2025-03-07T12:00:00.000Z", "currency": "USD", "net_pnl": 1.0},
    {"id": 4, "symbol": "NULLENV", "environment": null, "account_name": "Other", "direction": "long",
     "quantity": 3, "closed_at": "2025-03-07T13:00:00.000Z", "currency": "USD", "net_pnl": 1.0}
  ],
  "open_positions": [
    {"symbol": "PPOS", "environment": "paper", "account_name": "Paper", "quantity": 1, "direction": "long"},
    {"symbol": "LPOS", "environment": "live", "account_name": "Live", "quantity": 1, "direction": "long"},
    {"symbol": "NPOS", "account_name": "Other", "quantity": 1, "direction": "short"},
    {"symbol": "ZPOS", "environment": null, "account_name": "Other", "quantity": 1, "direction": "short"}
  ],
  "issues": [
    {"symbol": "PISSUE", "message": "paper issue", "environment": "paper"},
    {"symbol": "LISSUE", "message": "live issue", "environment": "live"},
    {"symbol": "NISSUE", "message": "issue without environment"},
    {"symbol": "ZISSUE", "message": "issue of a null environment", "environment": null}
  ]
})";

} // namespace

// Qt Test runs each slot between init and cleanup, once for each row of its _data function if it
// has one. A typical test signs in, scripts an answer where the real service should not reply,
// shows a screen, waits with a QTRY macro for the reply and then checks texts, grids and logged
// requests.
class TestOwnerWorkspace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every test gets a service of its own with exactly two users. The users test expects them in
    // the order of creation, Olive before Max, and aRowOpensTheUsersOwnerView clicks row 1 to
    // reach Max.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>(60s, 10s);
        owner_ = service::createUser(store(), kOwnerEmail.toStdString(), "Olive", "owner", kTestPassword,
                                     kFastHashing);
        member_ = service::createUser(store(), kMemberEmail.toStdString(), "Max", "member", kTestPassword,
                                      kFastHashing);
        // The dialogs outlive a test. A path left in saveAnswer would turn the cancelled dialog of
        // a later test into a real save, and old requests would upset its count of one.
        dialogs().saveAnswer.reset();
        dialogs().saveRequests.clear();
    }

    // Runs after a failed test as well. The widgets were built on the controller that is reached
    // through f_, so the window goes first, then windows the test opened itself, and the fixture
    // only after them.
    void cleanup()
    {
        window_.reset();
        // Clicking a row or the holdings button opens views that window_ does not hold. Left open,
        // findOpen could return one of them in a later test.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->close();
        f_.reset();
        finishPendingWork();
    }

    // --- the users ---

    void usersGridListsEveryUser()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        // The list arrives with a reply from the service, so the test waits for both users before
        // it looks at the grid.
        QTRY_COMPARE(screen.state().users().size(), std::size_t(2));
        DataGrid *grid = gridNamed(screen, QStringLiteral("ownerUsers"));
        QVERIFY(grid);
        QCOMPARE(column(grid, 0), (QStringList{QStringLiteral("Olive"), QStringLiteral("Max")}));
        QCOMPARE(column(grid, 2), (QStringList{QStringLiteral("owner"), QStringLiteral("member")}));
        const QStringList texts = visibleTexts(screen);
        for (const QString &text :
             {OwnerState::kTitle, OwnerState::kNotice, OwnerState::kExportExcludes, OwnerState::kSelectHint})
            QVERIFY2(texts.contains(text), qPrintable(text));
    }

    void aMemberSeesTheRefusalAndNoUsers()
    {
        signIn(kMemberEmail);
        auto &screen = show(new OwnerScreen(controller()));
        // The notice appears only with the service's refusal, so once it is there the reply has
        // been handled and the next two checks need no waiting.
        QTRY_COMPARE(noticeTexts(screen, true),
                     QStringList{QStringLiteral("Only the platform owner can use this.")});
        QVERIFY(screen.state().users().empty());
        QVERIFY(visibleTexts(screen).contains(DataGrid::kEmptyText));
    }

    // Both rows are bad answers to a refresh, but they end differently: an error status against a
    // success whose body is an object where a list is expected.
    void failedRefreshKeepsTheUsers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << 500 << QByteArray(R"({"detail":"Busy."})");
        QTest::newRow("not a list") << 200 << QByteArray(R"({"users":[]})");
    }

    void failedRefreshKeepsTheUsers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_COMPARE(screen.state().users().size(), std::size_t(2));
        // The first load must be over before the answer is scripted. The scripted answer serves
        // one request only, and it is meant for the refresh below.
        QTRY_VERIFY(!screen.state().busy());
        service().scriptOnce(QStringLiteral("GET"), QStringLiteral("/admin/users"), status, body);
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerRefreshUsers"), Qt::LeftButton);
        QTRY_VERIFY(!screen.state().busy());
        // A failure keeps the list; a reply that is not a list is a successful load of no users.
        QCOMPARE(screen.state().users().size(), status == 200 ? std::size_t(0) : std::size_t(2));
        // Status 500 must leave two users and show a notice, while status 200 must leave none and
        // show no notice.
        QCOMPARE(noticeTexts(screen, true).isEmpty(), status == 200);
    }

    void aRowOpensTheUsersOwnerView()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_COMPARE(screen.state().users().size(), std::size_t(2));
        // Row 1 is Max, the second user created in init.
        clickRow(*gridNamed(screen, QStringLiteral("ownerUsers")), 1);
        QTRY_VERIFY(findOpen<OwnerUserScreen>());
        OwnerUserScreen *view = findOpen<OwnerUserScreen>();
        // The heading is looked for in the whole window and the line with the address in the view
        // itself.
        QVERIFY(visibleTexts(*view->window()).contains(QStringLiteral("Max · owner view")));
        QVERIFY(visibleTexts(*view).contains(QStringLiteral("member@example.test · Read-only owner view")));
    }

    // --- the export ---

    void cancelledDialogSendsNothing()
    {
        // saveAnswer was reset by init and is not set here, which stands for a dialog closed
        // without a choice.
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_VERIFY(!screen.state().busy());
        // Started a moment before local midnight: named with that day.
        screen.state().setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(23, 59, 59, 999)); });
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerExport"), Qt::LeftButton);
        QTRY_VERIFY(!screen.state().busy());
        QCOMPARE(dialogs().saveRequests.size(), 1);
        const SaveFileRequest &request = dialogs().saveRequests.front();
        QCOMPARE(request.suggestedName, QStringLiteral("Ambrel-data-2025-03-07.json"));
        QCOMPARE(request.types.size(), 1);
        QCOMPARE(request.types.front().label, QStringLiteral("Journal JSON export"));
        QCOMPARE(request.types.front().extensions, QStringList{QStringLiteral("json")});
        // The dialog comes before the request, so a cancelled export must not have asked the
        // service for anything.
        QCOMPARE(f_->requestsTo("GET", "/admin/export"), 0);
        QVERIFY(noticeTexts(screen, false).filter(OwnerState::kSaved).isEmpty());
        QVERIFY(noticeTexts(screen, true).isEmpty());
    }

    // The first row needs zeros added, 3 to 03 and 7 to 07. The other two sit on both sides of a
    // new year, where a wrong year would show.
    void fileNameUsesTheLocalDate_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        QTest::newRow("single digits") << QDate(2025, 3, 7) << "Ambrel-data-2025-03-07.json";
        QTest::newRow("new year's eve") << QDate(2024, 12, 31) << "Ambrel-data-2024-12-31.json";
        QTest::newRow("new year's day") << QDate(2025, 1, 1) << "Ambrel-data-2025-01-01.json";
    }

    void fileNameUsesTheLocalDate()
    {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        QCOMPARE(OwnerState::exportFileName(date), name);
    }

    // The expected bytes fix the details of the format: empty lists and maps stay on one line, "é"
    // is written as UTF-8 and not as an escape, and no line break follows the end. A lone 12.5
    // must stay 12.5 and not become 1.25E1, the form boost::json's own serializer gives.
    void replyIsWrittenIndentedByTwoSpaces_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("map") << QByteArray(R"({"a":[],"b":{},"c":[1,{"d":"é"}]})")
                             << QByteArray(
                                    "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": "
                                    "\"é\"\n    }\n  ]\n}");
        QTest::newRow("list") << QByteArray(R"([true,null,"x"])")
                              << QByteArray("[\n  true,\n  null,\n  \"x\"\n]");
        QTest::newRow("single value") << QByteArray("12.5") << QByteArray("12.5");
    }

    void replyIsWrittenIndentedByTwoSpaces()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, written);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("export.json"));
        // The old text is longer than the shortest reply: 15 bytes against the 4 of "12.5".
        // Writing over it without cutting the file would leave "12.5lder export".
        writeFile(path, "an older export");
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_VERIFY(!screen.state().busy());
        service().scriptOnce(QStringLiteral("GET"), QStringLiteral("/admin/export"), 200, reply);
        dialogs().saveAnswer = path;
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerExport"), Qt::LeftButton);
        QTRY_COMPARE(noticeTexts(screen, false).filter(OwnerState::kSaved).size(), 1);
        QCOMPARE(readFile(path), written);
        // The file must not start with the UTF-8 byte order mark.
        QVERIFY(!readFile(path).startsWith("\xEF\xBB\xBF"));
        // Only the export itself may remain in the folder, so a temporary file used for saving has
        // to be gone by now.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("export.json")});
    }

    void serviceExportIsSavedWhole()
    {
        // The journal belongs to the member while the owner exports, so the trades found at the
        // end show that the export reaches beyond the signed-in user.
        service::seedDemoJournal(store(), member_.id);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("all.json"));
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_VERIFY(!screen.state().busy());
        dialogs().saveAnswer = path;
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerExport"), Qt::LeftButton);
        // Both buttons wait for the export.
        QVERIFY(!screen.findChild<QPushButton *>("ownerExport")->isEnabled());
        QVERIFY(!screen.findChild<QPushButton *>("ownerRefreshUsers")->isEnabled());
        QTRY_COMPARE(noticeTexts(screen, false).filter(OwnerState::kSaved).size(), 1);
        const QByteArray bytes = readFile(path);
        // The service's order of keys has to survive the rewriting: "exported_at" stays first,
        // indented by two spaces.
        QVERIFY(bytes.startsWith("{\n  \"exported_at\": "));
        const boost::json::value parsed = boost::json::parse(bytes.toStdString());
        QCOMPARE(parsed.at("users").as_array().size(), std::size_t(2));
        QVERIFY(!parsed.at("trades").as_array().empty());
    }

    void writeFailureKeepsTheOldFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("export.json"));
        writeFile(path, "an older export");
        // Only the folder is locked. The old file could still be opened and overwritten in place,
        // so the expected failure comes about only if saving first needs a new entry in the
        // folder.
        if (!makeReadOnly(folder.path())) QSKIP("this system cannot make a folder read-only");
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_VERIFY(!screen.state().busy());
        dialogs().saveAnswer = path;
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerExport"), Qt::LeftButton);
        QTRY_VERIFY(!screen.state().busy());
        // The results are collected while the folder is locked, and it is unlocked before they are
        // compared: a failed QCOMPARE leaves the test at once and would skip makeWritable.
        const QByteArray kept = readFile(path);
        const QStringList entries = QDir(folder.path()).entryList(QDir::Files);
        makeWritable(folder.path());
        QCOMPARE(noticeTexts(screen, true), QStringList{kGenericFailure});
        QCOMPARE(kept, QByteArray("an older export"));
        QCOMPARE(entries, QStringList{QStringLiteral("export.json")});
    }

    void nothingIsWrittenAfterSignOut()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("export.json"));
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerScreen(controller()));
        QTRY_VERIFY(!screen.state().busy());
        // The delay holds the reply back for 400 ms, which leaves time to sign out while the
        // export is under way. The status and body are those of a success, so nothing but the
        // sign-out can keep the file from being written.
        service::Fault slow;
        slow.status = 200;
        slow.body = R"({"users":[]})";
        slow.delay = 400ms;
        service().server().scriptOnce("GET", "/admin/export", slow);
        dialogs().saveAnswer = path;
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerExport"), Qt::LeftButton);
        // The sign-out must not overtake the request, so the test waits until the service has
        // logged it.
        QTRY_COMPARE(f_->requestsTo("GET", "/admin/export"), 1);
        test::waitFor(controller().logout());
        // An export given up by the sign-out still has to end the busy state. The path did not
        // exist before, so its absence afterwards shows that nothing was written.
        QTRY_VERIFY(!screen.state().busy());
        QVERIFY(!QFile::exists(path));
        QVERIFY(noticeTexts(screen, false).filter(OwnerState::kSaved).isEmpty());
    }

    // --- one user's view ---

    void filtersDifferByList_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<QStringList>("trades");
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<QStringList>("issues");
        // Trades match the environment exactly; positions and issues without one (missing or null)
        // show under both.
        QTest::newRow("paper") << 0 << QStringList{"PAPER1"} << QStringList{"PPOS", "NPOS", "ZPOS"}
                               << QStringList{"PISSUE", "NISSUE", "ZISSUE"};
        QTest::newRow("live") << 1 << QStringList{"LIVE1"} << QStringList{"LPOS", "NPOS", "ZPOS"}
                              << QStringList{"LISSUE", "NISSUE", "ZISSUE"};
    }

    void filtersDifferByList()
    {
        QFETCH(int, segment);
        QFETCH(QStringList, trades);
        QFETCH(QStringList, positions);
        QFETCH(QStringList, issues);
        signIn(kOwnerEmail);
        const QString path = tradesPath(member_.id);
        // Scripted before the screen is made, because the screen loads the trades by itself and
        // this answer has to meet that first request.
        service().scriptOnce(QStringLiteral("GET"), path, 200, kUserTrades);
        auto &screen = show(new OwnerUserScreen(controller(), memberRow()));
        OwnerUserState &state = screen.state();
        QTRY_VERIFY(state.reply());
        QCOMPARE(state.environment(), QStringLiteral("paper")); // whatever the workspace shows
        // Counted after the first reply, so the comparison below sees only requests caused by the
        // switch.
        const int sent = f_->requestsTo("GET", path.toUtf8().constData());
        // The view starts with paper, so only the live row has to click.
        if (segment == 1) {
            auto *live = findByText<QAbstractButton>(*screen.findChild<QWidget *>("ownerUserEnvironment"),
                                                     QStringLiteral("Live"));
            QVERIFY(live);
            QTest::mouseClick(live, Qt::LeftButton);
            QCOMPARE(state.environment(), QStringLiteral("live"));
        }
        QCOMPARE(f_->requestsTo("GET", path.toUtf8().constData()), sent); // the switch asks for nothing
        QTRY_COMPARE(column(gridNamed(screen, QStringLiteral("ownerUserTrades")), 0), trades);
        auto *tile = screen.findChild<ExpansionTile *>("ownerUserPositions");
        // The positions stay collapsed, yet their grid already exists and follows the environment,
        // so its rows can be read without opening the tile.
        QVERIFY(!tile->isExpanded());
        QCOMPARE(column(gridNamed(screen, QStringLiteral("ownerUserPositionGrid")), 0), positions);
        QStringList expected;
        for (const QString &issue : issues)
            expected << QStringLiteral("Symbol: ") + issue;
        QTRY_COMPARE(issueLeads(screen), expected);
    }

    // 250 paper trades among as many live ones: a page of 100 at a time.
    void tradesAreShownAPageAtATime()
    {
        // Even ids are paper and odd ones live, so the paper trades are S0, S2 and so on up to
        // S498. The reply has no positions or issues at all, and the view must accept that.
        boost::json::array trades;
        for (int i = 0; i < 500; ++i)
            trades.push_back(boost::json::object{
                {"id", i}, {"symbol", "S" + std::to_string(i)}, {"environment", i % 2 ? "live" : "paper"}});
        const std::string body = boost::json::serialize(boost::json::object{{"trades", std::move(trades)}});
        signIn(kOwnerEmail);
        service().scriptOnce(QStringLiteral("GET"), tradesPath(member_.id), 200,
                             QByteArray::fromStdString(body));
        auto &screen = show(new OwnerUserScreen(controller(), memberRow()));
        QTRY_VERIFY(screen.state().reply());
        auto *more = screen.findChild<QPushButton *>("ownerUserMoreTrades");
        // The last symbol proves that the pages are cut after filtering. The n-th paper trade has
        // the id 2 * (n - 1): S198 ends the first 100, S398 the first 200 and S498 all 250.
        // Cutting before the filter would leave just 50 paper trades of the first 100.
        for (const int shown : {100, 200, 250}) {
            const QStringList symbols = column(gridNamed(screen, QStringLiteral("ownerUserTrades")), 0);
            QCOMPARE(symbols.size(), shown);
            QCOMPARE(symbols.front(), QStringLiteral("S0"));
            QCOMPARE(symbols.back(), QStringLiteral("S") + QString::number(2 * (shown - 1)));
            // The button has to vanish with the last page, so the final round only checks and does
            // not click.
            QTRY_COMPARE(more->isVisible(), shown < 250);
            if (shown < 250) QTest::mouseClick(more, Qt::LeftButton);
        }
    }

    // "Refresh" with the same trades takes them into the grids shown: the same grids, the trades
    // grid's current cell kept.
    void refreshKeepsTheGrids()
    {
        signIn(kOwnerEmail);
        const QString path = tradesPath(member_.id);
        service().scriptOnce(QStringLiteral("GET"), path, 200, kUserTrades);
        auto &screen = show(new OwnerUserScreen(controller(), memberRow()));
        QTRY_VERIFY(screen.state().reply());
        QTRY_VERIFY(!screen.state().busy());
        // A QPointer becomes null when its grid is deleted, so a grid replaced by the refresh
        // cannot pass for the old one in the comparisons below.
        const QPointer<DataGrid> trades = gridNamed(screen, QStringLiteral("ownerUserTrades"));
        const QPointer<DataGrid> positions = gridNamed(screen, QStringLiteral("ownerUserPositionGrid"));
        QVERIFY(trades && trades->table() && positions);
        // Column 1 and not 0, so that a selection reset to the first cell would be noticed.
        trades->table()->setCurrentIndex(trades->table()->model()->index(0, 1));
        service().scriptOnce(QStringLiteral("GET"), path, 200, kUserTrades);
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerUserRefresh"), Qt::LeftButton);
        // Waiting for busy first makes sure that the refresh has started. Waiting only for its end
        // could succeed on the idle state from before.
        QTRY_VERIFY(screen.state().busy());
        QTRY_VERIFY(!screen.state().busy());
        QCOMPARE(gridNamed(screen, QStringLiteral("ownerUserTrades")), trades.data());
        QCOMPARE(gridNamed(screen, QStringLiteral("ownerUserPositionGrid")), positions.data());
        QCOMPARE(trades->table()->currentIndex().column(), 1);
        QCOMPARE(column(trades, 0), QStringList{"PAPER1"});
    }

    // A refusal shows the service's own text. A success whose body is not an object shows the
    // generic message, unlike the users list, where a reply of the wrong shape counts as no users.
    void failedReloadKeepsThePreviousReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << 403 << QByteArray(R"({"detail":"Only the platform owner can use this."})")
                                 << "Only the platform owner can use this.";
        QTest::newRow("not an object") << 200 << QByteArray("[]") << kGenericFailure;
    }

    void failedReloadKeepsThePreviousReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        signIn(kOwnerEmail);
        const QString path = tradesPath(member_.id);
        service().scriptOnce(QStringLiteral("GET"), path, 200, kUserTrades);
        auto &screen = show(new OwnerUserScreen(controller(), memberRow()));
        QTRY_VERIFY(screen.state().reply());
        QTRY_VERIFY(!screen.state().busy());
        service().scriptOnce(QStringLiteral("GET"), path, status, body);
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerUserRefresh"), Qt::LeftButton);
        QTRY_VERIFY(!screen.state().busy());
        QCOMPARE(noticeTexts(screen, true), QStringList{message});
        // The paper trade of the first reply must still be there next to the notice.
        QCOMPARE(column(gridNamed(screen, QStringLiteral("ownerUserTrades")), 0), QStringList{"PAPER1"});
    }

    void realTradesOpenTheirReadOnlyReview()
    {
        // Real records are needed here, since the review opened by the click is answered by the
        // service and not by a scripted reply.
        service::seedDemoJournal(store(), member_.id);
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerUserScreen(controller(), memberRow()));
        QTRY_VERIFY(screen.state().reply());
        DataGrid *trades = gridNamed(screen, QStringLiteral("ownerUserTrades"));
        QVERIFY(trades && !trades->rows().empty());
        clickRow(*trades, 0);
        QTRY_VERIFY(findOpen<TradeDetailState>());
        TradeDetailState *review = findOpen<TradeDetailState>();
        QVERIFY(review->config().readOnly);
        QVERIFY(!review->config().embedded);
        QVERIFY(!review->config().hasPrevious && !review->config().hasNext);
        // The first line of the table and the first entry of rows() must be the same trade, so
        // this also catches a click that opens another row's review.
        QCOMPARE(review->config().trade.at("id"), trades->rows().front().at("id"));
        QTRY_VERIFY(visibleTexts(*review).contains(QStringLiteral("Read-only owner view.")));
    }

    void holdingsOpenTheUsersPortfolio()
    {
        signIn(kOwnerEmail);
        auto &screen = show(new OwnerUserScreen(controller(), memberRow()));
        QTRY_VERIFY(!screen.state().busy());
        QTest::mouseClick(screen.findChild<QPushButton *>("ownerUserHoldings"), Qt::LeftButton);
        QTRY_VERIFY(findOpen<PortfolioScreen>());
        const QString path = QStringLiteral("/admin/users/") + QString::fromStdString(member_.id) +
                             QStringLiteral("/portfolio");
        // The portfolio must be asked for under the member's id, exactly once, and not under the
        // signed-in owner's own address.
        QTRY_COMPARE(f_->requestsTo("GET", path.toUtf8().constData()), 1);
        // The owner only reads here, so the button that would change the member's data must be
        // missing.
        QVERIFY(!findOpen<PortfolioScreen>()->findChild<QPushButton *>("reconcileMissingValues"));
    }

    void userIdTravelsAsOnePathSegment()
    {
        signIn(kOwnerEmail);
        boost::json::object row = memberRow();
        // Unencoded, the "?" and "#" would end the path and the query.
        row["id"] = "a b?c#d";
        auto &screen = show(new OwnerUserScreen(controller(), row));
        QTRY_VERIFY(!screen.state().busy());
        const auto logged = service().server().requests();
        bool found = false;
        // The logged path is compared in its encoded form: the space is %20, "?" is %3F and "#" is
        // %23. Without this the path would stop at "a b" and "/trades" would be lost.
        for (const auto &request : logged)
            found = found || request.path == "/admin/users/a%20b%3Fc%23d/trades";
        QVERIFY(found);
        // No user has this id, so the refusal is expected. It also shows that the request reached
        // the route for a user's trades.
        QCOMPARE(noticeTexts(screen, true), QStringList{QStringLiteral("User not found.")});
    }

private:
    // Blocks until the login is answered. As in clickRow, a failed check leaves only this helper
    // and the test carries on with its next line.
    void signIn(const QString &email)
    {
        QVERIFY(test::waitFor(controller().login(email, QString::fromStdString(kTestPassword), false)));
    }

    // A row shaped like one of the users list, for opening the view without going through the
    // grid. The id is the real one from the store, so unscripted requests find the member.
    boost::json::object memberRow() const
    {
        return {{"id", member_.id},
                {"display_name", "Max"},
                {"email", "member@example.test"},
                {"role", "member"},
                {"account_count", 0},
                {"event_count", 0},
                {"created_at", "2025-01-01T00:00:00.000Z"}};
    }

    // The id is put in as it is, which suits only ids without special characters.
    // userIdTravelsAsOnePathSegment therefore writes its encoded path out by hand.
    static QString tradesPath(const std::string &userId)
    {
        return QStringLiteral("/admin/users/") + QString::fromStdString(userId) + QStringLiteral("/trades");
    }

    // Opening with WriteOnly empties an existing file. The bytes are surely on their way to the
    // system only when the QFile closes at the end of this function, before the caller goes on.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file and an empty one both give an empty array, so a test that a file was not
    // written has to use QFile::exists.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A visible view of that type in any window.
    template <typename T> static T *findOpen()
    {
        // Searches below the top-level widgets, so a T that is itself a window is not found.
        // isVisible also needs every parent to be shown, which leaves out views in hidden windows.
        // Null when there is none, so callers wait for it with QTRY_VERIFY.
        for (QWidget *top : QApplication::topLevelWidgets())
            for (T *view : top->findChildren<T *>())
                if (view->isVisible()) return view;
        return nullptr;
    }

    // window_ owns the window around the view, so the returned reference is good until cleanup or
    // the next call of show, which destroys the earlier window.
    template <typename View> View &show(View *view, QSize size = QSize(1100, 900))
    {
        window_ = windowHolding(view, size);
        return *view;
    }

    // These reach through f_, which is set only between init and cleanup.
    JournalController &controller() { return f_->controller(); }
    ServiceFixture &service() { return f_->service(); }
    service::Store &store() { return f_->service().store(); }

    // Declared before window_ so that it is destroyed after it, the same order that cleanup keeps.
    std::unique_ptr<ControllerFixture> f_;
    std::unique_ptr<QWidget> window_;
    service::User owner_;
    service::User member_;
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestOwnerWorkspace)
#include "test_owner_workspace.moc"

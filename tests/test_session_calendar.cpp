// The session calendar page against the in-process service: month loads, day selection, the
// session reflection's load and save, and its leave checks.
#include "accounts/auth.h"
#include "core/controller.h"
#include "journal/session_calendar.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/navigation.h"
#include "ui/theme.h"
#include "workspace/workspace.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Trades 11 and 12 belong to the 6th in kMonth and 13 belongs to neither of its days, so a day
// list of two shows that the journal was filtered by the day's ids. Tests rely on the order too:
// EURUSD comes first and GBPUSD last.
const QByteArray kTrades = R"({"trades":[
    {"id":11,"symbol":"EURUSD","net_pnl":12.5,"account_id":"a1","account_name":"Main"},
    {"id":12,"symbol":"GBPUSD","net_pnl":-4,"account_id":"a1","account_name":"Main"},
    {"id":13,"symbol":"USDJPY","net_pnl":3,"account_id":"a1","account_name":"Main"}],"open_positions":[]})";

// A month answer of two days: the 5th without trades, the 6th with trades 11 and 12.
const QByteArray kMonth = R"({"filters":{"currency":"USD"},"calendar":{"leading_empty_days":4,"days":[
    {"date":"2024-03-05","closed_count":0,"net_pnl":null,"trades":[]},
    {"date":"2024-03-06","closed_count":2,"net_pnl":8.5,"trades":[{"id":11},{"id":12}]}]}})";

// The document key of a day's reflection: date, environment, account and currency joined by
// underscores, with "all" standing where no account is chosen. The saved document then carries a
// null account_id.
const QString kDayKey = QStringLiteral("2024-03-06_paper_all_USD");

// Returns the first visible dialog, or null when none is shown. Both the descendants of each
// top-level widget and the widget itself are checked, so a dialog is found whether or not it has a
// parent.
QDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        for (QDialog *dialog : widget->findChildren<QDialog *>())
            if (dialog->isVisible()) return dialog;
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Polls with the event loop running until a dialog is visible, then clicks the button with that
// text. The caller must have started the task that asks and not yet waited for it, since that task
// ends only once the question is answered.
void answerDialog(const QString &button)
{
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog()) != nullptr);
    QTest::mouseClick(findByText<QPushButton>(*dialog, button), Qt::LeftButton);
}

// Parses a JSON text whose root must be an object; any other root, or malformed text, throws. The
// object is returned by value, so it outlives the parsed document.
boost::json::object object(const char *text)
{
    return boost::json::parse(text).as_object();
}

} // namespace

// The calendar page of `workspace`, shown at a laptop's size, once its month is loaded; null
// when it did not load in time.
PdfCalendar *openCalendar(Workspace &workspace)
{
    // The size is set before the window is shown, so the layout that tests later measure, tap and
    // grab starts from known dimensions.
    workspace.resize(1280, 820);
    workspace.show();
    ambrel::test::waitFor(workspace.state().navigate(pages::kCalendar, QString(), std::nullopt));
    PdfCalendar *calendar = nullptr;
    // The page is looked up afresh on each poll, because it may not exist yet on the first ones.
    // Finding it is not enough: its month must also have ended loading, as the day's trades and
    // the reflection depend on that.
    const bool loaded = QTest::qWaitFor([&workspace, &calendar] {
        calendar = workspace.findChild<PdfCalendar *>();
        return calendar && !calendar->state().loading;
    });
    // After a timeout the pointer may already be set to a page still loading, so the flag decides,
    // not the pointer. Callers verify the result before using it.
    return loaded ? calendar : nullptr;
}

// Each test gets its own signed-in controller and service from init(). A request with a scripted
// answer gets that answer once; the others are answered by the in-process service from its store.
// Slots ending in _data supply the rows for the slot of the same name. Most tests follow one
// order: script the month, build the page, wait until loading ends, then act.
class TestSessionCalendar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Leaves the controller signed in, its journal filled with kTrades and its workspace documents
    // loaded. The user and the session are real rows in the service's store, while the login
    // answer is scripted to hand out that session's token. The address and password given to
    // login() therefore need not match the stored account.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>();
        const auto user = service::createUser(store(), "ada@example.test", "Ada", "owner",
                                              "a password that is long enough", 1000);
        const QString token = QString::fromStdString(service::openSession(store(), user.id, false).token);
        f_->service().scriptOnce("POST", "/auth/login", 200,
                                 sessionAnswer(token, QString::fromStdString(user.id)));
        // Scripted before the login, because signing in fetches the journal; the day's trades in
        // later tests come from this answer.
        f_->scriptRefresh(kTrades);
        QVERIFY(ambrel::test::waitFor(f_->controller().login(QStringLiteral("ada@example.com"),
                                                             QStringLiteral("a long password!"), true)));
        // The session reflection works only with the workspace documents loaded, so a failure here
        // is reported before it can show up as a disabled editor in some test.
        QVERIFY(f_->controller().documents().loaded());
        // Drops the requests of the sign-in, so that the counts in the tests cover only what the
        // tests themselves cause.
        f_->service().server().clearRequests();
    }

    // Pages and workspaces are locals of the test slots, so they are gone before the controller
    // they refer to is destroyed here.
    void cleanup() { f_.reset(); }

    // Rows for the rules of one day cell. The expected fill travels as an int, so the enum needs
    // no meta type of its own, and an empty expected result means that the result text is not
    // compared.
    void dayCellRules_data()
    {
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("fill");
        using Fill = CalendarDayCell::Fill;
        // Index 2 gives day number 3 although the date says the 20th: the number is the zero-based
        // position plus one.
        QTest::newRow("number from position, not date")
            << R"({"date":"2024-03-20","closed_count":1,"net_pnl":5})" << 2 << 3 << "+5.00"
            << "1 trade" << int(Fill::positive);
        // The result may arrive as text: "-7.5" is read as a number, shown with two decimals, and
        // its sign picks the negative fill.
        QTest::newRow("three trades, a loss")
            << R"({"date":"2024-03-02","closed_count":3,"net_pnl":"-7.5"})" << 1 << 2 << "-7.50"
            << "3 trades" << int(Fill::negative);
        // Zero takes the positive fill but no plus sign, unlike the "+5.00" of a real gain.
        QTest::newRow("zero result counts as gain")
            << R"({"date":"2024-03-02","closed_count":2,"net_pnl":0})" << 1 << 2 << "0.00"
            << "2 trades" << int(Fill::positive);
        QTest::newRow("unparseable result counts as zero")
            << R"({"date":"2024-03-02","closed_count":2,"net_pnl":"n/a"})" << 1 << 2 << ""
            << "2 trades" << int(Fill::positive);
        // A missing closed_count means no trades, and then a net_pnl of 4 colours nothing.
        QTest::newRow("no trades, no fill") << R"({"date":"2024-03-02","net_pnl":4})" << 0 << 1 << ""
                                            << "" << int(Fill::none);
        // The date equals the selected day passed by the test, and selection wins over the
        // negative fill that -1 would otherwise give.
        QTest::newRow("selected") << R"({"date":"2024-03-06","closed_count":2,"net_pnl":-1})" << 5 << 6
                                  << "-1.00"
                                  << "2 trades" << int(Fill::selected);
    }

    void dayCellRules()
    {
        QFETCH(QString, day);
        QFETCH(int, index);
        QFETCH(int, number);
        QFETCH(QString, result);
        QFETCH(QString, count);
        QFETCH(int, fill);
        // The selected day is the same for all rows, so only the row dated 2024-03-06 can come out
        // as selected.
        const CalendarDayCell cell =
            calendarDayCell(object(day.toUtf8().constData()), index, QStringLiteral("2024-03-06"));
        QCOMPARE(cell.number, number);
        QCOMPARE(cell.count, count);
        QCOMPARE(int(cell.fill), fill);
        if (!result.isEmpty()) QCOMPARE(cell.result, result);
        // hasTrades must agree with the count text: a cell with a count has trades, one with an
        // empty count has none.
        QCOMPARE(cell.hasTrades, !count.isEmpty());
    }

    // Rows for the day chosen after a load. In kMonth the 5th has a closed_count of 0 and is
    // passed over for the 6th; when no day has trades the first one is taken; without days nothing
    // is selected and no session document is asked for.
    void monthLoadSelectsADay_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("sessionLoads");
        QTest::newRow("first day with trades") << kMonth << "2024-03-06"
                                               << "Wednesday, Mar 6" << 1;
        QTest::newRow("first day when none has trades")
            << QByteArray(R"({"calendar":{"days":[{"date":"2024-03-01"},{"date":"2024-03-02"}]}})")
            << "2024-03-01"
            << "Friday, Mar 1" << 1;
        QTest::newRow("no days") << QByteArray(R"({"calendar":{"days":[]}})") << ""
                                 << "Select a day" << 0;
    }

    void monthLoadSelectsADay()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, selected);
        QFETCH(QString, title);
        QFETCH(int, sessionLoads);
        // Scripted before the page is built, since building it already starts the month load.
        f_->service().scriptOnce("GET", "/performance", 200, answer);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);

        const auto loads = f_->service().server().requestsTo("GET", "/performance");
        QCOMPARE(loads.size(), std::size_t(1));
        // The page asks for its own month, which the scripted answer's dates do not change, so the
        // expected query reads the month from the state. Without a chosen account or currency
        // neither appears in the query.
        QCOMPARE(QString::fromStdString(loads.front().query),
                 QStringLiteral("environment=paper&period=month&month=") +
                     calendar.state().month.toString(QStringLiteral("yyyy-MM")));
        // An absent selection compares as an empty string, which is what the "no days" row
        // expects.
        QCOMPARE(calendar.state().selectedDate.value_or(QString()), selected);
        QCOMPARE(calendar.findChild<QLabel *>(QStringLiteral("calendarDayTitle"))->text(), title);
        // Selecting a day loads its reflection exactly once, and the save button is enabled only
        // if there is a day to save for.
        QCOMPARE(f_->requestsTo("GET", "/workspace/documents/session"), sessionLoads);
        QCOMPARE(calendar.reflection().saveButton()->isEnabled(), sessionLoads == 1);
    }

    void monthLoadSendsTheScope()
    {
        // Account and currency are chosen before the page exists, and the requests are cleared
        // afterwards, so the query checked below is the page's own. It carries account_id and then
        // currency after the month.
        ambrel::test::waitFor(f_->controller().selectScope(QStringLiteral("acc-1")));
        ambrel::test::waitFor(f_->controller().selectCurrency(QStringLiteral("EUR")));
        f_->service().server().clearRequests();
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        const auto loads = f_->service().server().requestsTo("GET", "/performance");
        QCOMPARE(QString::fromStdString(loads.back().query),
                 QStringLiteral("environment=paper&period=month&month=%1&account_id=acc-1&currency=EUR")
                     .arg(calendar.state().month.toString(QStringLiteral("yyyy-MM"))));
    }

    void shiftCrossesTheYear()
    {
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        // Steps back to January from whatever month the page opens on, so the test does not depend
        // on the date it runs. From June, for instance, this takes five shifts.
        while (calendar.state().month.month() != 1)
            ambrel::test::waitFor(calendar.shift(-1));
        const int year = calendar.state().month.year();
        ambrel::test::waitFor(calendar.shift(-1));
        // One step back from January must lower the year as well: from 2024-01-01 to 2023-12-01.
        // The state holds a month as its first day, and the query names it as year and month.
        QCOMPARE(calendar.state().month, QDate(year - 1, 12, 1));
        QCOMPARE(
            QString::fromStdString(f_->service().server().requestsTo("GET", "/performance").back().query),
            QStringLiteral("environment=paper&period=month&month=%1-12").arg(year - 1));
        ambrel::test::waitFor(calendar.shift(1));
        QCOMPARE(calendar.state().month, QDate(year, 1, 1));
        QVERIFY(!calendar.state().loading);
    }

    // A month seen before goes back to the service with its answer's ETag: unchanged, the 304 keeps the
    // answer held for it; after a change to the journal the month's new figures come instead.
    void aMonthSeenBeforeIsAskedAboutByItsEtag_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unchanged") << false;
        QTest::newRow("a trade closed in that month meanwhile") << true;
    }

    void aMonthSeenBeforeIsAskedAboutByItsEtag()
    {
        QFETCH(bool, changed);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        // Keeps the first answer for comparison after the page has gone to the next month and
        // back.
        const JsonDocument first = calendar.state().performance;
        QVERIFY(first);
        const QDate month = calendar.state().month;
        ambrel::test::waitFor(calendar.shift(1));
        QVERIFY(calendar.state().performance != first);
        if (changed) {
            // The lock on the store lives until the end of this block, so it is released before
            // the page sends its next request to the same service.
            auto db = store().lock();
            // The account is attached to the user through the address stored by init(), not the
            // one typed at login; with another address the SELECT would find no user and insert
            // nothing.
            db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                       "SELECT id, 'Main', 'paper', 'tradingview', 'USD', '2024-01-01T00:00:00.000Z' "
                       "FROM users WHERE email = 'ada@example.test'")
                .run();
            // Nine days after the first is the 10th, well inside the month. 15:00 UTC is 10:00 of
            // the same day in UTC-05:00, the zone written into saved notes.
            const std::int64_t closedAt =
                QDateTime(month.addDays(9), QTime(15, 0), Qt::UTC).toMSecsSinceEpoch();
            // The closing time is bound once and used twice: the trade opens 60000 ms, one minute,
            // before it closes.
            db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                       "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                       "commission_currency, pnl_basis) SELECT user_id, id, 'EURUSD', 'long', 1, 1.1, 1.2, "
                       "?1 - 60000, ?1, 'USD', 5, 0, 0, 5, 'USD', 'fills' FROM accounts")
                .bindAll(closedAt)
                .run();
        }
        f_->service().server().clearRequests();
        ambrel::test::waitFor(calendar.shift(-1));
        QCOMPARE(calendar.state().month, month);

        const auto loads = f_->service().server().requestsTo("GET", "/performance");
        QCOMPARE(loads.size(), std::size_t(1));
        // The return to the month must carry the ETag of the first answer; without this header the
        // service could not reply that nothing changed.
        QVERIFY(!loads.front().header("If-None-Match").value_or("").empty());
        QCOMPARE(calendar.state().performance == first, !changed);
        const boost::json::value &days = calendar.state().performance->at("calendar").at("days");
        // Days are indexed from zero, so index 9 is the 10th, the day of the inserted trade.
        QCOMPARE(days.at(9).at("closed_count"), boost::json::value(changed ? 1 : 0));
        // The selection follows the figures: with the trade, the 10th is the first day with
        // trades; without it no day has any, and the first of the month is taken.
        QCOMPARE(calendar.state().selectedDate.value_or(QString()),
                 month.addDays(changed ? 9 : 0).toString(Qt::ISODate));
    }

    // Follows one day's notes through a first save, a second save and a reload. The first save
    // creates the document, the second must name the revision it replaces, and the text must
    // return only for the day it was written on.
    void notesAreSavedAndComeBackPerDay()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        QCOMPARE(calendar.keyName(), kDayKey);
        QCOMPARE(calendar.currency(), QStringLiteral("USD"));
        // The key is read back through QUrlQuery, so the check does not depend on how the query
        // was percent-encoded.
        QCOMPARE(
            QUrlQuery(
                QString::fromStdString(
                    f_->service().server().requestsTo("GET", "/workspace/documents/session").back().query))
                .queryItemValue(QStringLiteral("key")),
            kDayKey);

        // The spaces around the notes must survive the save, while tags are split at commas,
        // trimmed and dropped when empty: " a, ,b " becomes "a" and "b".
        calendar.reflection().notesInput()->setPlainText(QStringLiteral(" Patient entries. "));
        calendar.reflection().tagsInput()->setText(QStringLiteral(" a, ,b "));
        QVERIFY(calendar.dirty());
        ambrel::test::waitFor(calendar.save());
        QVERIFY(!calendar.dirty());
        QCOMPARE(calendar.state().notice, std::optional<QString>(QStringLiteral("Session notes saved.")));
        const auto puts =
            f_->service().server().requestsTo("PUT", "/workspace/documents/session/" + kDayKey.toStdString());
        QCOMPARE(puts.size(), std::size_t(1));
        const auto first = boost::json::parse(puts.back().body).as_object();
        // Nothing was stored for this day, so there is no revision to expect, and the field is
        // left out rather than sent as zero or null.
        QVERIFY(!first.contains("expected_revision"));
        // Comparing the serialized text fixes the order of the fields as well as their values.
        QCOMPARE(
            boost::json::serialize(first.at("document")),
            std::string(R"({"date":"2024-03-06","environment":"paper","account_id":null,"currency":"USD",)"
                        R"("timezone":"UTC-05:00","notes":" Patient entries. ","tags":["a","b"]})"));

        calendar.reflection().notesInput()->setPlainText(QStringLiteral("Second thoughts"));
        // "Session notes saved." does not stand beside "Unsaved changes".
        QVERIFY(calendar.dirty());
        QVERIFY(!calendar.state().notice);
        ambrel::test::waitFor(calendar.save());
        const auto second =
            f_->service().server().requestsTo("PUT", "/workspace/documents/session/" + kDayKey.toStdString());
        // The first save's answer gave revision 1, which the page must keep and send back; the
        // service then counts up to 2.
        QCOMPARE(boost::json::parse(second.back().body).at("expected_revision"), boost::json::value(1));
        QCOMPARE(calendar.state().record->at("revision"), boost::json::value(2));

        // Another day starts empty; coming back loads the saved text as clean.
        ambrel::test::waitFor(calendar.select(QStringLiteral("2024-03-05")));
        QCOMPARE(calendar.reflection().notesInput()->toPlainText(), QString());
        QVERIFY(!calendar.state().notice);
        ambrel::test::waitFor(calendar.select(QStringLiteral("2024-03-06")));
        QCOMPARE(calendar.reflection().notesInput()->toPlainText(), QStringLiteral("Second thoughts"));
        // Stored tags come back joined with a comma and a space, so the field shows the tidied
        // form, not the text first typed.
        QCOMPARE(calendar.reflection().tagsInput()->text(), QStringLiteral("a, b"));
        QVERIFY(!calendar.dirty());
    }

    // The page's first save yields revision 1. The direct save below expects 1 and moves the
    // document to 2, so the page's next save, still expecting 1, is refused. The typed text must
    // stay in the editor and count as unsaved, or the user would lose it.
    void aConflictKeepsTheNotesDirty()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        calendar.reflection().notesInput()->setPlainText(QStringLiteral("mine"));
        ambrel::test::waitFor(calendar.save());
        // Another window saves the same day meanwhile.
        ambrel::test::waitFor(f_->controller().saveDocument(QStringLiteral("session"), kDayKey,
                                                            boost::json::object{{"notes", "theirs"}}, 1));
        calendar.reflection().notesInput()->setPlainText(QStringLiteral("mine, later"));
        ambrel::test::waitFor(calendar.save());
        QCOMPARE(calendar.state().error,
                 std::optional<QString>(
                     QStringLiteral("This document was changed elsewhere. Reload it and try again.")));
        QVERIFY(calendar.dirty());
        QCOMPARE(calendar.reflection().notesInput()->toPlainText(), QStringLiteral("mine, later"));
        QVERIFY(!calendar.state().saving);
    }

    void aSupersededLoadEndsSilently()
    {
        // The first month answer is held back for 300 ms, long enough for a second load to start
        // and finish before it.
        service::Fault slow;
        slow.status = 200;
        slow.body = kMonth.toStdString();
        slow.delay = 300ms;
        f_->service().server().scriptOnce("GET", "/performance", slow);
        PdfCalendar calendar(f_->controller());
        // The slow answer is claimed before the next load asks.
        QTRY_COMPARE(f_->requestsTo("GET", "/performance"), 1);
        f_->service().scriptOnce(
            "GET", "/performance", 200,
            R"({"calendar":{"days":[{"date":"2024-04-01","closed_count":1,"net_pnl":2}]}})");
        ambrel::test::waitFor(calendar.load());
        QCOMPARE(calendar.state().selectedDate, std::optional<QString>(QStringLiteral("2024-04-01")));
        // 500 ms outlasts the 300 ms delay, so the late answer has had time to arrive. If it were
        // applied, the selection would jump from 2024-04-01 to 2024-03-06.
        QTest::qWait(500);
        QCOMPARE(calendar.state().selectedDate, std::optional<QString>(QStringLiteral("2024-04-01")));
        QVERIFY(!calendar.state().loading);
    }

    void mayLeaveRefusesWhileSaving()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        // The delayed answer keeps the save open for 200 ms, the time in which the checks on the
        // saving state and the first mayLeave() run.
        service::Fault slow;
        slow.status = 200;
        slow.body = R"({"id":1,"document_key":"k","revision":1,"document":{}})";
        slow.delay = 200ms;
        f_->service().server().scriptOnce("PUT", "/workspace/documents/session/" + kDayKey.toStdString(),
                                          slow);
        // The task is kept, not waited for: the saving flag must already be set when save() hands
        // control back.
        auto saving = calendar.save();
        QVERIFY(calendar.state().saving);
        QVERIFY(!calendar.reflection().saveButton()->isEnabled());
        QCOMPARE(calendar.reflection().saveButton()->text(), QStringLiteral("Saving…"));
        // During a save the page refuses at once, without a question to answer; after the save it
        // is clean and lets go.
        QVERIFY(!ambrel::test::waitFor(calendar.mayLeave()));
        ambrel::test::waitFor(std::move(saving));
        QVERIFY(!calendar.state().saving);
        QVERIFY(ambrel::test::waitFor(calendar.mayLeave()));
    }

    // Runs in a whole workspace, because the question reaches the page through the shell's
    // allowScopeChange(). Both answers are tried in turn: keeping refuses the change and leaves
    // the text, which is still unsaved for the second question.
    void aScopeChangeAsksFirst()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        Workspace workspace(f_->controller());
        PdfCalendar *calendar = openCalendar(workspace);
        QVERIFY(calendar);
        calendar->reflection().notesInput()->setPlainText(QStringLiteral("unsaved"));

        // Only started here, since it stays pending until the dialog is answered; waiting for it
        // first would never reach the click.
        auto kept = workspace.state().allowScopeChange();
        answerDialog(QStringLiteral("Keep editing"));
        QVERIFY(!ambrel::test::waitFor(std::move(kept)));
        QCOMPARE(calendar->reflection().notesInput()->toPlainText(), QStringLiteral("unsaved"));

        auto discarded = workspace.state().allowScopeChange();
        answerDialog(QStringLiteral("Discard changes"));
        QVERIFY(ambrel::test::waitFor(std::move(discarded)));
    }

    // After a scope change whose month fails, nothing of the old day may be saved under the new scope.
    void aFailedScopeLoadSelectsNoDay()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        calendar.reflection().notesInput()->setPlainText(QStringLiteral("old day"));
        // The failure is scripted twice, so that a second month request, should one follow, fails
        // too instead of getting real figures.
        f_->service().scriptOnce("GET", "/performance", 500, R"({"detail":"The figures are unavailable."})");
        f_->service().scriptOnce("GET", "/performance", 500, R"({"detail":"The figures are unavailable."})");
        ambrel::test::waitFor(f_->controller().selectScope(QStringLiteral("acc-2")));
        QTRY_VERIFY(!calendar.state().loading);
        QVERIFY(calendar.state().error);
        // Day, record, text and save button must all be reset together; with any of them left, the
        // notes of the old day could end up under the new account.
        QVERIFY(!calendar.state().selectedDate);
        QVERIFY(!calendar.state().record);
        QCOMPARE(calendar.reflection().notesInput()->toPlainText(), QString());
        QVERIFY(!calendar.reflection().saveButton()->isEnabled());
    }

    // The day's trades are those of the journal now held, in its order, after the journal changed;
    // an id matches by its text, a number or a text alike.
    void dayTradesFollowTheJournal()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        QCOMPARE(calendar.dayPanel().dayTrades().size(), std::size_t(2));
        QCOMPARE(calendar.dayPanel().dayTrades()[0].at("symbol").as_string(), "EURUSD");

        // Three things change at once: the order is reversed, id 12 is now text, and trade 11 has
        // another symbol. The day must then show GBPUSD before EURGBP, although kMonth lists 11
        // before 12.
        f_->scriptRefresh(R"({"trades":[
            {"id":13,"symbol":"USDJPY","net_pnl":3,"account_id":"a1"},
            {"id":"12","symbol":"GBPUSD","net_pnl":-4,"account_id":"a1"},
            {"id":11,"symbol":"EURGBP","net_pnl":12.5,"account_id":"a1"}],"open_positions":[]})");
        // Scripted before the refresh, because the page loads its month again when the journal
        // changes.
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        ambrel::test::waitFor(f_->controller().refresh());
        QTRY_VERIFY(!calendar.state().loading);
        ambrel::test::waitFor(calendar.select(QStringLiteral("2024-03-06")));
        QTRY_COMPARE(calendar.dayPanel().dayTrades().size(), std::size_t(2));
        QCOMPARE(calendar.dayPanel().dayTrades()[0].at("symbol").as_string(), "GBPUSD");
        QCOMPARE(calendar.dayPanel().dayTrades()[1].at("symbol").as_string(), "EURGBP");
    }

    // The day's trades come from the whole journal answer, not from the reporting month's part of it.
    void dayTradesOutsideTheReportingMonth()
    {
        f_->scriptRefresh(kTrades);
        ambrel::test::waitFor(
            f_->controller().selectScope(std::nullopt, QStringLiteral("month"), QStringLiteral("2024-02")));
        // Makes sure the reporting month holds no trades; otherwise the two trades found below
        // could have come from it.
        QVERIFY(f_->controller().journalData().journalTrades().empty());
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        QCOMPARE(calendar.state().selectedDate, std::optional<QString>(QStringLiteral("2024-03-06")));
        QCOMPARE(calendar.dayPanel().dayTrades().size(), std::size_t(2));
        QCOMPARE(calendar.dayPanel().dayTrades().front().at("symbol"), boost::json::value("EURUSD"));
        QVERIFY(!findByText<QLabel>(calendar, QStringLiteral("No trades on this day.")));
    }

    // Without the workspace documents the month and the day's trades still work, the reflection does not.
    void withoutSessionStorage()
    {
        // One workspace document that cannot be read, here the playbook, is enough for loaded() to
        // be false.
        f_->service().scriptOnce("GET", "/workspace/documents/playbook", 500, R"({"detail":"Unavailable."})");
        f_->service().scriptOnce("GET", "/workspace/documents/playbook", 500, R"({"detail":"Unavailable."})");
        ambrel::test::waitFor(f_->controller().loadWorkspace());
        QVERIFY(!f_->controller().documents().loaded());
        f_->service().server().clearRequests();
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        PdfCalendar calendar(f_->controller());
        QTRY_VERIFY(!calendar.state().loading);
        QCOMPARE(calendar.state().selectedDate, std::optional<QString>(QStringLiteral("2024-03-06")));
        QCOMPARE(calendar.dayPanel().dayTrades().size(), std::size_t(2));
        // With the documents missing, the page must not even ask for the day's reflection, though
        // it has selected a day.
        QCOMPARE(f_->requestsTo("GET", "/workspace/documents/session"), 0);
        QVERIFY(!calendar.reflection().notesInput()->isEnabled());
        QVERIFY(!calendar.reflection().tagsInput()->isEnabled());
        QVERIFY(!calendar.reflection().saveButton()->isEnabled());
        QVERIFY(findByText<QLabel>(
            calendar, QStringLiteral("Session storage is unavailable. Your existing journal is retained.")));
    }

    // Discarding in the page's own question leaves it clean, so the shell does not ask again.
    void openingATradeAsksOnce()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        Workspace workspace(f_->controller());
        PdfCalendar *calendar = openCalendar(workspace);
        QVERIFY(calendar);
        QCOMPARE(calendar->dayPanel().dayTrades().size(), std::size_t(2));
        calendar->reflection().notesInput()->setPlainText(QStringLiteral("unsaved"));

        // Opens the last of the day's two trades, GBPUSD, so the review's queue must offer a
        // previous trade and no next one.
        auto opening = calendar->openTrade(calendar->dayPanel().dayTrades().back());
        answerDialog(QStringLiteral("Discard changes"));
        ambrel::test::waitFor(std::move(opening));
        QVERIFY(!openDialog());
        QVERIFY(workspace.state().reviewedTrade());
        QCOMPARE(workspace.state().reviewedTrade()->at("symbol"), boost::json::value("GBPUSD"));
        QVERIFY(workspace.state().hasPrevious());
        QVERIFY(!workspace.state().hasNext());
    }

    // The day's rows open their trade's review from a tap or from the keyboard, the day's trades as its
    // queue.
    void aTradeRowOpensItsReview_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("a tap on the first row") << "tap first"
                                                << "EURUSD";
        QTest::newRow("a tap on the second row") << "tap second"
                                                 << "GBPUSD";
        QTest::newRow("Down, then Enter") << "down enter"
                                          << "GBPUSD";
        QTest::newRow("Tab to the next row, then Space") << "tab space"
                                                         << "GBPUSD";
        QTest::newRow("Enter on the first row") << "enter"
                                                << "EURUSD";
    }

    // The row's text drives the input: "tap" clicks at a position, while the other words first
    // move by key if they name a move and then activate with Space or Enter. The review must show
    // the expected symbol with the day's trades around it.
    void aTradeRowOpensItsReview()
    {
        QFETCH(QString, how);
        QFETCH(QString, symbol);
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        Workspace workspace(f_->controller());
        PdfCalendar *calendar = openCalendar(workspace);
        QVERIFY(calendar);
        auto *list = calendar->findChild<QWidget *>(QStringLiteral("calendarTrades"));
        QVERIFY(list && list->isVisible() && list->isEnabled());
        // The height is needed for the tap positions and becomes known only once the rows are laid
        // out.
        QTRY_VERIFY(list->height() > 0);
        // Two rows of the same texts' shape, so each is half the list.
        const int row = list->height() / 2;
        if (how.startsWith(QStringLiteral("tap"))) {
            // Aims at the middle of a row: for a list 80 pixels high a row is 40, so the taps land
            // at 20 and 60.
            const QPoint at(list->width() / 2,
                            how.endsWith(QStringLiteral("first")) ? row / 2 : row + row / 2);
            QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, at);
        } else {
            // Entering by Tab makes the first row current; the list's accessible name carries the
            // current row's symbol, which lets the test see where the keyboard stands.
            list->setFocus(Qt::TabFocusReason);
            QVERIFY(list->hasFocus());
            QCOMPARE(list->accessibleName(), QStringLiteral("EURUSD"));
            if (how.startsWith(QStringLiteral("down"))) QTest::keyClick(list, Qt::Key_Down);
            if (how.startsWith(QStringLiteral("tab"))) QTest::keyClick(list, Qt::Key_Tab);
            // Tab between rows keeps the focus in the list.
            QVERIFY(list->hasFocus());
            QCOMPARE(list->accessibleName(), symbol);
            QTest::keyClick(list, how.endsWith(QStringLiteral("space")) ? Qt::Key_Space : Qt::Key_Return);
        }
        QTRY_VERIFY(workspace.state().reviewedTrade());
        QCOMPARE(workspace.state().reviewedTrade()->at("symbol"), boost::json::value(symbol.toStdString()));
        // EURUSD is the first of two trades and has a next one; GBPUSD is the last and has none.
        QCOMPARE(workspace.state().hasNext(), symbol == QStringLiteral("EURUSD"));
    }

    // The rows are painted where the list lies in the window: a day's trades never show as a blank panel.
    void theDaysTradesArePainted()
    {
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        Workspace workspace(f_->controller());
        PdfCalendar *calendar = openCalendar(workspace);
        QVERIFY(calendar);
        auto *list = calendar->findChild<QWidget *>(QStringLiteral("calendarTrades"));
        QVERIFY(list);
        QTRY_VERIFY(list->height() > 0);
        // The whole window is grabbed instead of the list alone, so rows painted at a wrong offset
        // or covered by something else would be noticed.
        const QImage window = workspace.grab().toImage();
        const qreal ratio = window.devicePixelRatio();
        const QRect area(list->mapTo(&workspace, QPoint()), list->size());
        // The grabbed image is in device pixels, while widget geometry is not. At a ratio of 2, a
        // list at (100, 50) is cut out from (200, 100) with twice its size.
        const QImage shown = window.copy(
            QRect((QPointF(area.topLeft()) * ratio).toPoint(), (QSizeF(area.size()) * ratio).toSize()));
        // The top-left pixel serves as the background, and a pixel counts as ink when its grey
        // value differs from it by more than 60 of 255. This works in a light and a dark theme
        // alike.
        const QRgb ground = shown.pixel(0, 0);
        int inked = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qAbs(qGray(shown.pixel(x, y)) - qGray(ground)) > 60) ++inked;
        // The symbols, sources, icons and results of both rows leave well over this much ink.
        QVERIFY2(inked > 300, qPrintable(QString::number(inked)));
    }

    // The month's cells and the day's rows are drawn from pictures kept across paints, days and
    // visits: after a change of brightness, a second visit or a refreshed journal, the page must look
    // as one painted from nothing.
    void keptPicturesLookAsFreshOnes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("dark after light") << "dark";
        QTest::newRow("light after dark") << "light";
        QTest::newRow("a second visit") << "visit";
        QTest::newRow("a trade's result changed") << "result";
    }

    void keptPicturesLookAsFreshOnes()
    {
        QFETCH(QString, change);
        // Starts in the brightness opposite to the one the row switches to, so pictures of the
        // wrong theme are already kept when the change comes.
        applyJournalTheme(change == QStringLiteral("light") ? Brightness::dark : Brightness::light);
        // One answer for the first load and more for the loads that a second visit or a refresh
        // causes; the month's figures stay the same throughout.
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        f_->service().scriptOnce("GET", "/performance", 200, kMonth);
        Workspace workspace(f_->controller());
        PdfCalendar *calendar = openCalendar(workspace);
        QVERIFY(calendar);
        QCoreApplication::processEvents();
        const QImage before = calendar->grab().toImage();

        if (change == QStringLiteral("dark")) applyJournalTheme(Brightness::dark);
        if (change == QStringLiteral("light")) applyJournalTheme(Brightness::light);
        if (change == QStringLiteral("visit")) {
            ambrel::test::waitFor(workspace.state().navigate(pages::kOverview, QString(), std::nullopt));
            // The page is looked up again after the return, as the earlier pointer may no longer
            // be the page shown.
            calendar = openCalendar(workspace);
            QVERIFY(calendar);
        }
        if (change == QStringLiteral("result")) {
            // Only trade 11's result differs, 19.75 instead of 12.5, while the month's figures do
            // not, so a row picture kept under its id alone would show the old result.
            f_->scriptRefresh(R"({"trades":[
                {"id":11,"symbol":"EURUSD","net_pnl":19.75,"account_id":"a1","account_name":"Main"},
                {"id":12,"symbol":"GBPUSD","net_pnl":-4,"account_id":"a1","account_name":"Main"},
                {"id":13,"symbol":"USDJPY","net_pnl":3,"account_id":"a1","account_name":"Main"}],"open_positions":[]})");
            ambrel::test::waitFor(f_->controller().refresh());
            QTRY_VERIFY(!calendar->state().loading);
        }
        QCoreApplication::processEvents();
        const QImage kept = calendar->grab().toImage();

        // The same page painted with nothing kept.
        QPixmapCache::clear();
        calendar->update();
        const QImage fresh = calendar->grab().toImage();
        QCOMPARE(kept.size(), fresh.size());
        // Compared pixel by pixel: one stale picture anywhere on the page is enough to fail.
        QVERIFY(kept == fresh);
        // And the change did show.
        if (change != QStringLiteral("visit")) QVERIFY(kept != before);
        // The theme outlives the workspace, so light is put back for the tests that follow.
        applyJournalTheme(Brightness::light);
    }

private:
    // The reference belongs to the current test's service and must not be kept past cleanup().
    service::Store &store() { return f_->service().store(); }

    std::unique_ptr<ControllerFixture> f_;
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestSessionCalendar)
#include "test_session_calendar.moc"

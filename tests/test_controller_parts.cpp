// Each part of the app-state controller signals only its own changes; the controller's changed()
// comes only when the session itself changed, so a change of one part rebuilds no screen of another.
#include "core/controller.h"
#include "core/controller_texts.h"
#include "core/json.h"
#include "core/session_request.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The parts that emitted, as the letters s (session), j (journal data), d (documents), n (notifications).
class PartSpies {
public:
    // The spies count from here on, so a test builds them only once the sign-in has settled; built
    // earlier, they would also record what the sign-in itself changed. Each spy watches one part's
    // own signal, and whole_ the controller's.
    explicit PartSpies(const JournalController &controller)
        : session_(&controller.session(), &ControllerSession::changed),
          journal_(&controller.journalData(), &JournalData::changed),
          documents_(&controller.documents(), &WorkspaceDocuments::changed),
          inbox_(&controller.inbox(), &NotificationInbox::changed),
          whole_(&controller, &JournalController::changed)
    {
    }

    // The letters come in the fixed order s, j, d, n, whatever order the signals came in, and a
    // part that signalled three times still gives one letter. Expected texts must be written in
    // that order: a sign-out that touches session, journal data and documents reads "sjd".
    QString emitted() const
    {
        QString parts;
        if (!session_.isEmpty()) parts += QLatin1Char('s');
        if (!journal_.isEmpty()) parts += QLatin1Char('j');
        if (!documents_.isEmpty()) parts += QLatin1Char('d');
        if (!inbox_.isEmpty()) parts += QLatin1Char('n');
        return parts;
    }
    int wholeCount() const { return static_cast<int>(whole_.size()); }

private:
    QSignalSpy session_;
    QSignalSpy journal_;
    QSignalSpy documents_;
    QSignalSpy inbox_;
    QSignalSpy whole_;
};

// The sign-in's own notifications load runs on a task of its own; the tests start after it landed.
void settleSignIn(ControllerFixture &f)
{
    // The request has to be seen before the drain: drained too early, there might be no task yet
    // to wait for, and its signal would land in the middle of a test. A check that fails here
    // leaves this helper only, with the test already marked as failed.
    QTRY_VERIFY(f.requestsTo("GET", "/notifications") >= 1);
    QCOMPARE(drainDetachedTasks(), 0);
}

using Operation = std::function<void(ControllerFixture &)>;

// Reads the text in the decoder's record form, the form holdJournal() takes. Text that does not
// decode gives a null document, so a caller has to check the result or be sure of its text.
RecordDocument recordsOf(const QByteArray &text)
{
    JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
    decoder.feed(text);
    return decoder.finishRecords().value_or(nullptr);
}

// Trades of two accounts, two months and two currencies.
RecordDocument scopedJournal()
{
    QByteArray text = "{\"trades\":[";
    // Bit 0 of i chooses the account, bit 1 the currency and bit 2 the month, so the eight
    // combinations occur twice each in 16 trades: t5 is account 2, USD, April, and so is t13. No
    // scope built of these values is left without a trade.
    for (int i = 0; i < 16; ++i) {
        if (i) text += ',';
        text += "{\"id\":\"t" + QByteArray::number(i) + "\",\"account_id\":\"" +
                QByteArray::number(i % 2 + 1) + "\",\"currency\":\"" + (i % 4 < 2 ? "USD" : "EUR") +
                "\",\"closed_at\":\"2026-0" + QByteArray::number(i % 8 < 4 ? 3 : 4) + "-10T15:00:00Z\"}";
    }
    return recordsOf(text + "],\"open_positions\":[]}");
}

QStringList idsOf(const TradeList &trades)
{
    QStringList ids;
    for (const RecordObject *trade : trades)
        ids += toQString(trade->at("id").get_string());
    return ids;
}

using ScopeChange = std::function<void(JournalData &)>;

// A 200 with this body and, when given, this ETag; an empty body stands for a 304.
service::Fault answerOf(const QByteArray &body, const std::string &etag = {})
{
    service::Fault fault;
    // The body alone decides the status. An empty list as an answer must therefore be given as
    // "[]": its two bytes make it a 200, where no bytes at all would mean that nothing is new.
    fault.status = body.isEmpty() ? 304 : 200;
    fault.body = body.toStdString();
    if (!etag.empty()) fault.headers = {{"ETag", etag}};
    return fault;
}

// What the first refresh brings, and what the rows of the refresh test differ from. The exact
// forms matter: net_pnl is 12.0 here, and a later 12 counts as another answer, just as the id "1"
// and the number 1 differ.
const QByteArray kPerformance = R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":12.0}})";
const QByteArray kAccounts = R"([{"id":"1","provider":"metatrader5","name":"Main"}])";
const QByteArray kConnections = R"([{"id":"7","status":"connected"}])";

} // namespace

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ScopeChange)

class TestControllerParts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What a worker read of a new answer for the scope is what the lists would be read as on the
    // UI thread, the scope changed meanwhile or not.
    void preparedListsAreTheScopesLists_data()
    {
        // "before" acts on both stores ahead of the preparation, "meanwhile" between the
        // preparation and the hand-over, the gap in which the scope may change while a worker is
        // still reading.
        QTest::addColumn<ScopeChange>("before");
        QTest::addColumn<ScopeChange>("meanwhile");
        const ScopeChange none = [](JournalData &) {};
        const ScopeChange account = [](JournalData &data) { data.selectScope(QStringLiteral("2"), {}, {}); };
        const ScopeChange month = [](JournalData &data) {
            data.selectScope({}, QStringLiteral("month"), QStringLiteral("2026-04"));
        };
        const ScopeChange euro = [](JournalData &data) { data.selectCurrency(QStringLiteral("EUR")); };
        // An answer with nothing but its currency filter, enough to let the currency of the lists
        // come from the performance answer.
        const ScopeChange performanceInUsd = [](JournalData &data) {
            data.holdPerformance(makeDocument(boost::json::object{{"filters", {{"currency", "USD"}}}}), {},
                                 {});
        };
        QTest::newRow("every trade") << none << none;
        QTest::newRow("an account") << account << none;
        // The two changes are captured by value, since the row outlives this function: captured by
        // reference, they would be gone when the test calls them.
        QTest::newRow("an account and a month") << ScopeChange([account, month](JournalData &data) {
            account(data);
            month(data);
        }) << none;
        QTest::newRow("a currency") << euro << none;
        QTest::newRow("the performance answer's currency") << performanceInUsd << none;
        // From here on the lists are prepared for a scope that has changed by the hand-over, so
        // keeping them unchecked would show the wrong trades: in this row they were read for every
        // account, while account 2 alone is now wanted.
        QTest::newRow("another account meanwhile") << none << account;
        QTest::newRow("a month meanwhile") << account << month;
        QTest::newRow("a currency meanwhile") << account << euro;
        QTest::newRow("another performance answer meanwhile") << euro << performanceInUsd;
    }

    // Two stores get the same calls and differ in one thing: prepared is handed lists made ahead,
    // lazy has to make its own. lazy is the yardstick, so the test needs no list of expected ids
    // for each scope.
    void preparedListsAreTheScopesLists()
    {
        QFETCH(ScopeChange, before);
        QFETCH(ScopeChange, meanwhile);
        const RecordDocument journal = scopedJournal();
        QVERIFY(journal);
        JournalData prepared(QStringLiteral("2026-03"));
        JournalData lazy(QStringLiteral("2026-03"));
        before(prepared);
        before(lazy);
        const auto prepare = prepared.preparer(journal, prepared.performance());
        const std::shared_ptr<JournalData::Prepared> made = prepare();
        meanwhile(prepared);
        meanwhile(lazy);
        QVERIFY(prepared.holdJournal(journal, "etag", made));
        QVERIFY(lazy.holdJournal(journal, "etag"));
        QCOMPARE(idsOf(prepared.allTrades()), idsOf(lazy.allTrades()));
        QCOMPARE(idsOf(prepared.journalTrades()), idsOf(lazy.journalTrades()));
        QCOMPARE(idsOf(prepared.trades()), idsOf(lazy.trades()));
        // Two empty lists would compare equal and prove nothing; this makes sure that the scope of
        // each row still has trades.
        QVERIFY(!lazy.trades().empty());
    }

    // The lists are made from first but handed over with second. Had they been kept, trades()
    // would give ids such as "t0"; the single "x" shows that they were dropped and made again from
    // the document actually held.
    void preparedListsOfAnotherAnswerAreNotKept()
    {
        const RecordDocument first = scopedJournal();
        const RecordDocument second = recordsOf("{\"trades\":[{\"id\":\"x\",\"account_id\":\"1\"}]}");
        JournalData data(QStringLiteral("2026-03"));
        const auto prepare = data.preparer(first, nullptr);
        QVERIFY(data.holdJournal(second, "etag", prepare()));
        QCOMPARE(idsOf(data.trades()), QStringList{QStringLiteral("x")});
    }

    // What a screen derives from each new answer is made before the answer is handed over, of the
    // answer and scope the screen then reads; a reader whose scope no longer fits makes its own.
    void preparedValuesWaitForTheScreens()
    {
        // Static, as nothing here takes the preparer away again: it may still run in later tests,
        // after this function has returned. Atomic, because a preparer may run on a worker thread.
        static std::atomic<int> made = 0;
        addJournalPreparer([](const JournalReading &reading) {
            ++made;
            // The key and the type together are the contract with derived() below: it asks for the
            // same key and for a QStringList, the type stored here.
            return DerivedValues{
                {"test trade ids", std::make_shared<const QStringList>(idsOf(reading.journalTrades))}};
        });
        ControllerFixture f;
        f.scriptRefresh(
            R"({"trades":[{"id":"a","account_id":"1"},{"id":"b","account_id":"2"}],"open_positions":[]})");
        QVERIFY(f.signIn());
        const int afterSignIn = made;
        QVERIFY(afterSignIn >= 1);
        // derived() should call this only when it finds no fitting value. qFail() records the
        // failure without leaving the lambda, which therefore still has to return a list.
        const auto unexpected = [] {
            QTest::qFail("made again on the UI thread", __FILE__, __LINE__);
            return QStringList();
        };
        const auto fitsAll = [](const QStringList &ids) { return ids.size() == 2; };
        const auto kept = f.controller().journalData().derived<QStringList>("test trade ids", unexpected, fitsAll);
        QCOMPARE(*kept, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }

    void eachChangeSignalsItsPart_data()
    {
        // parts uses the letters of PartSpies::emitted() in its order; sessionChange says whether
        // the controller's own changed() is expected, exactly once. Each operation scripts its
        // answers before the call that asks for them, and returns only when the work is done.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<bool>("sessionChange");

        QTest::newRow("new notifications") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/notifications", 200, R"({"items":[{"id":1,"title":"Hi"}]})");
            test::waitFor(f.controller().refreshNotifications());
        }) << "n" << false;
        QTest::newRow("the same notifications again") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/notifications", 200, R"({"items":[],"read_keys":[]})");
            test::waitFor(f.controller().refreshNotifications());
        }) << "" << false;
        // No notification is held at this point, yet the mark for the key "a" alone is a change of
        // the inbox.
        QTest::newRow("marked read") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("POST", "/notifications/read", 200, "{}");
            test::waitFor(f.controller().markNotificationsRead({"a"}));
        }) << "n" << false;
        // The session part changes, but the same user stays signed in, so the controller's
        // changed() must stay silent: it is kept for a change of the sign-in itself.
        QTest::newRow("profile saved") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("PATCH", "/auth/me", 200, R"({"id":"usr_1","display_name":"Ada"})");
            test::waitFor(f.controller().saveProfile("Ada"));
        }) << "s" << false;
        QTest::newRow("new documents") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/workspace/documents/playbook", 200, R"([{"document_key":"p"}])");
            f.service().scriptOnce("GET", "/workspace/documents/view", 200, "[]");
            f.service().scriptOnce("GET", "/workspace/documents/preferences", 200, "[]");
            test::waitFor(f.controller().loadWorkspace());
        }) << "d" << false;
        QTest::newRow("the same documents again") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/workspace/documents/playbook", 200, "[]");
            f.service().scriptOnce("GET", "/workspace/documents/view", 200, "[]");
            f.service().scriptOnce("GET", "/workspace/documents/preferences", 200, "[]");
            test::waitFor(f.controller().loadWorkspace());
        }) << "" << false;
        // The refresh also reloads the documents and the notifications, which bring nothing new.
        QTest::newRow("currency chosen") << Operation([](ControllerFixture &f) {
            f.scriptRefresh(R"({"trades":[{"id":"t1","currency":"EUR"}],"open_positions":[]})");
            // The count is taken before the call, so the wait below can tell the load that this
            // refresh starts from earlier ones. Only once that load is drained is it certain that
            // the notifications stayed silent.
            const int loads = f.requestsTo("GET", "/notifications");
            test::waitFor(f.controller().selectCurrency(QStringLiteral("EUR")));
            QTRY_VERIFY(f.requestsTo("GET", "/notifications") > loads);
            QCOMPARE(drainDetachedTasks(), 0);
        }) << "j" << false;
        // A server error keeps the sign-in and the journal held. What changes is the message,
        // which belongs to the session part and takes its text from the answer's "detail".
        QTest::newRow("refresh failed") << Operation([](ControllerFixture &f) {
            service::Fault down;
            down.status = 500;
            down.body = R"({"detail":"Down for a moment."})";
            ControllerFixture::scriptRefreshOn(f.service(), down);
            test::waitFor(f.controller().refresh());
            QCOMPARE(f.controller().session().message().value_or(QString()), "Down for a moment.");
        }) << "s" << false;
        // Nothing was in the notifications, so their part has nothing to signal.
        QTest::newRow("signed out") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
            test::waitFor(f.controller().logout());
        }) << "sjd" << true;
    }

    void eachChangeSignalsItsPart()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, parts);
        QFETCH(bool, sessionChange);
        ControllerFixture f;
        QVERIFY(f.signIn());
        settleSignIn(f);
        PartSpies spies(f.controller());
        operation(f);
        QCOMPARE(spies.emitted(), parts);
        QCOMPARE(spies.wholeCount(), sessionChange ? 1 : 0);
    }

    // A refresh that brings what the parts hold already changes none of them, so no screen rebuilds;
    // only the refreshing state comes and goes. An answer with something new changes its part.
    void refreshSignalsOnlyWhatChanged_data()
    {
        QTest::addColumn<QByteArray>("performance"); // empty: a 304
        QTest::addColumn<QByteArray>("accounts");
        QTest::addColumn<QByteArray>("connections");
        QTest::addColumn<QString>("parts");
        QTest::newRow("every answer a 304") << QByteArray() << QByteArray() << QByteArray() << "";
        QTest::newRow("the same answers again") << kPerformance << kAccounts << kConnections << "";
        // Spacing is lost in decoding, so texts that differ in bytes can still be the same list:
        // what counts is the values read and not the answer's text.
        QTest::newRow("the same lists in other spacing")
            << QByteArray() << QByteArray(R"([ {"id": "1", "provider": "metatrader5", "name": "Main"} ])")
            << QByteArray(R"([{"id": "7", "status": "connected"}])") << "";
        // Record views show the keys in the service's order.
        QTest::newRow("the same account, its keys in another order")
            << QByteArray() << QByteArray(R"([{"provider":"metatrader5","id":"1","name":"Main"}])")
            << QByteArray() << "j";
        QTest::newRow("another account name")
            << QByteArray() << QByteArray(R"([{"id":"1","provider":"metatrader5","name":"Other"}])")
            << QByteArray() << "j";
        QTest::newRow("a connection paused")
            << QByteArray() << QByteArray() << QByteArray(R"([{"id":"7","status":"paused"}])") << "j";
        QTest::newRow("an id as a number")
            << QByteArray() << QByteArray(R"([{"id":1,"provider":"metatrader5","name":"Main"}])")
            << QByteArray() << "j";
        // 12 equals 12.0 as a number, but one is read as an integer and the other as a
        // floating-point value. The comparison keeps them apart, so the part signals.
        QTest::newRow("other figures")
            << QByteArray(R"({"filters":{"currency":"USD"},"metrics":{"net_pnl":12}})") << QByteArray()
            << QByteArray() << "j";
    }

    void refreshSignalsOnlyWhatChanged()
    {
        QFETCH(QByteArray, performance);
        QFETCH(QByteArray, accounts);
        QFETCH(QByteArray, connections);
        QFETCH(QString, parts);
        ControllerFixture f;
        QVERIFY(f.signIn());
        settleSignIn(f);
        const QByteArray trades = R"({"trades":[{"id":"a","currency":"USD"}],"open_positions":[]})";
        // Scripts the answers, refreshes, then waits for the notifications load that the refresh
        // leaves running. Without that wait, the load of the first refresh could still signal
        // after the spies are in place.
        const auto refreshOn = [&f](ControllerFixture::RefreshAnswers answers) {
            const int loads = f.requestsTo("GET", "/notifications");
            ControllerFixture::scriptRefreshOn(f.service(), std::move(answers));
            test::waitFor(f.controller().refresh());
            QTRY_VERIFY(f.requestsTo("GET", "/notifications") > loads);
            QCOMPARE(drainDetachedTasks(), 0);
        };
        refreshOn({answerOf(trades, "\"t1\""), answerOf(kPerformance, "\"p1\""),
                   answerOf(kAccounts, "\"a1\""), answerOf(kConnections, "\"c1\"")});
        // Shows that the first answers were really taken in, since the account and the connection
        // come from them. With nothing held, the rows that expect silence would test nothing.
        QVERIFY(f.controller().journalData().hasTerminalAccount());
        QVERIFY(f.controller().journalData().hasActiveConnection());

        PartSpies spies(f.controller());
        QSignalSpy refreshing(&f.controller().journalData(), &JournalData::refreshingChanged);
        refreshOn({answerOf({}), answerOf(performance), answerOf(accounts), answerOf(connections)});
        QVERIFY(!f.controller().session().message());
        QCOMPARE(spies.emitted(), parts);
        QCOMPARE(spies.wholeCount(), 0);
        // The bar that shows a refresh running still comes and goes.
        QCOMPARE(refreshing.size(), 2);
        QVERIFY(!f.controller().journalData().refreshing());
    }

    // A snapshot of the live stream is a notification change only.
    void streamSnapshotSignalsTheNotificationsOnly()
    {
        ControllerFixture f(50ms);
        QVERIFY(f.signIn());
        settleSignIn(f);
        PartSpies spies(f.controller());
        service::Fault snapshot;
        snapshot.status = 200;
        snapshot.contentType = "text/event-stream";
        snapshot.body = "data: {\"items\":[{\"id\":1,\"title\":\"Hello\"}],\"read_keys\":[]}\n";
        f.service().server().scriptOnce("GET", "/notifications/stream", snapshot);
        QTRY_COMPARE(f.controller().inbox().notifications().size(), 1u);
        QCOMPARE(spies.emitted(), "n");
        QCOMPARE(spies.wholeCount(), 0);
    }

    // The parts signal before the controller, so a screen on the whole controller sees every part
    // already changed, and each signal comes once per notification.
    void partsSignalBeforeTheController()
    {
        ControllerFixture f;
        QVERIFY(f.signIn());
        settleSignIn(f);
        // Gives the inbox something to lose. Without this mark the sign-out would leave it
        // unchanged, as in the "signed out" row, and "inbox" would be missing from the order.
        f.service().scriptOnce("POST", "/notifications/read", 200, "{}");
        test::waitFor(f.controller().markNotificationsRead({"a"}));
        QStringList order;
        // Declared after order and f, so it is destroyed first and takes the connections with it;
        // a signal sent while f is torn down then reaches no lambda that refers to something
        // already gone.
        QObject context;
        connect(&f.controller().session(), &ControllerSession::changed, &context,
                [&order] { order.append("session"); });
        connect(&f.controller().inbox(), &NotificationInbox::changed, &context,
                [&order] { order.append("inbox"); });
        // Reads the session at the moment of the signal: "controller, signed in" would mean that
        // changed() came before the session part had let go of the user.
        connect(&f.controller(), &JournalController::changed, &context, [&order, &f] {
            order.append(f.controller().session().isSignedIn() ? "controller, signed in" : "controller");
        });
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        QCOMPARE(order, QStringList({"session", "inbox", "controller"}));
    }

    // A sign-in, a sign-out and another user's sign-in are the session changes: one changed() each.
    void sessionChangesSignalTheControllerOnce()
    {
        ControllerFixture f;
        // Here the spy is made before the sign-in, since the sign-in is itself one of the changes
        // counted. The sizes add up: 1 after the first sign-in, 2 after the sign-out, 3 after the
        // second user.
        QSignalSpy whole(&f.controller(), &JournalController::changed);
        QVERIFY(f.signIn("first", "usr_1"));
        settleSignIn(f);
        QCOMPARE(whole.size(), 1);
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        QCOMPARE(whole.size(), 2);
        QVERIFY(f.signIn("second", "usr_2"));
        QCOMPARE(whole.size(), 3);
    }

    // However a 401 arrives, it ends the sign-in that sent it the same way: signed out once, the
    // keychain cleared, the journal gone and the sign-in screen's text set.
    void everyRefusalSignsOutOnce_data()
    {
        // Each row lets the server answer one kind of request with 401. Where a row expects the
        // call to pass the failure on as ApiFailure, it swallows it, because the test judges the
        // state of the controller and not what the caller is told.
        QTest::addColumn<Operation>("refused");
        QTest::addColumn<QString>("message");
        const QString ended = controller_texts::kSignInEnded;
        QTest::newRow("a module's request") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/x", 401, "{}");
            try {
                test::waitFor(sessionRequest(f.controller(), HttpMethod::Get, "/x"));
            } catch (const ApiFailure &) {
            }
        }) << ended;
        QTest::newRow("a refresh") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/trades", 401, "{}");
            test::waitFor(f.controller().refresh());
        }) << ended;
        QTest::newRow("a calendar month") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("GET", "/performance", 401, "{}");
            try {
                test::waitFor(f.controller().performanceFor({{"environment", "paper"}}));
            } catch (const ApiFailure &) {
            }
        }) << ended;
        QTest::newRow("a review save") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("PUT", "/trades/7/review", 401, "{}");
            test::waitFor(f.controller().saveReview("7", nullptr, "lesson", {}));
        }) << "Your session has ended. Please sign in again.";
        QTest::newRow("a document save") << Operation([](ControllerFixture &f) {
            f.service().scriptOnce("PUT", "/workspace/documents/view/v1", 401, "{}");
            try {
                test::waitFor(f.controller().saveDocument("view", "v1", boost::json::object{}));
            } catch (const ApiFailure &) {
            }
        }) << ended;
    }

    void everyRefusalSignsOutOnce()
    {
        QFETCH(Operation, refused);
        QFETCH(QString, message);
        ControllerFixture f;
        QVERIFY(f.signIn());
        settleSignIn(f);
        // Without the key stored first, its absence at the end would not show that the refusal
        // removed it.
        QVERIFY(f.storage().items.contains(f.sessionKey()));
        QSignalSpy whole(&f.controller(), &JournalController::changed);
        refused(f);
        QVERIFY(!f.controller().session().isSignedIn());
        QVERIFY(!f.controller().journalData().journal());
        QVERIFY(!f.storage().items.contains(f.sessionKey()));
        QCOMPARE(f.controller().session().message().value_or(QString()), message);
        QCOMPARE(whole.size(), 1);
    }

    // After dispose nobody hears the parts any more.
    void disposeStopsThePartListeners()
    {
        // The listeners are attached before dispose(), and the sign-out after it would normally
        // make the session signal. The sign-out has to run to its end all the same, as the test
        // waits for it.
        ControllerFixture f;
        QVERIFY(f.signIn());
        settleSignIn(f);
        int heard = 0;
        QObject context;
        connect(&f.controller().inbox(), &NotificationInbox::changed, &context, [&heard] { ++heard; });
        connect(&f.controller().session(), &ControllerSession::changed, &context, [&heard] { ++heard; });
        f.controller().dispose();
        f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
        test::waitFor(f.controller().logout());
        QCOMPARE(heard, 0);
    }
};

QTEST_MAIN(TestControllerParts)
#include "test_controller_parts.moc"

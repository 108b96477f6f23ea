// The local journal service's review routes: the review, its checklist answers and its playbook
// version, the status they give the review, and that they reach only the user's own trades.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "journal/trade_reviews.h"
#include "journal/workspace_documents.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTest>

#include <set>
#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

boost::json::value json(const char *text)
{
    return boost::json::parse(text);
}

// Inserts straight into the store, so the trade exists without any route having run. The account
// is created in the paper environment, which is the one journalTrade() reads back; a live account
// here would leave that list without the trade.
std::int64_t addTrade(service::Store &store, const std::string &userId)
{
    auto db = store.lock();
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
               "VALUES (?, 'Test account', 'paper', 'tradingview', 'USD', '2026-01-01T00:00:00.000Z')")
        .bind(1, userId)
        .run();
    // The trade row needs this id, and the next insert replaces the last insert id, so it has to
    // be read between the two statements.
    const std::int64_t account = db.lastInsertId();
    // Opens and closes 60,000 ms apart, so the position is a closed one lasting a minute, and its
    // net of 10 is the gross 10 less zero fees and swap.
    db.prepare("INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
               "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
               "commission_currency, pnl_basis) VALUES (?, ?, 'EURUSD', 'long', 1, 1.1, 1.2, "
               "1772463540000, 1772463600000, 'USD', 10, 0, 0, 10, 'USD', 'fills')")
        .bindAll(userId, account)
        .run();
    return db.lastInsertId();
}

// Carries a "notes" member on purpose: the snapshot test checks that it is dropped while the name
// and checklist survive. The ids "a" and "b" are the keys the checklist answers use, so renaming
// one here means changing the answer bodies too. It is parsed during static initialisation, where
// malformed JSON would end the program before any test ran.
const boost::json::object kPlaybook = json(R"({"name":"Opening range","entry_prompt":"Which level broke?",
    "lesson_prompt":"What did the range teach?","archived":false,"notes":"kept out of the snapshot",
    "checklist":[{"id":"a","text":"Waited for the close"},{"id":"b","text":"Stop beyond the range"}]})")
                                          .as_object();

} // namespace

// Drives the review routes over HTTP as Alice and checks the result twice where it matters: in the
// reply to the PUT and in the journal's trade list, which shows what was really stored. Tests that
// expect success go through put(), those that expect a rejection wrap the request in failureOf()
// and then confirm that the trade still has no review. The status rule is also tested directly on
// JSON, without a request.
class TestServiceReviews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // reviews or playbooks left by another. The order matters: the client needs the running
    // service's address, and the trade needs Alice's id.
    void init()
    {
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 5s, builtInTrustAnchors());
        std::tie(alice_, token_) = signedInUser(service_->store(), "alice@example.test", "Alice", "owner");
        trade_ = addTrade(service_->store(), alice_.id);
    }

    // The client goes first, while the service it talks to still exists.
    void cleanup()
    {
        api_.reset();
        service_.reset();
    }

    void checklistAnswersAreKept()
    {
        const JsonDocument stored = put("checklist", json(R"({"values":{"a":true,"b":null,"c":false}})"));
        // Comparing the serialised text also pins the member order and keeps null distinct from
        // false; Boost.JSON's own object comparison ignores order.
        QCOMPARE(boost::json::serialize(stored->at("checklist_answers")),
                 std::string(R"({"a":true,"b":null,"c":false})"));
        QVERIFY(stored->at("updated_at").is_string());
        const boost::json::value review = reviewInJournal();
        QCOMPARE(review.at("checklist_answers"), stored->at("checklist_answers"));
        // Two real answers make the review a draft, but with no playbook assigned there is no
        // checklist to complete, so it can't be "reviewed".
        QCOMPARE(review.at("status"), boost::json::value("draft"));
    }

    // Each body has to be valid JSON, even the wrong ones, because the test parses it before
    // sending; broken syntax would throw in the test and never reach the service.
    void badChecklistBodies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no values") << "{}"
                                   << "The field \"values\" is required and must be an object.";
        QTest::newRow("values a list") << R"({"values":[true]})"
                                       << "The field \"values\" is required and must be an object.";
        QTest::newRow("a text answer") << R"({"values":{"a":"yes"}})"
                                       << "Each checklist answer must be true, false or null.";
        QTest::newRow("a number answer") << R"({"values":{"a":1}})"
                                         << "Each checklist answer must be true, false or null.";
        QTest::newRow("body a list") << "[]"
                                     << "The request body must be a JSON object.";
    }

    void badChecklistBodies()
    {
        QFETCH(QString, body);
        QFETCH(QString, detail);
        const ApiFailure failure = failureOf(
            api_->request("PUT", path("checklist"), token_, boost::json::parse(body.toStdString())));
        // The status is optional, so a failure that carries no HTTP status compares unequal to 422
        // and fails here.
        QCOMPARE(failure.status, std::optional<int>(422));
        QCOMPARE(failure.message, detail);
        // A rejected body must not leave an empty review behind on the trade.
        QVERIFY(!journalTrade().contains("review"));
    }

    void playbookIsCopiedAtItsRevisionAndAnswersReset()
    {
        service::saveDocument(service_->store(), alice_.id, "playbook", "opening", kPlaybook, std::nullopt);
        // The last argument is empty for the first save and then the revision reached so far. This
        // second save takes the document to revision 2, so the snapshot check below can tell the
        // current revision from a constant 1.
        service::saveDocument(service_->store(), alice_.id, "playbook", "opening", kPlaybook, 1);
        // An answer is stored before the playbook is assigned; without it, the empty answers
        // checked below would prove no reset.
        put("checklist", json(R"({"values":{"a":true}})"));
        const JsonDocument stored = put("playbook", json(R"({"document_key":"opening"})"));
        const boost::json::value &snapshot = stored->at("playbook_snapshot");
        QCOMPARE(snapshot.at("document_key"), boost::json::value("opening"));
        QCOMPARE(snapshot.at("revision"), boost::json::value(2));
        QCOMPARE(snapshot.at("document").at("name"), boost::json::value("Opening range"));
        QCOMPARE(snapshot.at("document").at("checklist"), kPlaybook.at("checklist"));
        QVERIFY(!snapshot.at("document").as_object().contains("notes"));
        // After an assignment the answers are present but empty, whereas removing the playbook,
        // further down, takes the member away altogether.
        QVERIFY(stored->at("checklist_answers").as_object().empty());
        QCOMPARE(stored->at("status"), boost::json::value("draft"));

        // A later edit of the playbook leaves the assigned version as it was.
        boost::json::object edited = kPlaybook;
        edited["name"] = "Renamed";
        service::saveDocument(service_->store(), alice_.id, "playbook", "opening", edited, 2);
        // Read from the journal and not from the earlier reply, which could not show a change made
        // by the later save.
        QCOMPARE(reviewInJournal().at("playbook_snapshot").at("document").at("name"),
                 boost::json::value("Opening range"));

        const JsonDocument removed = put("playbook", json(R"({"document_key":null})"));
        QVERIFY(!removed->as_object().contains("playbook_snapshot"));
        QVERIFY(!removed->as_object().contains("checklist_answers"));
    }

    // Malformed keys give 422, while a well-formed key that names no playbook gives 404. "../x"
    // fails on its slash, since dots alone are allowed.
    void badPlaybookRequests_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no key") << "{}" << 422
                                << "The field \"document_key\" is required: a playbook key or null.";
        QTest::newRow("a number key")
            << R"({"document_key":3})" << 422
            << "A document key has 1 to 120 letters, digits, \"_\", \".\" or \"-\".";
        QTest::newRow("a path as key")
            << R"({"document_key":"../x"})" << 422
            << "A document key has 1 to 120 letters, digits, \"_\", \".\" or \"-\".";
        QTest::newRow("unknown playbook") << R"({"document_key":"missing"})" << 404 << "Playbook not found.";
    }

    void badPlaybookRequests()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const ApiFailure failure =
            failureOf(api_->request("PUT", path("playbook"), token_, boost::json::parse(body.toStdString())));
        QCOMPARE(failure.status, std::optional<int>(status));
        QCOMPARE(failure.message, detail);
        QVERIFY(!journalTrade().contains("review"));
    }

    // Both bodies are ones the routes accept, so the 404 can only come from the trade lookup and
    // not from body validation.
    void onlyOwnTrades_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("body");
        QTest::newRow("checklist") << "checklist"
                                   << R"({"values":{}})";
        QTest::newRow("playbook") << "playbook"
                                  << R"({"document_key":null})";
    }

    void onlyOwnTrades()
    {
        QFETCH(QString, route);
        QFETCH(QString, body);
        const auto [bob, bobToken] = signedInUser(service_->store(), "bob@example.test", "Bob", "member");
        service::saveDocument(service_->store(), bob.id, "playbook", "opening", kPlaybook, std::nullopt);
        // Alice's real trade, an id that is not a number and a number with no trade must all give
        // the same answer, so Bob can't learn from the reply which trades exist.
        for (const QString &id : {QString::number(trade_), QStringLiteral("abc"), QStringLiteral("999")}) {
            const ApiFailure failure =
                failureOf(api_->request("PUT", "/workspace/reviews/" + id + "/" + route, bobToken,
                                        boost::json::parse(body.toStdString())));
            QCOMPARE(failure.status, std::optional<int>(404));
            QCOMPARE(failure.message, QStringLiteral("Trade not found."));
        }
        // Nor can Alice's trade take Bob's playbook.
        const ApiFailure foreignPlaybook =
            failureOf(api_->request("PUT", path("playbook"), token_, json(R"({"document_key":"opening"})")));
        // Bob saved "opening" above, so the key does exist, but only under his user id. Alice gets
        // the same message as for an unknown key.
        QCOMPARE(foreignPlaybook.message, QStringLiteral("Playbook not found."));
        QVERIFY(!journalTrade().contains("review"));
    }

    // The rows spell out the rule: "reviewed" needs both texts, or a true or false for each
    // checklist item; anything less that still holds content is "draft"; nothing at all is
    // "to_review". False counts as an answer, null does not.
    void statusRule_data()
    {
        QTest::addColumn<QString>("review");
        QTest::addColumn<QString>("status");
        // A bare member without its outer braces, so that rows can add answers after it before
        // closing the object.
        const QString snapshot =
            R"("playbook_snapshot":{"document":{"checklist":[{"id":"a","text":"A"},{"id":"b","text":"B"}]}})";
        QTest::newRow("nothing") << R"({"entry_reason":"","lessons":"","tags":[]})"
                                 << "to_review";
        QTest::newRow("both texts") << R"({"entry_reason":"x","lessons":"y","tags":[]})"
                                    << "reviewed";
        QTest::newRow("one text") << R"({"entry_reason":"x","lessons":"","tags":[]})"
                                  << "draft";
        QTest::newRow("a tag") << R"({"entry_reason":"","lessons":"","tags":["swing"]})"
                               << "draft";
        QTest::newRow("only null answers") << R"({"checklist_answers":{"a":null}})"
                                           << "to_review";
        QTest::newRow("a playbook") << "{" + snapshot + "}"
                                    << "draft";
        QTest::newRow("some answered") << "{" + snapshot + R"(,"checklist_answers":{"a":true,"b":null}})"
                                       << "draft";
        QTest::newRow("all answered") << "{" + snapshot + R"(,"checklist_answers":{"a":true,"b":false}})"
                                      << "reviewed";
        // Zero of zero items answered must not count as a complete checklist, so the assigned
        // playbook alone leaves this a draft.
        QTest::newRow("empty checklist") << R"({"playbook_snapshot":{"document":{"checklist":[]}},)"
                                            R"("checklist_answers":{}})"
                                         << "draft";
    }

    void statusRule()
    {
        QFETCH(QString, review);
        QFETCH(QString, status);
        QCOMPARE(QString::fromStdString(
                     service::reviewStatusOf(boost::json::parse(review.toStdString()).as_object())),
                 status);
    }

    void answeringTheWholeChecklistMarksItReviewed()
    {
        service::saveDocument(service_->store(), alice_.id, "playbook", "opening", kPlaybook, std::nullopt);
        // The playbook has to be assigned before the answers are sent, because assigning one
        // clears them; swapped, the review would end as a draft.
        put("playbook", json(R"({"document_key":"opening"})"));
        QCOMPARE(put("checklist", json(R"({"values":{"a":true,"b":false}})"))->at("status"),
                 boost::json::value("reviewed"));
        // Saving the tags keeps the answers and the status they give.
        const JsonDocument saved =
            test::waitFor(api_->request("PUT", QString("/trades/%1/review").arg(trade_), token_,
                                        json(R"({"entry_reason":"","lessons":"","tags":["breakout"]})")));
        // Empty texts and one tag would give "draft" by themselves, so "reviewed" shows that the
        // stored answers and snapshot still count.
        QCOMPARE(saved->at("status"), boost::json::value("reviewed"));
        QCOMPARE(saved->at("checklist_answers").at("a"), boost::json::value(true));
    }

    void demoSeedHasEveryReviewState()
    {
        const auto [demo, demoToken] = signedInUser(service_->store(), "demo@example.test", "Demo", "member");
        QVERIFY(service::seedDemoJournal(service_->store(), demo.id).created);
        std::set<std::string> states;
        bool withPlaybook = false;
        bool withoutPlaybook = false;
        // The seeded trades are gathered from both environments, since the states may be spread
        // across them.
        for (const char *environment : {"paper", "live"}) {
            const JsonDocument journal = test::waitFor(api_->trades(demoToken, environment));
            for (const boost::json::value &trade : journal->at("trades").as_array()) {
                const boost::json::value *review = trade.as_object().if_contains("review");
                // A trade that was never reviewed has no "review" member, which if_contains
                // reports as a null pointer; such trades add no state.
                if (!review) continue;
                states.insert(std::string(review->at("status").as_string()));
                (review->as_object().contains("playbook_snapshot") ? withPlaybook : withoutPlaybook) = true;
            }
        }
        // Set equality fails on a missing state and on an unexpected fourth one alike. The extra
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(states, (std::set<std::string>{"draft", "reviewed", "to_review"}));
        QVERIFY(withPlaybook);
        QVERIFY(withoutPlaybook);
    }

private:
    // Always addresses Alice's trade: for trade 1 and "checklist" it gives
    // "/workspace/reviews/1/checklist". Requests for other ids build their path by hand.
    QString path(const QString &route) const
    {
        return QString("/workspace/reviews/%1/%2").arg(trade_).arg(route);
    }

    JsonDocument put(const QString &route, const boost::json::value &body)
    {
        return test::waitFor(api_->request("PUT", path(route), token_, body));
    }

    // Takes the first trade in the list, which is the right one only while Alice has a single
    // paper trade. It returns a copy because the journal document is released on return.
    boost::json::object journalTrade()
    {
        const JsonDocument journal = test::waitFor(api_->trades(token_, "paper"));
        return journal->at("trades").at(0).as_object();
    }

    // Throws when the trade has no review, so tests for its absence ask journalTrade() whether it
    // contains one.
    boost::json::value reviewInJournal() { return journalTrade().at("review"); }

    // Declared before the client so that default destruction, which runs in reverse, also drops
    // the client first.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString token_;
    std::int64_t trade_ = 0;
};

// Supplies a main() with a core application and no GUI, so the tests run without a display. The
// moc include after it is needed because the Q_OBJECT class lives in a source file.
QTEST_GUILESS_MAIN(TestServiceReviews)
#include "test_service_reviews.moc"

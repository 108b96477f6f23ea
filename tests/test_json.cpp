/*
 * Checks that JSON text gives the same values, key order and number kinds however it reaches the
 * decoder: whole, in two pieces, in batches of several sizes, or as stretches read beforehand as
 * runs. The tree from parseJsonDocument is the yardstick for the streamed results, which come as
 * Boost values or as the compact records. The helpers at the top build long or awkward texts, feed
 * them, and compare the outcome; the table slots pair a text with whether it must be accepted. A
 * broken text has to end as an empty result from the decoder, so the helpers ignore what feed
 * returns and judge by the finishing call.
 */
#include "core/formatting.h"
#include "core/json.h"
#include "core/record.h"
#include "support/record_lists.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"

#include "accounts/auth.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"

#include <QTest>

#include <charconv>
#include <cstring>
#include <limits>

#include <boost/json/parse_options.hpp>

using namespace ambrel;

namespace {

// The document decoded from `text` fed in two pieces, cut before byte `cut`.
std::optional<JsonDocument> decodedInTwo(const QByteArray &text, qsizetype cut,
                                         std::size_t batchBytes = JsonStreamDecoder::kBatchBytes)
{
    JsonStreamDecoder decoder(batchBytes);
    // A cut of 0 or of the full size is allowed and makes one of the two pieces empty, so the
    // callers' loops also cover an empty feed before and after the text.
    decoder.feed(text.left(cut));
    decoder.feed(text.mid(cut));
    return decoder.finish();
}

// The same in the compact form the journal answer is held in.
std::optional<RecordDocument> recordsInTwo(const QByteArray &text, qsizetype cut,
                                           std::size_t batchBytes = JsonStreamDecoder::kBatchBytes)
{
    JsonStreamDecoder decoder(batchBytes, JsonStreamDecoder::Form::Records);
    decoder.feed(text.left(cut));
    decoder.feed(text.mid(cut));
    return decoder.finishRecords();
}

// Equal values, and the same text: key order and each number's form kept.
bool sameAs(const RecordValue &records, const boost::json::value &whole)
{
    // Both sides go through the same writer, so a difference in the text comes from the values or
    // their order. The records are turned back into Boost values for this, which puts toJsonValue
    // under test as well.
    return records == whole && toJsonText(toJsonValue(records)) == toJsonText(whole);
}

// One small answer that covers the kinds the tests ask about: 12 is a signed integer, 1e3 a
// double, and 18446744073709551615 fits only an unsigned one. The note mixes an escaped letter
// with the raw UTF-8 bytes of the euro sign, and blanks surround the tokens at the end. The first
// trade has no closed_at while its fees are null, so missing and null can be told apart.
const QByteArray kSmallAnswer =
    R"({"trades":[{"id":"t-1","account_id":12,"symbol":"EURUSD","net_pnl":-12.5,"fees":null,)"
    R"("price":1.5435255268832895,"qty":1e3,"big":18446744073709551615,)"
    "\"note\":\"caf\\u00e9 \\\"x\\\" \xe2\x82\xac\","
    R"("tags":[],"review":{}},{"id":"t-2","closed_at":"2026-04-01T03:00:00Z","pnl":"12.0"}],)"
    R"( "open_positions" : [ ] , "flag":true } )";

// A list long enough to be read in blocks: texts of every length, escapes, and brackets and
// commas inside texts land at every place in a block; `fault` goes into a late item.
QByteArray longJournal(const QByteArray &fault = {})
{
    // The list sits between two other members, so the decoder has to find its way into the list
    // and out of it again.
    QByteArray text = "{\"count\":60,\"trades\":[";
    for (int i = 0; i < 60; ++i) {
        if (i > 0) text += ',';
        // The filler runs from 0 to 22 characters and starts over, which shifts where the
        // following quotes and brackets fall from item to item.
        text += "{\"id\":\"t-" + QByteArray::number(i) + "\",\"note\":\"" + QByteArray(i % 23, 'x');
        // In the JSON this is an escaped quote, then ],{ and an escaped backslash. A reader that
        // took the escaped quote for the end of the text would see the list close here.
        if (i % 3 == 0) text += "\\\"],{\\\\";
        if (i % 7 == 0) text += "\\u00e9\\\\\\\"";
        // Item 50 gets neither of the escapes above, as 50 divides by neither 3 nor 7, so the
        // fault follows four plain x characters and stands directly before the closing quote.
        if (i == 50) text += fault;
        // Quarters give a mix of kinds: item 1 sends 0.25, a double, while item 4 sends 1, an
        // integer. The k text holds closing and opening brackets that must not count as structure.
        text += "\",\"n\":[" + QByteArray::number(i * 0.25) + ",{\"k\":\"}],[\"}],\"e\":{}}";
    }
    // The tail is an escaped backslash followed by the closing quote, so the quote does end the
    // text; counting just the one backslash before it would read on past the end.
    return text + "],\"tail\":\"\\\\\"}";
}

// Where two record documents first differ, value by value: kinds, each number's exact bits
// (-0 is not 0), texts, key order and lookups; empty when they are the same.
QString firstDifference(const RecordValue &a, const RecordValue &b,
                        const QString &where = QStringLiteral("root"))
{
    // The kinds must agree before the switch, since it looks at the kind of a alone and then reads
    // both sides with the same accessor. The integer 1 and the double 1.0 therefore differ here.
    if (a.kind() != b.kind()) return where + QStringLiteral(": kinds differ");
    switch (a.kind()) {
    case boost::json::kind::null:
        return {};
    case boost::json::kind::bool_:
        return a.get_bool() == b.get_bool() ? QString() : where + QStringLiteral(": bools differ");
    case boost::json::kind::int64:
        return a.get_int64() == b.get_int64() ? QString() : where + QStringLiteral(": integers differ");
    case boost::json::kind::uint64:
        return a.get_uint64() == b.get_uint64() ? QString() : where + QStringLiteral(": integers differ");
    case boost::json::kind::double_: {
        const double x = a.get_double();
        const double y = b.get_double();
        // Compared as bytes because == would call 0.0 and -0.0 equal and would hide a lost sign.
        return std::memcmp(&x, &y, sizeof x) == 0 ? QString() : where + QStringLiteral(": doubles differ");
    }
    case boost::json::kind::string:
        return a.get_string() == b.get_string() ? QString() : where + QStringLiteral(": texts differ");
    case boost::json::kind::array: {
        const RecordArray &left = a.get_array();
        const RecordArray &right = b.get_array();
        // Equal sizes are settled first, so the loop can index both lists by the size of the left
        // one.
        if (left.size() != right.size()) return where + QStringLiteral(": list sizes differ");
        for (std::size_t i = 0; i < left.size(); ++i) {
            // The path grows on the way down, so a failure reads like root.trades[1].id followed
            // by what differs.
            const QString failure = firstDifference(left[i], right[i], where + QStringLiteral("[%1]").arg(i));
            if (!failure.isEmpty()) return failure;
        }
        return {};
    }
    case boost::json::kind::object: {
        const RecordObject &left = a.get_object();
        const RecordObject &right = b.get_object();
        if (left.size() != right.size()) return where + QStringLiteral(": object sizes differ");
        // Both objects are walked in step, so the same keys in another order count as a
        // difference. One end check is enough because the sizes are equal.
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            const QString member = where + QStringLiteral(".") + toQString((*l).key());
            if ((*l).key() != (*r).key()) return member + QStringLiteral(": keys differ in name or order");
            // Addresses are compared, not values: a lookup that landed on another member holding
            // an equal value would otherwise pass.
            if (left.if_contains((*l).key()) != &(*l).value() ||
                right.if_contains((*r).key()) != &(*r).value())
                return member + QStringLiteral(": the key looks up another member");
            const QString failure = firstDifference((*l).value(), (*r).value(), member);
            if (!failure.isEmpty()) return failure;
        }
        return {};
    }
    }
    return {};
}

// A text of `size` bytes that holds escapes and a surrogate pair every so often, so that the
// parser hands it on in parts.
QByteArray longEscapedText(int size)
{
    // The size counts bytes of JSON source, not of the decoded text. An escape group is 24 bytes
    // and is appended whole, so the result may run up to 23 bytes past the size but does not end
    // inside an escape.
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text +=
            i % 97 == 0 ? QByteArray("\\\\\\\"\\n\\ud83d\\ude00\\u00e9") : QByteArray(1, char('a' + i % 26));
    return text;
}

// The demo journal as the service sends it, its trades sent `copies` times over.
QByteArray demoJournal(int copies)
{
    // The user has to exist before the journal is seeded, as the seeding and the reading both go
    // by the user's id.
    test::ServiceFixture service;
    const service::User user = service::createUser(service.store(), "demo@example.com", "Demo", "member",
                                                   test::kTestPassword, test::kFastHashing);
    service::seedDemoJournal(service.store(), user.id);
    boost::json::object journal = service::journalJson(service.store(), user.id, "paper");
    // A copy, because the member it comes from is replaced below. The copies repeat the same
    // trades, ids included, and 0 copies would leave an empty list.
    const boost::json::array seed = journal["trades"].as_array();
    boost::json::array trades;
    for (int i = 0; i < copies; ++i)
        trades.insert(trades.end(), seed.begin(), seed.end());
    journal["trades"] = std::move(trades);
    return toJsonBytes(journal);
}

// `stretches` fed in order as runs, each read first as readRun reads it on a worker.
struct RunsFed {
    // Both results are empty when the stretches together are no valid JSON.
    std::optional<RecordDocument> records;
    std::optional<JsonDocument> tree; // the same through a decoder of Boost values
    // Counted by the records decoder; the tree decoder has to take none.
    std::size_t taken = 0;
};

// Feeds the same stretches to a decoder of records and to one of Boost values, so a stretch
// handled as a run in the first is checked against plain reading in the second.
RunsFed fedAsRuns(const QByteArrayList &stretches, std::size_t batchBytes)
{
    JsonStreamDecoder records(batchBytes, JsonStreamDecoder::Form::Records);
    JsonStreamDecoder tree(batchBytes);
    for (const QByteArray &stretch : stretches) {
        // readRun gets the bytes alone and cannot know whether they stand in a list, inside a text
        // or deeper down. Whether the run is usable is settled in feedRun, which gets the bytes
        // again so that it can read them as plain text instead.
        const auto run = JsonStreamDecoder::readRun(stretch.constData(), std::size_t(stretch.size()));
        records.feedRun(*run, stretch.constData(), std::size_t(stretch.size()));
        tree.feedRun(*run, stretch.constData(), std::size_t(stretch.size()));
    }
    RunsFed fed;
    fed.taken = records.runsTaken();
    fed.records = records.finishRecords();
    fed.tree = tree.finish();
    // An assertion is used because QVERIFY leaves by a plain return, which does not compile in a
    // function with a result.
    QTEST_ASSERT(tree.runsTaken() == 0); // runs are made of records only
    return fed;
}

// A list of `count` trades as stretches of `each` items, every stretch after the first led by its
// comma, between the answer's opening and its end.
QByteArrayList tradesInRuns(int count, int each)
{
    // The number of runs is the count divided by the items in a stretch, rounded up: 300 trades by
    // 7 make 42 full stretches and one of 6, so 43. The note holds commas, brackets and an escaped
    // quote, and ends in an escaped backslash, so looking for item ends without following texts
    // would go wrong.
    return test::journalInStretches(count, each, [](int i) -> QByteArray {
        return R"({"id":"t-)" + QByteArray::number(i) +
               "\",\"note\":\"a, b ] [c} {d\\\"e\\\\\"," R"("net_pnl":-1.5e3,"tags":["x",[]]})";
    });
}

} // namespace

// Qt Test calls the private slots by itself; a slot with a partner named with _data at the end
// runs once for each row that partner adds, and fetches the row's columns by name.
class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamedMatchesWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("journal answer") << kSmallAnswer;
        // A number at the root has no closing mark, so its end is known only once the decoder is
        // told to finish. Cuts fall between its digits as well.
        QTest::newRow("lone number") << QByteArray("-0.00036676594914937044");
        // Two escapes make up one character here, so some cuts part the halves of the surrogate
        // pair or split an escape.
        QTest::newRow("lone text") << QByteArray(R"("\ud83d\ude00 ok")");
        QTest::newRow("list with blanks after") << QByteArray("[1, 2.50, null, \"a\"]\n\r\n");
    }

    // Every cut of the answer, as pieces arrive from the network, gives the same records.
    void streamedMatchesWhole()
    {
        QFETCH(QByteArray, text);
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        QVERIFY(whole);
        // The upper bound is included so that the whole text also arrives in the first piece, with
        // nothing after it.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            const std::optional<JsonDocument> streamed = decodedInTwo(text, cut);
            QVERIFY2(streamed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY2(**streamed == **whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            // The text is compared as well because Boost.JSON calls two objects equal whatever the
            // order of their keys.
            QCOMPARE(toJsonText(**streamed), toJsonText(**whole));
            const std::optional<RecordDocument> records = recordsInTwo(text, cut);
            QVERIFY2(records && sameAs(**records, **whole),
                     qPrintable(QStringLiteral("records, cut at %1").arg(cut)));
        }
    }

    void keyOrderAndKindsAreKept()
    {
        const std::optional<JsonDocument> document = parseJsonDocument(kSmallAnswer);
        QVERIFY(document);
        const boost::json::object &trade = (*document)->at("trades").at(0).as_object();
        QStringList keys;
        for (const auto &entry : trade)
            keys.append(toQString(entry.key()));
        // The keys come back in the order they were sent, neither sorted nor hashed.
        QCOMPARE(keys, QStringList({"id", "account_id", "symbol", "net_pnl", "fees", "price", "qty", "big",
                                    "note", "tags", "review"}));
        // The kind follows the way a number is written: 12 is an integer, 1e3 is a double though
        // its value is whole, and 18446744073709551615 is unsigned because it lies above
        // 9223372036854775807, the largest signed value.
        QVERIFY(trade.at("account_id").is_int64());
        QVERIFY(trade.at("fees").is_null());
        QVERIFY(!trade.contains("closed_at"));
        QVERIFY(trade.at("qty").is_double());
        QVERIFY(trade.at("big").is_uint64());
        QCOMPARE(toQString(trade.at("note").as_string()), QString::fromUtf8("café \"x\" €"));
        QVERIFY((*document)->at("trades").at(1).at("pnl").is_string());
    }

    void recordsKeepKeyOrderAndKinds()
    {
        const std::optional<RecordDocument> document = parseRecordDocument(kSmallAnswer);
        QVERIFY(document);
        // The trade is a reference into the document, which therefore has to stay alive until the
        // last check.
        const RecordObject &trade = (*document)->get_object().at("trades").get_array().at(0).as_object();
        QStringList keys;
        for (const auto member : trade)
            keys.append(toQString(member.key()));
        QCOMPARE(keys, QStringList({"id", "account_id", "symbol", "net_pnl", "fees", "price", "qty", "big",
                                    "note", "tags", "review"}));
        QVERIFY(trade.at("account_id").is_int64());
        QCOMPARE(trade.at("account_id").get_int64(), 12);
        QVERIFY(trade.at("fees").is_null());
        QVERIFY(!trade.contains("closed_at"));
        // A missing key is reported in each lookup's own way: false from contains, null from
        // if_contains, the end iterator from find, and an exception from at. A key sent as null,
        // such as fees, is found.
        QVERIFY(!trade.if_contains("closed_at"));
        QVERIFY(trade.find("closed_at") == trade.end());
        QCOMPARE((*trade.find("symbol")).value().get_string(), boost::json::string_view("EURUSD"));
        QVERIFY(trade.at("qty").is_double());
        QVERIFY(trade.at("big").is_uint64());
        QCOMPARE(trade.at("big").get_uint64(), std::numeric_limits<std::uint64_t>::max());
        QCOMPARE(toQString(trade.at("note").as_string()), QString::fromUtf8("café \"x\" €"));
        QVERIFY(trade.at("tags").get_array().empty());
        QVERIFY(trade.at("review").get_object().empty());
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, trade.at("closed_at"));
        // Asking for a number where a text stands throws instead of converting, and the exception
        // differs from that for a missing key.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, trade.at("symbol").as_double());
        QVERIFY((*document)->get_object().at("trades").get_array().at(1).get_object().at("pnl").is_string());
    }

    // Objects of many keys are looked up through a table; every key is found, no other.
    void manyKeysAreFoundByName()
    {
        boost::json::object wide;
        // The index at the end keeps the keys distinct while their lengths and first letters vary:
        // 0 gives a0, 10 gives kk10 and 27 gives b27.
        for (int i = 0; i < 70; ++i)
            wide[std::string(static_cast<std::size_t>(i % 9 + 1), char('a' + i % 26)) + std::to_string(i)] =
                i;
        boost::json::array both;
        // The same object goes in twice, so lookups are also checked in a second object of one
        // document that has the same keys in the same order.
        both.push_back(wide);
        both.push_back(wide);
        const boost::json::value value(std::move(both));
        const RecordDocument document = recordDocumentOf(value);
        const RecordObject &first = document->get_array()[0].get_object();
        const RecordObject &second = document->get_array()[1].get_object();
        QCOMPARE(first.size(), wide.size());
        for (const auto &member : wide) {
            QVERIFY(first.if_contains(member.key()));
            QCOMPARE(first.at(member.key()).get_int64(), member.value().get_int64());
            QCOMPARE(second.at(member.key()).get_int64(), member.value().get_int64());
        }
        // Near misses of the real key a0: the letter alone, the empty key, and one digit too many.
        // A lookup that settled for a shared beginning would find one of them.
        QVERIFY(!first.if_contains("a"));
        QVERIFY(!first.if_contains(""));
        QVERIFY(!first.if_contains("a00"));
        QVERIFY(sameAs(*document, value));
    }

    // A key sent twice keeps its last value where the key first came, as Boost.JSON keeps it.
    void aKeySentTwiceKeepsItsLastValue()
    {
        // The outer object becomes a 3, b 2 and then trades, and the inner one x with the object,
        // then y 2. The second x also changes kind, from a number to an object.
        const QByteArray text = R"({"a":1,"b":2,"a":3,"trades":[{"x":1,"y":2,"x":{"z":[4]}}]})";
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        QVERIFY(whole);
        for (const std::size_t batchBytes : {std::size_t(1), JsonStreamDecoder::kBatchBytes}) {
            // The cut at 5 falls right after the first colon, so the first value of the key that
            // is repeated arrives with the second piece.
            const std::optional<RecordDocument> records = recordsInTwo(text, 5, batchBytes);
            QVERIFY(records);
            QVERIFY(sameAs(**records, **whole));
            QCOMPARE((*records)->get_object().at("a").get_int64(), 3);
        }
    }

    // A part kept from the journal keeps the whole document, batches included.
    void keptPartsOutliveTheDocument()
    {
        // Batches of one byte split the list's items as finely as possible, so the trade kept
        // below comes from a batch and not from the text around the list.
        std::optional<RecordDocument> document = recordsInTwo(kSmallAnswer, 40, 1);
        QVERIFY(document);
        const RecordObject &trade = (*document)->get_object().at("trades").get_array().at(0).get_object();
        const std::shared_ptr<const RecordObject> kept = keep(*document, trade);
        // The copy is made while the test still holds the document, so the expected text does not
        // depend on the lifetime being tested.
        const boost::json::object copy = toJsonObject(trade);
        // Gives up the test's own hold on the document; from here on what kept points to must be
        // held by kept itself.
        document.reset();
        QCOMPARE(toQString(kept->at("note").get_string()), QString::fromUtf8("café \"x\" €"));
        QCOMPARE(toJsonText(toJsonObject(*kept)), toJsonText(copy));
    }

    void brokenTextFailsWherever_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The byte ff occurs nowhere in valid UTF-8. In the next row c3 opens a two-byte
        // character, but 28, a plain bracket, cannot be its second byte.
        QTest::newRow("invalid UTF-8 in a text") << QByteArray("{\"trades\":[{\"id\":\"a\xff\"}]}");
        QTest::newRow("invalid UTF-8 in a key") << QByteArray("{\"tr\xc3\x28\":[]}");
        QTest::newRow("cut off") << QByteArray(R"({"trades":[{"id":"a"})");
        QTest::newRow("missing comma") << QByteArray(R"({"trades":[1 2]})");
        // The first value is complete and valid here, so the decoder must go on checking after it
        // and refuse a second one.
        QTest::newRow("text after the value") << QByteArray(R"({"trades":[]} {})");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unquoted key") << QByteArray(R"({trades:[]})");
    }

    // Bad JSON refuses the whole answer whichever piece the fault arrives in.
    void brokenTextFailsWherever()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!parseJsonDocument(text));
        QVERIFY(!parseJson(text));
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            QVERIFY2(!decodedInTwo(text, cut), qPrintable(QStringLiteral("cut at %1").arg(cut)));
            // Batches of one byte are used so that the fault can lie in an item decoded apart from
            // the rest, whose failure has to reach the final result.
            QVERIFY2(!recordsInTwo(text, cut, 1), qPrintable(QStringLiteral("records, cut at %1").arg(cut)));
        }
    }

    void batchedMatchesWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("journal answer") << kSmallAnswer << true;
        // Just the commas directly in the list and outside texts part its items. The text holding
        // an escaped quote goes on past it, so the comma and brackets after that quote belong to
        // the text too.
        QTest::newRow("items holding commas and brackets in texts")
            << QByteArray("{\"trades\":[\"a,]\",\"b\\\",[{\",{\"c\":[1,[2,{\"d\":\"}]\"}]]},-0.5e-3,true,"
                          "null,\"\\\\\"]}")
            << true;
        QTest::newRow("blank lists and blanks around items")
            << QByteArray("{ \"a\" : [ ] , \"b\":[\n 1 ,\t2 ,3\r\n] ,\"c\":[],\"d\":[ \"x\" ] }") << true;
        // The 300 blanks are longer than the largest batch used here, 40 bytes, yet there is no
        // item among them. This must stay an empty list and not turn into a missing item.
        QTest::newRow("a long blank list")
            << QByteArray("{\"trades\":[" + QByteArray(300, ' ') + "]}") << true;
        // The second list replaces the first but stays in front: trades is 5, 6, 7, followed by n
        // and x. Items of the dropped list must not be mixed in with the later ones.
        QTest::newRow("a key sent twice keeps the last list")
            << QByteArray(R"({"trades":[1,2,3,4],"n":1,"trades":[5,6,7],"x":[8,9]})") << true;
        QTest::newRow("a list then a plain value under one key")
            << QByteArray(R"({"trades":[1,2,3,4],"trades":{"a":[1,2]}})") << true;
        // The escape stands for the letter e, so both keys are trades and the later list wins.
        // Keys have to be compared after decoding, not as they are written.
        QTest::newRow("a key spelt with an escape")
            << QByteArray(R"({"trad\u0065s":[1,2,3],"trades":[4,5,6,7]})") << true;
        QTest::newRow("lists in a root list") << QByteArray(R"([[1,2,3],[4,5],{"a":[6,7,8]}])") << true;
        // 32 levels in all is as deep as a text may go.
        QTest::newRow("items as deep as allowed")
            << QByteArray("{\"t\":[0," + QByteArray(30, '[') + QByteArray(30, ']') + ",1]}") << true;
        // The object and its list take two levels, so 31 more lists reach level 33. An item
        // decoded apart from the text must still count the levels it stands in.
        QTest::newRow("items one level too deep")
            << QByteArray("{\"t\":[0," + QByteArray(31, '[') + QByteArray(31, ']') + ",1]}") << false;
        QTest::newRow("invalid UTF-8 in a later item")
            << QByteArray("{\"trades\":[{\"id\":\"a\"},{\"id\":\"b\"},{\"id\":\"c\xc3\x28\"}],\"z\":1}")
            << false;
        QTest::newRow("broken JSON in a later item")
            << QByteArray(R"({"trades":[{"id":"a"},{"id":"b"},{"id":"c",}],"z":1})") << false;
        // The missing-item and stray-comma rows need care in batches: the items on both sides are
        // valid by themselves, and the fault lies between them.
        QTest::newRow("a missing item") << QByteArray(R"({"trades":[1,2,,3,4]})") << false;
        QTest::newRow("a comma before the end") << QByteArray(R"({"trades":[1,2,3,4,]})") << false;
        QTest::newRow("a comma first") << QByteArray(R"({"trades":[,1,2,3,4]})") << false;
        QTest::newRow("a list closed as an object") << QByteArray(R"({"trades":[1,2,3,4}})") << false;
        QTest::newRow("cut off inside a list") << QByteArray(R"({"trades":[1,2,3,4)") << false;
        // The quote before 3 is not closed, so the brackets after it belong to the text and the
        // list does not end.
        QTest::newRow("cut off inside a text") << QByteArray("{\"trades\":[1,2,\"3,4]}") << false;
        QTest::newRow("a list without a key") << QByteArray(R"({:[1,2,3]})") << false;
        QTest::newRow("a long list") << longJournal() << true;
        // The byte e2 announces a three-byte character, and 28 cannot continue it.
        QTest::newRow("invalid UTF-8 late in a long list") << longJournal("\xe2\x28\xa1") << false;
        QTest::newRow("a raw line break late in a long list") << longJournal("\n") << false;
        // The backslash turns the closing quote of the note into an escaped one, so the text runs
        // on to the quote before n, and the letter found there is a fault.
        QTest::newRow("a lone escape late in a long list") << longJournal("\\") << false;
    }

    // Lists cut into batches of any size, in pieces cut anywhere, decode as the whole text
    // does, and a fault anywhere fails the whole answer.
    void batchedMatchesWhole()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        // The row's own claim is checked first against the whole text, so a wrong table entry
        // fails here and not as a fault of the batches.
        QCOMPARE(bool(whole), valid);
        // A long text is cut at every 29th byte, which still moves the cut through every place in a block.
        const qsizetype step = text.size() > 512 ? 29 : 1;
        // The sizes range from a batch at nearly any comma to batches that gather several short
        // items, so the same fault may come alone or in company.
        for (const std::size_t batchBytes : {std::size_t(1), std::size_t(6), std::size_t(40)}) {
            for (qsizetype cut = 0; cut <= text.size(); cut += step) {
                const QString where = QStringLiteral("batches of %1, cut at %2").arg(batchBytes).arg(cut);
                const std::optional<JsonDocument> batched = decodedInTwo(text, cut, batchBytes);
                QVERIFY2(bool(batched) == valid, qPrintable(where));
                if (!valid) continue;
                QVERIFY2(**batched == **whole, qPrintable(where));
                QCOMPARE(toJsonText(**batched), toJsonText(**whole));
            }
            for (qsizetype cut = 0; cut <= text.size(); cut += step) {
                const QString where =
                    QStringLiteral("records, batches of %1, cut at %2").arg(batchBytes).arg(cut);
                const std::optional<RecordDocument> records = recordsInTwo(text, cut, batchBytes);
                QVERIFY2(bool(records) == valid, qPrintable(where));
                if (valid) QVERIFY2(sameAs(**records, **whole), qPrintable(where));
            }
        }
    }

    // The items decoded on worker threads live in arenas of their own, which the document keeps,
    // and so does any copy taken out of it.
    void batchedItemsOutliveTheDocumentInCopies()
    {
        std::optional<JsonDocument> document = decodedInTwo(kSmallAnswer, 40, 1);
        QVERIFY(document);
        const boost::json::object &trade = (*document)->at("trades").at(0).as_object();
        // Makes sure that the trade really lives in another arena than the document. Without that
        // the checks after the reset would say nothing about batches.
        QVERIFY(trade.at("note").storage().get() != (*document)->storage().get());
        const boost::json::object copy = trade;
        const boost::json::value note = trade.at("note");
        const boost::json::value tags = trade.at("tags");
        // Taken before the reset, while the document is certainly alive.
        const QByteArray expected = toJsonBytes((*document)->at("trades").at(0));
        document.reset();
        QCOMPARE(toJsonBytes(copy), expected);
        QCOMPARE(toQString(note.as_string()), QString::fromUtf8("café \"x\" €"));
        QVERIFY(tags.as_array().empty());
    }

    void feedAfterAFailureIsIgnored()
    {
        JsonStreamDecoder decoder;
        QVERIFY(!decoder.feed(QByteArray("{\"a\":x")));
        // Had the x been forgotten, the two pieces would read as a valid object with a set to 1.
        // The failure has to stick through later pieces and up to finish.
        QVERIFY(!decoder.feed(QByteArray("1}")));
        QVERIFY(!decoder.finish());
    }

    void batchesBuildTheRecordsOfTheTree_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // The items stand between two plain members, so the checks also see that what comes before
        // and after the list keeps its place.
        const auto journal = [](const QByteArray &items) {
            return "{\"n\":1,\"trades\":[" + items + "],\"z\":0}";
        };
        QTest::newRow("escapes in keys and texts")
            << journal(
                   "{\"k\\\"e\\\\y\":\"a\\nb\\t\\u00e9\\\"\\/"
                   "\",\"\\u00e9t\\u00e9\":\"x\",\"plain\":\"\\u0041\"},"
                   "{\"k\\\"e\\\\y\":\"a\",\"\\u00e9t\\u00e9\":\"a long text with an escape \\u00e9 in it\","
                   "\"plain\":\"\"}")
            << true;
        QTest::newRow("surrogate pairs in keys and texts")
            << journal(
                   R"({"\ud83d\ude00":"\ud83d\ude00","b\ud83d\udca9":"long enough: \ud83d\udca9\ud83d\ude00 ok"},)"
                   R"({"\ud83d\ude00":1,"b\ud83d\udca9":[{"\ud83d\ude00":"\ud83d\ude00"}]})")
            << true;
        // The long text without escapes can be read in one stretch, while longEscapedText breaks
        // it up often; the same is done for a long key. The order is swapped in the second item.
        const QByteArray plain(200000, 'x');
        QTest::newRow("very long texts and keys")
            << journal("{\"note\":\"" + plain + "\",\"" + longEscapedText(9000) + "\":\"" +
                       longEscapedText(150000) + "\"},{\"note\":\"" + longEscapedText(150000) +
                       "\",\"again\":\"" + plain + "\"}")
            << true;
        // The lengths are 12 and 13 bytes of decoded UTF-8. Six letters of two bytes each make 12,
        // though they are written with 36, and the added x makes 13, so a count of characters or
        // of source bytes would pick the wrong side.
        QTest::newRow("texts on both sides of the short limit")
            << journal(
                   R"({"a":"","b":"123456789012","c":"1234567890123","d":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",)"
                   R"("e":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x","f":"1234567890123"})")
            << true;
        // Integers change kind at the limits: 9223372036854775807 is signed, one more is unsigned,
        // and 18446744073709551616 no longer fits either and becomes a double. The same happens
        // below the smallest signed value.
        QTest::newRow("numbers at the edges")
            << journal("-0,-0.0,0.0,0,1e308,-1e308,1.7976931348623157e308,5e-324,2.2250738585072014e-308,"
                       "1e400,-1e400,1e-400,0e400,-0e-400,1.0,1,1E2,1e+2,12.50,9223372036854775807,"
                       "-9223372036854775808,"
                       "9223372036854775808,18446744073709551615,18446744073709551616,-9223372036854775809,"
                       "123456789012345678901234567890,1.5435255268832895,-0.00036676594914937044,"
                       "{\"x\":-0,\"y\":1.0,\"z\":18446744073709551615}")
            << true;
        QTest::newRow("empty objects and lists")
            << journal(R"({},[],{"a":{},"b":[]},[[]],[{}],{"a":{"b":{}}},[],{})") << true;
        QTest::newRow("nested lists in items")
            << journal(R"({"a":[[1,[2,[3,[]]]],[],[{"b":[[]]}]]},[[["x"]],[[[{"c":[1,2]}]]]],[1,[2],[[3]]])")
            << true;
        QTest::newRow("bools and nulls")
            << journal(R"(true,false,null,{"t":true,"f":false,"n":null},[null])") << true;
        // In the long object k3 ends as 33 in third place, and k1 stays first but holds an object,
        // whose own repeated k1 keeps the list with 2. The escaped spelling of trades and the
        // plain one are a single key.
        QTest::newRow("repeated keys")
            << journal(
                   R"({"a":1,"b":2,"a":3},{"a":1,"b":2,"a":3},{"a":1,"a":2,"a":3},)"
                   R"({"x":{"z":1},"y":2,"x":[1,"a text long enough to be kept"]},)"
                   R"({"a":{"q":"a dropped long text 01","q":"a dropped long text 02"},"a":{"q":"a kept long text 003"}},)"
                   R"({"tr\u0061des":1,"trades":2},{"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,)"
                   R"("k9":9,"k10":10,"k3":33,"k11":11,"k1":{"k1":1,"k1":[2]}},{"a":3,"b":4})")
            << true;
        // The lambda is called on the spot. The object is left open so that it can be closed at
        // once the first time and get another key7 the second time: that member must stay eighth
        // and change from 7 to the text.
        QTest::newRow("many keys in one object") << [] {
            QByteArray object = "{";
            for (int i = 0; i < 300; ++i)
                object += (i ? "," : "") + QByteArray("\"key") + QByteArray::number(i) +
                          "\":" + QByteArray::number(i);
            return "{\"trades\":[" + object + "}," + object + ",\"key7\":\"again\"}]}";
        }() << true;
        // 32 levels in all is as deep as a text may go.
        QTest::newRow("lists as deep as allowed")
            << journal("0," + QByteArray(30, '[') + QByteArray(30, ']') + ",1") << true;
        // Objects count towards the depth as lists do: the root, its list and 30 objects make 32,
        // and one object more is refused below.
        QTest::newRow("objects as deep as allowed")
            << journal("0," + QByteArray("{\"a\":").repeated(30) + "1" + QByteArray("}").repeated(30) + ",1")
            << true;
        QTest::newRow("lists one level too deep")
            << journal("0," + QByteArray(31, '[') + QByteArray(31, ']') + ",1") << false;
        QTest::newRow("objects one level too deep")
            << journal("0," + QByteArray("{\"a\":").repeated(31) + "1" + QByteArray("}").repeated(31) + ",1")
            << false;
        // The third item alone is broken. The valid items around it may be decoded in other
        // batches, and their success must not cover up the failure.
        QTest::newRow("invalid JSON in one batch")
            << journal(R"({"id":"a"},{"id":"b"},{"id":"c",},{"id":"d"},{"id":"e"})") << false;
        QTest::newRow("a bad escape in one batch")
            << journal(R"({"id":"a"},{"id":"b"},{"id":"\x"},{"id":"d"})") << false;
        QTest::newRow("a lone surrogate in one batch")
            << journal(R"({"id":"a"},{"id":"b"},{"id":"\ud83d"},{"id":"d"})") << false;
        QTest::newRow("invalid UTF-8 in one batch")
            << journal("{\"id\":\"a\"},{\"id\":\"b\xc3\x28\"},{\"id\":\"c\"}") << false;
        QTest::newRow("a bad number in one batch") << journal("1,2,01,3") << false;
        QTest::newRow("a long list") << longJournal() << true;
        QTest::newRow("a demo journal") << demoJournal(3) << true;
    }

    // The records built from the parse events of each batch are those RecordBuilder copies from the
    // Boost.JSON document of the same text, and a fault in any batch fails the whole answer.
    void batchesBuildTheRecordsOfTheTree()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        QCOMPARE(bool(whole), valid);
        // Null for a broken text; it is not dereferenced then, because the loop moves on to the
        // next size before it compares.
        const RecordDocument expected = whole ? recordDocumentOf(**whole) : nullptr;
        for (const std::size_t batchBytes :
             {std::size_t(1), std::size_t(300), JsonStreamDecoder::kBatchBytes}) {
            const QString where = QStringLiteral("batches of %1").arg(batchBytes);
            // The cut at a third of the text lands at a different kind of place from row to row,
            // and the batch size is what varies here.
            const std::optional<RecordDocument> records = recordsInTwo(text, text.size() / 3, batchBytes);
            QVERIFY2(bool(records) == valid, qPrintable(where));
            if (!valid) continue;
            // Run before the broader checks since it is the strictest about bits and names the
            // path of the first difference.
            const QString failure = firstDifference(**records, *expected);
            QVERIFY2(failure.isEmpty(), qPrintable(where + QStringLiteral(": ") + failure));
            QCOMPARE(toJsonText(toJsonValue(**records)), toJsonText(toJsonValue(*expected)));
            QVERIFY(sameAs(**records, **whole));
        }
    }

    // Stretches taken as runs of whole items give what the whole text gives; any other stretch is
    // read as plain text, and a text that is no JSON still fails whole. `taken`: the runs taken
    // with batches of the usual size.
    void runsDecodeAsTheWholeText_data()
    {
        QTest::addColumn<QByteArrayList>("stretches");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("taken");
        // These two are plain text to the decoder and are not counted as runs, so the expected
        // number covers the stretches between them.
        const QByteArray open = R"({"environment":"paper","trades":[)";
        const QByteArray end = R"(],"open_positions":[]})";
        QTest::newRow("whole items after the opening and after items")
            << QByteArrayList{open, R"({"id":1})", R"(,{"id":2})", R"(,{"id":3},{"id":4})", end} << true << 3;
        QTest::newRow("many runs") << tradesInRuns(300, 7) << true << 43;
        QTest::newRow("runs of one item") << tradesInRuns(20, 1) << true << 20;
        // The first stretch looks complete by itself, but its 1 goes on as 12 in the next. A
        // number or a word at the end of a stretch may be unfinished, so neither stretch counts as
        // a run.
        QTest::newRow("a number cut in two")
            << QByteArrayList{open, R"({"a":1},1)", R"(2,{"b":2})", end} << true << 0;
        QTest::newRow("a word cut in two") << QByteArrayList{open, R"({"a":1},tr)", "ue", end} << true << 0;
        QTest::newRow("the comma at a stretch's end")
            << QByteArrayList{open, R"({"a":1},)", R"({"b":2})", end} << true << 0;
        QTest::newRow("a cut inside a text")
            << QByteArrayList{open, "{\"a\":\"x,", "y\"},{\"b\":2}", end} << true << 0;
        QTest::newRow("a cut inside an escape")
            << QByteArrayList{open, "{\"a\":\"x\\", R"("y"},{"b":2})", end} << true << 0;
        // A text is closed by its own quote, so unlike a number it is surely complete at the end
        // of a stretch.
        QTest::newRow("a text ending a run") << QByteArrayList{open, R"("a")", R"(,"b")", end} << true << 2;
        QTest::newRow("blanks around the commas")
            << QByteArrayList{open, R"( {"a":1} )", R"( , {"b":2} )", R"(,{"c":3} )", " " + end} << true << 1;
        QTest::newRow("the list's end inside a stretch")
            << QByteArrayList{open, R"({"a":1})", R"(,{"b":2}],"open_positions":[]})"} << true << 1;
        QTest::newRow("an empty list") << QByteArrayList{open, end} << true << 0;
        // The expected 0 shows that items of a root list are read as plain text, as are those of a
        // list deeper down in the next row.
        QTest::newRow("a list that is the whole text")
            << QByteArrayList{"[", R"({"a":1})", R"(,{"b":2})", "]"} << true << 0;
        QTest::newRow("items of a list deeper down")
            << QByteArrayList{R"({"trades":[{"a":[)", R"({"b":1},{"c":2})", "]}]}"} << true << 0;
        // The braces form a whole object when read alone but are two characters of a text here, so
        // the decoder's place in the text has to overrule what readRun found.
        QTest::newRow("items inside a text")
            << QByteArrayList{"{\"trades\":[{\"a\":\"", "{}", "\"}]}"} << true << 0;
        QTest::newRow("an object after the list")
            << QByteArrayList{R"({"trades":[{"a":1}],)", R"("x":{"b":2})", "}"} << true << 0;
        // Both lists give a run, though the first list is dropped when the key comes again.
        QTest::newRow("a key sent twice")
            << QByteArrayList{open, R"({"a":1})", R"(],"trades":[)", R"({"b":2})", end} << true << 2;
        QTest::newRow("a list after a list")
            << QByteArrayList{R"({"trades":[)", R"({"a":1})", R"(],"open_positions":[)", R"({"b":2})", "]}"}
            << true << 2;
        // The first run is taken, but the second item lacks its comma and must not be joined to it
        // silently.
        QTest::newRow("a run with no comma before it")
            << QByteArrayList{open, R"({"a":1})", R"({"b":2})", end} << false << 1;
        QTest::newRow("a run with no comma before the list's end")
            << QByteArrayList{open, R"({"a":1})", R"({"b":2}],"open_positions":[]})"} << false << 1;
        // Both stretches count as taken although the text is refused: a run taken is no proof that
        // it is valid, and the fault shows when the decoder finishes.
        QTest::newRow("a comma too many")
            << QByteArrayList{open, R"({"a":1})", R"(,,{"b":2})", end} << false << 2;
        QTest::newRow("a comma before the list's end")
            << QByteArrayList{open, R"({"a":1})", "," + end} << false << 1;
        QTest::newRow("a comma first in the list") << QByteArrayList{open, R"(,{"a":1})", end} << false << 0;
        QTest::newRow("a broken item in a run")
            << QByteArrayList{open, R"({"a":1})", R"(,{"b":tru})", end} << false << 2;
        // Read from Boost.JSON's defaults, so the rows follow the limit. The root object and its
        // list use two levels, which leaves depth less 2 for an item. One list more is still
        // within the limit when the run is read alone, so the levels outside must be added.
        const int depth = boost::json::parse_options().max_depth;
        QTest::newRow("a value at the depth limit in a run")
            << QByteArrayList{open, QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']'), end} << true
            << 1;
        QTest::newRow("a value too deep in a run")
            << QByteArrayList{open, QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']'), end} << false
            << 1;
        // The run itself is whole, but the list and the object around it stay open, so the answer
        // is cut off.
        QTest::newRow("the text ends after a run") << QByteArrayList{open, R"({"a":1})"} << false << 1;
    }

    void runsDecodeAsTheWholeText()
    {
        QFETCH(QByteArrayList, stretches);
        QFETCH(bool, valid);
        QFETCH(int, taken);
        // Joining the stretches gives the very text the decoders see, so the whole parse and the
        // runs are judged on the same bytes.
        const QByteArray text = stretches.join();
        const std::optional<JsonDocument> whole = parseJsonDocument(text);
        QCOMPARE(bool(whole), valid);
        for (const std::size_t batchBytes : {std::size_t(1), JsonStreamDecoder::kBatchBytes}) {
            const RunsFed fed = fedAsRuns(stretches, batchBytes);
            // Batches of one byte are cut at every comma, which takes runs after more of them.
            if (batchBytes == 1)
                QVERIFY(fed.taken >= std::size_t(taken));
            else
                QCOMPARE(fed.taken, std::size_t(taken));
            QCOMPARE(bool(fed.records), valid);
            QCOMPARE(bool(fed.tree), valid);
            if (!valid) continue;
            // The expected document is a temporary that lives until the call is over, which is
            // enough because the result is a text of its own.
            const QString failure = firstDifference(**fed.records, *recordDocumentOf(**whole));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY(sameAs(**fed.records, **whole));
            QCOMPARE(toJsonText(**fed.tree), toJsonText(**whole));
        }
    }

    void numbersReadExactly_data()
    {
        // Shortest texts of doubles that Boost.JSON 1.81 reads one or two ulp off.
        QTest::addColumn<QByteArray>("text");
        for (const char *text :
             {"1.5435255268832895", "-1.9881344789078321", "-2017.2215315176986", "0.45156480821379635",
              "-11386.664277187467", "0.00010862779770201569", "-0.00036676594914937044",
              "-7.5205372297228665", "-488046944.85145956", "26148.324517000554"})
            QTest::newRow(text) << QByteArray(text);
    }

    void numbersReadExactly()
    {
        QFETCH(QByteArray, text);
        double expected = 0;
        // The standard reader gives the double nearest to the written number and does not go
        // through Boost.JSON, so it serves as an independent reference.
        std::from_chars(text.constData(), text.constData() + text.size(), expected);
        const QByteArray answer = "{\"net_pnl\":" + text + "}";
        // Cuts also fall inside the number, whose digits then have to be put together from both
        // pieces.
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const std::optional<JsonDocument> document = decodedInTwo(answer, cut);
            QVERIFY(document);
            QCOMPARE((*document)->at("net_pnl").as_double(), expected);
        }
        const std::optional<boost::json::value> small = parseJson(answer);
        QVERIFY(small);
        QCOMPARE(small->at("net_pnl").as_double(), expected);
        // Shown as the service sent it.
        QCOMPARE(valueText((*parseJsonDocument(answer))->at("net_pnl")), QString::fromLatin1(text));
        const std::optional<RecordDocument> records = parseRecordDocument(answer);
        QVERIFY(records);
        QCOMPARE((*records)->get_object().at("net_pnl").get_double(), expected);
        QCOMPARE(valueText((*records)->get_object().at("net_pnl")), QString::fromLatin1(text));
    }

    void outOfRangeNumbersKeepTheirReading()
    {
        // 1e400 is beyond the largest double, about 1.8e308, and reads as infinity; 1e-400 is too
        // small for any double but zero and reads as 0. Neither makes the text invalid.
        const std::optional<JsonDocument> document = parseJsonDocument("[1e400,-1e400,1e-400]");
        QVERIFY(document);
        QVERIFY(std::isinf((*document)->at(0).as_double()));
        QVERIFY((*document)->at(1).as_double() < 0);
        QCOMPARE((*document)->at(2).as_double(), 0.0);
    }
};

// Runs the slots with a core application and no GUI. The moc output is included below because the
// class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"

/*
 * Checks the functions that read fields out of trade, position and review records. Records come
 * either in the compact form the journal holds or as plain Boost.JSON objects, and many tests run
 * the same input through both to prove that the answers agree. A test with a table is a pair of
 * slots: the one ending in _data fills rows of JSON text and expected results, and Qt Test runs
 * its partner once for each row. Input goes through json, then through object for the compact form
 * or jsonObject for the plain one. The word none stands for an absent value in expected strings,
 * so a text column can tell absence from an empty text.
 */
#include "core/device_notes.h"
#include "core/json.h"
#include "core/trade_records.h"

#include <QTest>

#include <functional>
#include <string_view>

using namespace ambrel;

namespace {

// Turns fixture text into a value and ends the whole run when the text does not parse, so a typing
// slip in a fixture cannot pass for a result of the reader under test.
boost::json::value json(const QByteArray &text)
{
    const auto value = parseJson(text);
    if (!value) qFatal("bad fixture %s", text.constData());
    return *value;
}

// A record as the journal holds it: compact, kept for the whole run.
const RecordObject &object(const QByteArray &text)
{
    // Static, because callers keep the returned reference after this call ends. A local document
    // would be destroyed on return and leave that reference dangling. The list only grows during
    // the run.
    static std::vector<RecordDocument> kept;
    kept.push_back(recordDocumentOf(json(text)));
    return kept.back()->as_object();
}

// The same record as a Boost.JSON object: a copy out of the journal, or an edited one.
boost::json::object jsonObject(const QByteArray &text)
{
    // The fixture must be a JSON object here. The result is returned by value, so it does not
    // depend on the parsed temporary.
    return json(text).as_object();
}

// "none" for no value, else the value's JSON text.
QString shown(const boost::json::value *value)
{
    // Prints JSON text, so the kind stays visible: the number 2 gives 2, while the text "2" keeps
    // its quotes. A JSON text reading none would also be quoted and cannot be mistaken for no
    // value.
    return value ? QString::fromStdString(toJsonText(*value)) : QStringLiteral("none");
}

// Goes through toJsonValue first, so both record forms are printed by the same writer and can be
// compared with one expected string.
QString shown(const RecordValue *value)
{
    return value ? QString::fromStdString(toJsonText(toJsonValue(*value))) : QStringLiteral("none");
}

// Collects symbols in the order of the list, so a comparison checks order as well as content. A
// record without a symbol adds "-" instead of vanishing, which keeps the count right. Callers name
// Object themselves.
template <class Object> QStringList symbols(const RefsOf<Object> &records)
{
    QStringList found;
    for (const Object *record : records)
        found.append(recordText(*record, "symbol").value_or("-"));
    return found;
}

} // namespace

// Private slots are found by name at run time: a test and its table belong together only through
// the _data ending, so the two must be renamed together.
class TestTradeRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows marked not present carry 0.0 only to fill the column; the test does not compare it with
    // the reading there.
    void numberLike_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("number");
        QTest::newRow("number") << QByteArray(R"({"net_pnl":-12.5})") << true << -12.5;
        QTest::newRow("numeric text") << QByteArray(R"({"net_pnl":"-12.5"})") << true << -12.5;
        QTest::newRow("whole number") << QByteArray(R"({"net_pnl":12})") << true << 12.0;
        // Blanks around the digits are ignored, so " 3.25 " reads as 3.25.
        QTest::newRow("text with blanks") << QByteArray(R"({"net_pnl":" 3.25 "})") << true << 3.25;
        QTest::newRow("absent") << QByteArray("{}") << false << 0.0;
        QTest::newRow("null") << QByteArray(R"({"net_pnl":null})") << false << 0.0;
        QTest::newRow("words") << QByteArray(R"({"net_pnl":"twelve"})") << false << 0.0;
        // NaN is refused like a word. It is not equal even to itself, so letting it through would
        // upset later comparisons and sums.
        QTest::newRow("not finite") << QByteArray(R"({"net_pnl":"NaN"})") << false << 0.0;
        // A flag is not a number: true must not turn into 1.
        QTest::newRow("boolean") << QByteArray(R"({"net_pnl":true})") << false << 0.0;
    }

    void numberLike()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, present);
        QFETCH(double, number);
        const std::optional<double> read = recordNumber(object(record), "net_pnl");
        // Presence is checked first, because reading the value of an empty optional is undefined.
        QCOMPARE(read.has_value(), present);
        if (present) QCOMPARE(*read, number);
        // Compares the two optionals whole, so both forms must agree on absence as well as on the
        // number.
        QCOMPARE(recordNumber(jsonObject(record), "net_pnl"), read);
    }

    // Number 12 and text "12" give the same text, so this reader hides the kind of the value. A
    // JSON null counts as absent.
    void textForm_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QByteArray(R"({"account_id":"A-1"})") << "A-1";
        QTest::newRow("number") << QByteArray(R"({"account_id":12})") << "12";
        QTest::newRow("numeric text") << QByteArray(R"({"account_id":"12"})") << "12";
        QTest::newRow("absent") << QByteArray("{}") << "none";
        QTest::newRow("null") << QByteArray(R"({"account_id":null})") << "none";
    }

    void textForm()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        const RecordObject &trade = object(record);
        QCOMPARE(recordText(trade, "account_id").value_or("none"), text);
        QCOMPARE(recordText(jsonObject(record), "account_id").value_or("none"), text);
        // An absent value matches no text, not even an empty one.
        QCOMPARE(textIs(trade, "account_id", text), text != "none");
        QVERIFY(!textIs(trade, "account_id", u""));
    }

    // The rows go through the kinds of value an id can have, since the hash must follow the text
    // form of each one, not only of ids sent as text.
    void textHash_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("text") << QByteArray(R"({"id":"t-1"})");
        // The letter é takes two bytes in UTF-8 but one QString unit, so this id is 4 bytes and 3
        // units long. A hash over the QString units would fail here.
        QTest::newRow("non-ASCII text") << QByteArray(R"({"id":"é-1"})");
        QTest::newRow("integer") << QByteArray(R"({"id":42})");
        QTest::newRow("negative integer") << QByteArray(R"({"id":-7})");
        // This is 2^64 - 1, above the largest signed 64-bit number 9223372036854775807, so it has
        // to be handled as unsigned.
        QTest::newRow("past int64") << QByteArray(R"({"id":18446744073709551615})");
        QTest::newRow("decimal") << QByteArray(R"({"id":12.0})");
        QTest::newRow("flag") << QByteArray(R"({"id":true})");
        QTest::newRow("null") << QByteArray(R"({"id":null})");
        QTest::newRow("absent") << QByteArray("{}");
    }

    // The hash a look-up by id text makes of the text it looks for finds every record.
    void textHash()
    {
        QFETCH(QByteArray, record);
        const RecordObject &compact = object(record);
        const QByteArray utf8 = textUnder(compact, "id").toUtf8();
        // Works out the expected hash the long way: the text the record shows, then UTF-8, then
        // the standard hash of those bytes. The byte array has a name because the view only points
        // into it.
        const std::size_t expected =
            std::hash<std::string_view>{}(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        // The direct hash must equal the long way exactly. If they differed, a look-up by text
        // would search the wrong bucket and miss a record that is there.
        QCOMPARE(textUnderHash(compact, "id"), expected);
        QCOMPARE(textUnderHash(jsonObject(record), "id"), expected);
    }

    void sameIds_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal texts") << QByteArray(R"({"id":"t-1"})") << QByteArray(R"({"id":"t-1"})")
                                     << true;
        QTest::newRow("other texts") << QByteArray(R"({"id":"t-1"})") << QByteArray(R"({"id":"t-2"})")
                                     << false;
        QTest::newRow("equal integers") << QByteArray(R"({"id":7})") << QByteArray(R"({"id":7})") << true;
        QTest::newRow("other integers") << QByteArray(R"({"id":7})") << QByteArray(R"({"id":8})") << false;
        // The kind counts: the number 7 and the text "7" are different ids here, although
        // recordText would show both as 7.
        QTest::newRow("integer and its text")
            << QByteArray(R"({"id":7})") << QByteArray(R"({"id":"7"})") << false;
        // Decimals match nothing, not even the same decimal. Only texts and integers serve as ids.
        QTest::newRow("decimals") << QByteArray(R"({"id":7.5})") << QByteArray(R"({"id":7.5})") << false;
        // Two nulls do not match, so two records that lack an id are not taken for the same one.
        QTest::newRow("nulls") << QByteArray(R"({"id":null})") << QByteArray(R"({"id":null})") << false;
        QTest::newRow("absent") << QByteArray("{}") << QByteArray(R"({"id":"t-1"})") << false;
    }

    void sameIds()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, same);
        const boost::json::object other = jsonObject(second);
        // The first id comes from the compact form and the second from the plain one, so each row
        // compares across the forms. For a key that is not there if_contains gives a null pointer,
        // which sameId has to accept.
        QCOMPARE(sameId(object(first).if_contains("id"), other.if_contains("id")), same);
    }

    // Matching is exact: neither letter case nor a trailing blank is forgiven.
    void exactText()
    {
        const RecordObject &trade = object(R"({"currency":"USD","direction":"Long"})");
        QVERIFY(textIs(trade, "currency", u"USD"));
        QVERIFY(!textIs(trade, "currency", u"usd"));
        QVERIFY(!textIs(trade, "currency", u"USD "));
    }

    // Each row sends one id through five readers and lists what each must answer. The key column
    // starts with a letter for the kind, so text "7" gives s7 and number 7 gives i7 and the two
    // cannot collide.
    void valuesAsSent_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("asSent");
        QTest::addColumn<QString>("onlyText");
        QTest::addColumn<QString>("orNull");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("text") << QByteArray(R"({"id":"7"})") << R"("7")"
                              << "7"
                              << "7"
                              << "7"
                              << "s7" << false;
        // An empty text is still a value: the readers return it as empty instead of none, and its
        // key is the bare letter s.
        QTest::newRow("empty text") << QByteArray(R"({"id":""})") << R"("")"
                                    << ""
                                    << ""
                                    << ""
                                    << "s" << false;
        QTest::newRow("whole number") << QByteArray(R"({"id":7})") << "7"
                                      << "none"
                                      << "7"
                                      << "7"
                                      << "i7" << false;
        // A fraction can be shown, but it has no key, in line with sameId, which never matches
        // decimals.
        QTest::newRow("fraction") << QByteArray(R"({"id":7.5})") << "7.5"
                                  << "none"
                                  << "7.5"
                                  << "7.5"
                                  << "none" << false;
        QTest::newRow("flag") << QByteArray(R"({"id":true})") << "true"
                              << "none"
                              << "true"
                              << "Yes"
                              << "none" << false;
        // Null and absent part ways here. A null is a value as sent and is listed as Unavailable;
        // an absent id has no value and is listed as an empty text. Only textOrNull gives the word
        // null for both.
        QTest::newRow("null") << QByteArray(R"({"id":null})") << "null"
                              << "none"
                              << "null"
                              << "Unavailable"
                              << "none" << true;
        QTest::newRow("absent") << QByteArray("{}") << "none"
                                << "none"
                                << "null"
                                << ""
                                << "none" << false;
    }

    void scalarsAndNumbers_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("scalar");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("zero");
        QTest::newRow("text") << QByteArray(R"({"v":"7"})") << "7"
                              << "none" << false;
        // Text "0" is not a number to numberText and not a zero to isZeroInteger; neither converts
        // from text.
        QTest::newRow("text zero") << QByteArray(R"({"v":"0"})") << "0"
                                   << "none" << false;
        QTest::newRow("whole number") << QByteArray(R"({"v":7})") << "7"
                                      << "7" << false;
        QTest::newRow("fraction") << QByteArray(R"({"v":7.5})") << "7.5"
                                  << "7.5" << false;
        QTest::newRow("zero") << QByteArray(R"({"v":0})") << "0"
                              << "0" << true;
        // 0.0 is stored as a fraction, so it keeps its spelling and does not count as the whole 0
        // that isZeroInteger looks for.
        QTest::newRow("zero fraction") << QByteArray(R"({"v":0.0})") << "0.0"
                                       << "0.0" << false;
        // All twenty digits must survive. Going through a double would round this value up to
        // 18446744073709551616.
        QTest::newRow("large unsigned")
            << QByteArray(R"({"v":18446744073709551615})") << "18446744073709551615"
            << "18446744073709551615" << false;
        QTest::newRow("flag") << QByteArray(R"({"v":false})") << "false"
                              << "none" << false;
        QTest::newRow("null") << QByteArray(R"({"v":null})") << "none"
                              << "none" << false;
        // Maps and lists are not scalars and give no text at all, rather than their JSON.
        QTest::newRow("map") << QByteArray(R"({"v":{"a":1}})") << "none"
                             << "none" << false;
        QTest::newRow("list") << QByteArray(R"({"v":[0]})") << "none"
                              << "none" << false;
        QTest::newRow("absent") << QByteArray("{}") << "none"
                                << "none" << false;
    }

    // An id compared as a scalar's text, a count shown only when it is a number, "nothing yet" only for
    // a whole 0: the same in both record forms.
    void scalarsAndNumbers()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, scalar);
        QFETCH(QString, number);
        QFETCH(bool, zero);
        const RecordObject &compact = object(record);
        const boost::json::object copy = jsonObject(record);
        QCOMPARE(scalarText(compact, "v").value_or("none"), scalar);
        QCOMPARE(scalarText(copy, "v").value_or("none"), scalar);
        QCOMPARE(numberText(compact, "v").value_or("none"), number);
        QCOMPARE(numberText(copy, "v").value_or("none"), number);
        QCOMPARE(isZeroInteger(compact, "v"), zero);
        QCOMPARE(isZeroInteger(copy, "v"), zero);
    }

    // The readers that keep a JSON null apart from an absent key, in both record forms.
    void valuesAsSent()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, asSent);
        QFETCH(QString, onlyText);
        QFETCH(QString, orNull);
        QFETCH(QString, listed);
        QFETCH(QString, key);
        QFETCH(bool, isNull);
        const RecordObject &compact = object(record);
        const boost::json::object copy = jsonObject(record);
        QCOMPARE(shown(valueAsSent(compact, "id")), asSent);
        QCOMPARE(shown(valueAsSent(copy, "id")), asSent);
        QCOMPARE(textOnly(compact, "id").value_or("none"), onlyText);
        QCOMPARE(textOnly(copy, "id").value_or("none"), onlyText);
        // The byte reader must agree with textOnly. The length is passed along because a
        // string_view need not end in a zero byte.
        const std::optional<std::string_view> bytes = textBytes(compact, "id");
        QCOMPARE(bytes ? QString::fromUtf8(bytes->data(), qsizetype(bytes->size())) : QStringLiteral("none"),
                 onlyText);
        QCOMPARE(textOrNull(compact, "id"), orNull);
        QCOMPARE(textOrNull(copy, "id"), orNull);
        QCOMPARE(idShown(compact), listed);
        QCOMPARE(idShown(copy), listed);
        QCOMPARE(QString::fromStdString(idKey(compact).value_or("none")), key);
        QCOMPARE(QString::fromStdString(idKey(copy).value_or("none")), key);
        // Only the row with a real JSON null may match; an absent key is not equal to null.
        QCOMPARE(valueIs(compact, "id", boost::json::value(nullptr)), isNull);
        QCOMPARE(valueIs(copy, "id", boost::json::value(nullptr)), isNull);
        // A value matches itself, kind and all: 7 is not "7".
        if (const boost::json::value *own = valueAsSent(copy, "id")) {
            // The value was taken from the plain copy, so this also proves that a value of one
            // form matches its twin in the other.
            QVERIFY(valueIs(compact, "id", *own));
            QVERIFY(valueIs(copy, "id", *own));
        }
        QCOMPARE(valueIs(copy, "id", boost::json::value("7")), onlyText == "7");
        // The key column doubles as the expectation: i7 appears only in the row that holds the
        // whole number 7.
        QCOMPARE(valueIs(compact, "id", boost::json::value(7)), key == "i7");
    }

    void direction_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("isLongTrade");
        QTest::newRow("long") << QByteArray(R"({"direction":"long"})") << true;
        QTest::newRow("short") << QByteArray(R"({"direction":"short"})") << false;
        // Only lower-case long counts, so "Long" is not a long trade. A false answer from isLong
        // therefore does not mean the trade is short.
        QTest::newRow("capitalised") << QByteArray(R"({"direction":"Long"})") << false;
        QTest::newRow("other") << QByteArray(R"({"direction":"flat"})") << false;
        QTest::newRow("absent") << QByteArray("{}") << false;
    }

    void direction()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, isLongTrade);
        const RecordObject &trade = object(record);
        QCOMPARE(isLong(trade), isLongTrade);
        // A side filter compares exact text, so "flat" is neither long nor short.
        QCOMPARE(textIs(trade, "direction", u"short"), QTest::currentDataTag() == QByteArray("short"));
    }

    void timeText_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("utc");
        QTest::newRow("utc") << QByteArray(R"({"opened_at":"2024-01-02T03:04:05Z"})")
                             << "2024-01-02T03:04:05.000Z";
        // 05:04:05 at two hours ahead of UTC is 03:04:05 UTC, the same moment as the row above.
        QTest::newRow("offset") << QByteArray(R"({"opened_at":"2024-01-02T05:04:05+02:00"})")
                                << "2024-01-02T03:04:05.000Z";
        // 250 microseconds are less than one millisecond, so three decimals would lose them. The
        // text grows to six decimals only when it needs to.
        QTest::newRow("microseconds")
            << QByteArray(R"({"opened_at":"2024-01-02T03:04:05.000250Z"})") << "2024-01-02T03:04:05.000250Z";
        QTest::newRow("not a time") << QByteArray(R"({"opened_at":"yesterday"})") << "none";
        // A bare number is not taken for a count of seconds; only a time in text form is read.
        QTest::newRow("number") << QByteArray(R"({"opened_at":1704164645})") << "none";
        QTest::newRow("null") << QByteArray(R"({"opened_at":null})") << "none";
    }

    void timeText()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, utc);
        const std::optional<UtcTime> time = recordTime(object(record), "opened_at");
        QCOMPARE(time ? isoUtcText(*time) : QStringLiteral("none"), utc);
    }

    // Shown plainly from the value, where an absent value and a JSON null are both null.
    void shownPlainly_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        // A quantity sent as text keeps its trailing zeros. Read as a number, 0.00010000 would
        // come out shorter and lose the precision that was sent.
        QTest::newRow("text kept as sent") << QByteArray(R"({"quantity":"0.00010000"})") << "0.00010000"
                                           << R"("0.00010000")";
        QTest::newRow("number") << QByteArray(R"({"quantity":1.5})") << "1.5"
                                << "1.5";
        QTest::newRow("absent") << QByteArray("{}") << "Unavailable"
                                << "null";
        QTest::newRow("null") << QByteArray(R"({"quantity":null})") << "Unavailable"
                              << "null";
    }

    void shownPlainly()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        QFETCH(QString, value);
        const TradeRecord &trade = object(record);
        QCOMPARE(shownPlain(trade, "quantity"), text);
        QCOMPARE(QString::fromStdString(toJsonText(toJsonValue(valueOrNull(trade, "quantity")))), value);
        QCOMPARE(shownPlain(jsonObject(record), "quantity"), text);
        // Compares addresses, not contents: both routes must lead to the same object, also in the
        // rows where there is no value and the result is a null.
        QCOMPARE(&orNull(recordValue(trade, "quantity")), &valueOrNull(trade, "quantity"));
    }

    void fallbacks_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("current");
        // The record's own key wins over the fallback: 1.1 over 9, and "2" over 8. The quotes show
        // that the price stays text and is not converted.
        QTest::newRow("own keys")
            << QByteArray(R"({"average_entry":1.1,"entry_price":9,"current_price":"2","mark_price":8})")
            << "1.1"
            << "\"2\"";
        QTest::newRow("fallback keys") << QByteArray(R"({"entry_price":9,"mark_price":8})") << "9"
                                       << "8";
        // A null under the own key counts as no value, so the fallback still applies. Checking
        // only that the key exists would give null here.
        QTest::newRow("null own keys")
            << QByteArray(R"({"average_entry":null,"entry_price":9,"current_price":null,"mark_price":8})")
            << "9"
            << "8";
        QTest::newRow("neither") << QByteArray("{}") << "none"
                                 << "none";
    }

    void fallbacks()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, entry);
        QFETCH(QString, current);
        const RecordObject &position = object(record);
        QCOMPARE(shown(entryPrice(position)), entry);
        QCOMPARE(shown(currentPrice(position)), current);
        // The returned pointer leads into the temporary object, which lives until the end of this
        // statement. Printing it within the same expression is fine; keeping the pointer for later
        // would not be.
        QCOMPARE(shown(entryPrice(jsonObject(record))), entry);
        QCOMPARE(shown(currentPrice(jsonObject(record))), current);
    }

    // An own id is the whole key. Without one the key is built from account, then broker position
    // id or else symbol, then opening time, each after a colon.
    void tradeKeys_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("key");
        QTest::newRow("text id") << QByteArray(R"({"id":"t-1","account_id":"A"})") << "t-1";
        // The position id 9 is ignored, because the trade has an id of its own.
        QTest::newRow("number id") << QByteArray(R"({"id":42,"source_position_id":"9"})") << "42";
        // The broker's position id 778 takes the place of the symbol, so EURUSD does not appear in
        // the key.
        QTest::newRow("position with broker id")
            << QByteArray(R"({"account_id":"A","source_position_id":778,"symbol":"EURUSD","opened_at":"T"})")
            << "position:A:778:T";
        QTest::newRow("position without ids")
            << QByteArray(R"({"account_id":"A","symbol":"EURUSD","opened_at":"2024-01-02T03:04:05Z"})")
            << "position:A:EURUSD:2024-01-02T03:04:05Z";
        QTest::newRow("null ids")
            << QByteArray(
                   R"({"id":null,"account_id":7,"source_position_id":null,"symbol":"BTC","opened_at":"T"})")
            << "position:7:BTC:T";
        // A part that is not known is written as the word null, so the key keeps its shape with
        // three parts after the prefix.
        QTest::newRow("nothing known") << QByteArray("{}") << "position:null:null:null";
    }

    void tradeKeys()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, key);
        const RecordObject &trade = object(record);
        QCOMPARE(tradeKey(trade), key);
        // The device notes store keys its notes by the same rule.
        QCOMPARE(DeviceNotes::tradeKey(trade), key);
        QCOMPARE(tradeKey(jsonObject(record)), key);
    }

    void payloadLists_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("trades");
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<QStringList>("issues");
        // B comes before A on purpose: the lists must keep the order of the payload and not sort
        // it.
        QTest::newRow("all lists")
            << QByteArray(R"({"trades":[{"symbol":"B"},{"symbol":"A"}],"open_positions":[{"symbol":"C"}],)"
                          R"("issues":[{"symbol":"D","message":"m"}]})")
            << QStringList{"B", "A"} << QStringList{"C"} << QStringList{"D"};
        QTest::newRow("absent lists") << QByteArray("{}") << QStringList() << QStringList() << QStringList();
        // A single object where a list belongs is not treated as a list of one; the result is
        // empty.
        QTest::newRow("null and non-list")
            << QByteArray(R"({"trades":null,"open_positions":{"symbol":"C"},"issues":"x"})") << QStringList()
            << QStringList() << QStringList();
        // Entries that are not objects are passed over and the rest stay: of the number, the
        // object and the null only symbol A is left.
        QTest::newRow("non-objects skipped")
            << QByteArray(R"({"trades":[1,{"symbol":"A"},null],"issues":["bad",{"symbol":"D"},[]]})")
            << QStringList{"A"} << QStringList() << QStringList{"D"};
        QTest::newRow("payload not an object")
            << QByteArray("[]") << QStringList() << QStringList() << QStringList();
    }

    void payloadLists()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, trades);
        QFETCH(QStringList, positions);
        QFETCH(QStringList, issues);
        // Held in a variable because the lists point into the document, so it must live as long as
        // they are used.
        const RecordDocument journal = recordDocumentOf(json(payload));
        QCOMPARE(symbols<RecordObject>(payloadTrades(*journal)), trades);
        QCOMPARE(symbols<RecordObject>(payloadPositions(*journal)), positions);
        QCOMPARE(symbols<RecordObject>(payloadIssues(*journal)), issues);
        QCOMPARE(symbols<boost::json::object>(payloadTrades(json(payload))), trades);
    }

    void recordsAreNotCopied()
    {
        const RecordDocument journal =
            recordDocumentOf(json(R"({"trades":[{"id":1,"fills":[{"price":2}]}]})"));
        const RecordRefs trades = payloadTrades(*journal);
        QCOMPARE(trades.size(), std::size_t(1));
        // Compares addresses: the list must point at the journal's own object. Whoever keeps such
        // a list must therefore keep the document too.
        QCOMPARE(trades[0], &journal->at("trades").at(0).get_object());
        QCOMPARE(tradeFills(*trades[0])[0], &journal->at("trades").at(0).at("fills").at(0).get_object());
    }

    void tradeOnlyKeys()
    {
        const RecordObject &trade = object(
            R"({"environment":"live","pnl_basis":"broker_reported","fills":[{"price":"1.25"},"x",{"price":3}],)"
            R"("unavailable_reasons":["no fees",7]})");
        QVERIFY(isLiveTrade(trade));
        QVERIFY(isBrokerReported(trade));
        QVERIFY(!isFromMt5Deals(trade));
        // Three entries, one of them the text "x", leave two fills.
        QCOMPARE(tradeFills(trade).size(), std::size_t(2));
        QCOMPARE(shownPlain(*tradeFills(trade)[0], "price"), "1.25");
        // A reason that is not text is turned into text instead of being dropped, so the number 7
        // becomes "7".
        QCOMPARE(unavailableReasons(trade), QStringList({"no fees", "7"}));

        // "Live" with a capital is not live: this comparison is exact as well. The null fills and
        // the absent reasons must both come out as empty lists.
        const RecordObject &paper = object(R"({"environment":"Live","pnl_basis":"mt5_deals","fills":null})");
        QVERIFY(!isLiveTrade(paper));
        QVERIFY(isFromMt5Deals(paper));
        QVERIFY(tradeFills(paper).empty());
        QVERIFY(unavailableReasons(paper).isEmpty());
    }

    // A review exists only when the value is an object; anything else gives a null pointer, which
    // callers have to check before use.
    void review_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("reviewed");
        QTest::newRow("review") << QByteArray(R"({"review":{"tags":["a"]}})") << true;
        QTest::newRow("absent") << QByteArray("{}") << false;
        QTest::newRow("null") << QByteArray(R"({"review":null})") << false;
        QTest::newRow("not an object") << QByteArray(R"({"review":"done"})") << false;
    }

    void review()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, reviewed);
        QCOMPARE(tradeReview(object(record)) != nullptr, reviewed);
    }

    void reviewKeys()
    {
        // The answer c2 is null and the checklist holds a stray 5, so one fixture covers both an
        // answer that must be kept and an entry that must be skipped.
        const RecordObject &trade = object(
            R"({"review":{"tags":["Breakout","A+"],"checklist_answers":{"c1":true,"c2":null},)"
            R"("playbook_snapshot":{"document_key":"pb-1","revision":3,"document":{"name":"Open drive",)"
            R"("checklist":[{"id":"c1","text":"Trend"},5,{"id":"c2","text":"Volume"}]}}}})");
        const ReviewRecord *review = tradeReview(trade);
        // A failed QVERIFY leaves the test at once, so the lines below never follow a null
        // pointer.
        QVERIFY(review);
        QCOMPARE(reviewTags(*review), QStringList({"Breakout", "A+"}));
        QVERIFY(checklistAnswers(*review));
        // An answer of null stays in the map. Dropping it would make an item that was cleared look
        // like one never touched.
        QVERIFY(checklistAnswers(*review)->at("c2").is_null());

        const PlaybookSnapshot *snapshot = playbookSnapshot(*review);
        QVERIFY(snapshot);
        QCOMPARE(recordText(*snapshot, "document_key").value_or(""), "pb-1");
        QCOMPARE(recordNumber(*snapshot, "revision").value_or(0), 3.0);
        QCOMPARE(recordText(*snapshotDocument(*snapshot), "name").value_or(""), "Open drive");
        const RecordRefs checklist = snapshotChecklist(*snapshot);
        // The 5 between the two items is skipped, so index 1 is the Volume item.
        QCOMPARE(checklist.size(), std::size_t(2));
        QCOMPARE(recordText(*checklist[1], "text").value_or(""), "Volume");
    }

    void unreviewedParts()
    {
        // The snapshot is there but has no document. Each reader down the chain must answer with
        // empty or null instead of assuming that the level above it is complete.
        const ReviewRecord &review = object(R"({"tags":null,"playbook_snapshot":{"document_key":"k"}})");
        QVERIFY(reviewTags(review).isEmpty());
        QVERIFY(!checklistAnswers(review));
        QVERIFY(playbookSnapshot(review));
        QVERIFY(!snapshotDocument(*playbookSnapshot(review)));
        QVERIFY(snapshotChecklist(*playbookSnapshot(review)).empty());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated .moc file has to be included
// after it or the program will not link.
QTEST_MAIN(TestTradeRecords)
#include "test_trade_records.moc"

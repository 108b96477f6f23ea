/*
 * Checks the functions that turn JSON values into displayed text: amounts, signed results, compact
 * numbers, trade dates, labels, broker names and free-form values. Tables feed the tests row by
 * row, with inputs written as JSON so that a number, a text and null stay distinct. Amounts and
 * dates also depend on FormatSettings, which the whole process shares, so a test either sets it
 * first or counts on the defaults that are restored after each row.
 */
#include "core/format_settings.h"
#include "core/formatting.h"
#include "core/json.h"
#include "properties.h"
#include "support/fuzz_regressions.h"

#include <boost/json/parse.hpp>

#include <QTest>

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace ambrel;

namespace {

// Throws on malformed JSON, so a typing slip in a row fails that row. A JSON text needs its own
// quotes inside the raw literal: R"("12")" is the text 12, while "12" is the number.
boost::json::value json(const char *text)
{
    return boost::json::parse(text);
}

// Rows carry a separate flag because an empty currency is not the same as no currency: 3 gives
// "3.00 " with the first and "3.00" with the second.
std::optional<QString> optionalText(const QString &text, bool given)
{
    return given ? std::optional<QString>(text) : std::nullopt;
}

} // namespace

class TestFormatting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Zone-less times are local; pin the local zone so the expectations hold anywhere.
        qputenv("TZ", "Asia/Kolkata");
        // Makes the C library read the changed TZ now, so that local times no longer follow the
        // zone of the machine.
        tzset();
    }
    // Qt Test calls this after every data row, so no row sees the grouping or date pattern of the
    // one before.
    void cleanup() { FormatSettings::reset(); }

    void amountText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("hasCurrency");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("text");
        QTest::newRow("grouped") << "1234.5" << true << false << ""
                                 << "1,234.50";
        QTest::newRow("ungrouped") << "1234.5" << false << false << ""
                                   << "1234.50";
        // Two decimals are kept and the sign stays ahead of the grouped digits: .891 becomes .89.
        QTest::newRow("millions") << "-1234567.891" << true << false << ""
                                  << "-1,234,567.89";
        QTest::newRow("numeric text with currency") << R"("12")" << true << true << "EUR"
                                                    << "12.00 EUR";
        QTest::newRow("empty currency keeps the blank") << "3" << true << true << ""
                                                        << "3.00 ";
        // 0.125 and 0.375 are exact in binary, so both are true ties between two cents. The tie
        // goes to the even digit: 0.125 lies between 0.12 and 0.13 and gives 0.12, while 0.375
        // gives 0.38. Rounding half up would pass the second row and fail this one.
        QTest::newRow("half-even down") << "0.125" << true << false << ""
                                        << "0.12";
        QTest::newRow("half-even up") << "0.375" << true << false << ""
                                      << "0.38";
        // Blanks around a number inside a text are ignored, and an exponent is accepted, so "1e3"
        // shows as 1,000.00.
        QTest::newRow("text with blanks") << R"(" 7.5 ")" << true << false << ""
                                          << "7.50";
        QTest::newRow("exponent text") << R"("1e3")" << true << false << ""
                                       << "1,000.00";
        // The text is 0. followed by 400 zeros and a 1, or 1e-401, far below the smallest double.
        // It must come out as zero and not as an unreadable number.
        QTest::newRow("underflow is zero") << "\"0." + QString(400, '0') + "1\"" << true << false << ""
                                           << "0.00";
        QTest::newRow("underflow by exponent is zero") << R"("12e-999")" << true << false << ""
                                                       << "0.00";
        // A 1 with 400 zeros, times 1e-1, is 1e399 and exceeds the largest double of about
        // 1.8e308. The result is infinite and has no amount to show. The next row reaches 1e996
        // through its exponent alone.
        QTest::newRow("overflow is infinite") << "\"1" + QString(400, '0') + "e-1\"" << true << false << ""
                                              << "Unavailable";
        QTest::newRow("overflow by exponent is infinite") << R"("0.001e999")" << true << false << ""
                                                          << "Unavailable";
        // An unreadable value drops the currency as well: the text is just "Unavailable", not
        // "Unavailable USD".
        QTest::newRow("null") << "null" << true << true << "USD"
                              << "Unavailable";
        QTest::newRow("letters") << R"("abc")" << true << false << ""
                                 << "Unavailable";
        QTest::newRow("boolean") << "true" << true << false << ""
                                 << "Unavailable";
        QTest::newRow("Infinity") << R"("Infinity")" << true << true << "USD"
                                  << "Unavailable";
        QTest::newRow("NaN") << R"("NaN")" << true << false << ""
                             << "Unavailable";
        QTest::newRow("list") << "[1]" << true << false << ""
                              << "Unavailable";
    }

    void amountText()
    {
        QFETCH(QString, value);
        QFETCH(bool, group);
        QFETCH(bool, hasCurrency);
        QFETCH(QString, currency);
        QFETCH(QString, text);
        // Only the grouping matters here; the date pattern is passed because set() takes both
        // settings together.
        FormatSettings::set(group, FormatSettings::kDefaultDateFormat);
        QCOMPARE(amount(json(value.toUtf8()), optionalText(currency, hasCurrency)), text);
    }

    // Both functions put a plus before positive numbers and no sign before zero. They part ways on
    // the currency: signedAmount() appends it, while overviewResult() turns USD into a dollar sign
    // placed after the sign of the number, so -1234.5 gives "-1,234.50 USD" and "-$1,234.50".
    void signedAndOverview_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("hasCurrency");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("signedText");
        QTest::addColumn<QString>("overviewText");
        QTest::newRow("positive") << "5" << false << ""
                                  << "+5.00"
                                  << "+5.00";
        QTest::newRow("negative USD") << "-5" << true << "USD"
                                      << "-5.00 USD"
                                      << "-$5.00";
        QTest::newRow("negative grouped USD") << "-1234.5" << true << "USD"
                                              << "-1,234.50 USD"
                                              << "-$1,234.50";
        QTest::newRow("zero USD") << "0" << true << "USD"
                                  << "0.00 USD"
                                  << "$0.00";
        QTest::newRow("zero") << "0" << false << ""
                              << "0.00"
                              << "0.00";
        // With an empty currency signedAmount() keeps the blank that would precede it, and
        // overviewResult() leaves it out.
        QTest::newRow("empty currency") << "2" << true << ""
                                        << "+2.00 "
                                        << "+2.00";
        QTest::newRow("EUR") << "2" << true << "EUR"
                             << "+2.00 EUR"
                             << "+2.00 EUR";
        QTest::newRow("positive USD text") << R"("1500.256")" << true << "USD"
                                           << "+1,500.26 USD"
                                           << "+$1,500.26";
        QTest::newRow("Infinity") << R"("-Infinity")" << true << "USD"
                                  << "Unavailable"
                                  << "Unavailable";
        QTest::newRow("unreadable") << R"("n/a")" << true << "EUR"
                                    << "Unavailable"
                                    << "Unavailable";
    }

    // Sets nothing itself: the grouped thousands expected in the rows come from the default
    // settings.
    void signedAndOverview()
    {
        QFETCH(QString, value);
        QFETCH(bool, hasCurrency);
        QFETCH(QString, currency);
        QFETCH(QString, signedText);
        QFETCH(QString, overviewText);
        const auto given = optionalText(currency, hasCurrency);
        QCOMPARE(signedAmount(json(value.toUtf8()), given), signedText);
        QCOMPARE(overviewResult(json(value.toUtf8()), given), overviewText);
    }

    // The two answers are independent. A value that cannot be read still counts as non-negative,
    // so null, "0x10", "1,000" and the empty text all give false and true.
    void numberReading_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<bool>("nonNegative");
        QTest::newRow("null counts as zero") << "null" << false << true;
        QTest::newRow("negative text") << R"("-0.01")" << true << false;
        QTest::newRow("zero") << "0" << true << true;
        QTest::newRow("fraction only") << R"(".5")" << true << true;
        // Infinity is readable as a number here, although the amount functions show it as
        // "Unavailable". Its sign still counts, so this row is negative.
        QTest::newRow("minus infinity") << R"("-Infinity")" << true << false;
        QTest::newRow("hex is no number") << R"("0x10")" << false << true;
        QTest::newRow("thousands separators are no number") << R"("1,000")" << false << true;
        QTest::newRow("empty text") << R"("")" << false << true;
    }

    void numberReading()
    {
        QFETCH(QString, value);
        QFETCH(bool, reads);
        QFETCH(bool, nonNegative);
        QCOMPARE(readNumber(json(value.toUtf8())).has_value(), reads);
        QCOMPARE(isNonNegativeResult(json(value.toUtf8())), nonNegative);
    }

    // The whole part of a number, only where a long long holds it.
    void wholeParts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("held");
        QTest::addColumn<qlonglong>("whole");
        QTest::newRow("fraction dropped") << 7.9 << true << qlonglong(7);
        QTest::newRow("negative fraction dropped") << -7.9 << true << qlonglong(-7);
        // -2^63 is both exact as a double and the lowest long long, so this bound is included.
        QTest::newRow("lowest") << -9223372036854775808.0 << true << std::numeric_limits<qlonglong>::min();
        // The largest long long is 2^63 - 1, which a double cannot hold and rounds up to 2^63. A
        // limit check that compares with that rounded value using "at most" would let 2^63
        // through, and converting it would be undefined behavior.
        QTest::newRow("2^63 is too large") << 9223372036854775808.0 << false << qlonglong(0);
        QTest::newRow("1e19") << 1e19 << false << qlonglong(0);
        QTest::newRow("-1e19") << -1e19 << false << qlonglong(0);
        QTest::newRow("largest double") << std::numeric_limits<double>::max() << false << qlonglong(0);
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false << qlonglong(0);
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << qlonglong(0);
    }

    void wholeParts()
    {
        QFETCH(double, value);
        QFETCH(bool, held);
        QFETCH(qlonglong, whole);
        const std::optional<long long> part = wholePart(value);
        QCOMPARE(part.has_value(), held);
        // Rows with held false carry a 0 merely to fill the column; it is not compared, and
        // reading an empty optional would be undefined.
        if (held) QCOMPARE(qlonglong(*part), whole);
    }

    // Inputs the fuzz harness once failed on, through its property.
    void numberReadingRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("read_number")); }
    void numberReadingRegressions()
    {
        QFETCH(QByteArray, input);
        // The property returns a description of what broke, or an empty text when it holds, and
        // that description becomes the failure message.
        const QString failure = fuzz::checkReadNumber(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A digits value of 0 means that no digit count is passed. The "upToTwo" column covers a
    // pattern with optional decimals, which drops trailing zeros: 5.0 gives "5", and -0.256 gives
    // "-0.26".
    void patternsAndCompact_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("compact");
        QTest::addColumn<QString>("upToTwo");
        QTest::newRow("small") << 5.0 << 0 << "5"
                               << "5";
        QTest::newRow("hundreds") << 950.0 << 0 << "950"
                                  << "950";
        QTest::newRow("thousands") << 1500.0 << 0 << "1.5K"
                                   << "1500";
        QTest::newRow("tens of thousands") << 12000.0 << 0 << "12K"
                                           << "12000";
        QTest::newRow("millions") << 3000000.0 << 0 << "3M"
                                  << "3000000";
        // Three significant digits cut 12.345 thousand to 12.3K; the plain pattern still shows all
        // of 12345.
        QTest::newRow("three digits") << 12345.0 << 3 << "12.3K"
                                      << "12345";
        QTest::newRow("negative fraction") << -0.256 << 0 << "-0.26"
                                           << "-0.26";
    }

    void patternsAndCompact()
    {
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QString, compact);
        QFETCH(QString, upToTwo);
        QCOMPARE(compactNumber(value, digits ? std::optional<int>(digits) : std::nullopt), compact);
        QCOMPARE(formatDecimal(value, QStringLiteral("0.##")), upToTwo);
    }

    // Times are shown five hours behind UTC all year, whatever offset the input carries, followed
    // by hours and minutes in 24-hour form. The pattern shapes the date part alone, so even
    // "yyyy-MM-dd" ends in " · 09:30".
    void tradeDates_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        const QString standard = FormatSettings::kDefaultDateFormat;
        QTest::newRow("afternoon UTC") << R"("2024-03-05T14:30:00Z")" << standard << "Mar 5, 2024 · 09:30";
        // 02:00 UTC less five hours is 21:00 on the day before, and 2024 is a leap year, so the
        // date is February 29.
        QTest::newRow("crosses into the day before")
            << R"("2024-03-01T02:00:00Z")" << standard << "Feb 29, 2024 · 21:00";
        QTest::newRow("new year's eve") << R"("2024-01-01T04:59:59Z")" << standard << "Dec 31, 2023 · 23:59";
        // The first moment of the new day reads 00:00 on January 1. One second earlier, in the row
        // above, it is still 23:59 on December 31 of the old year.
        QTest::newRow("exactly five hours")
            << R"("2024-01-01T05:00:00Z")" << standard << "Jan 1, 2024 · 00:00";
        // 16:00 UTC becomes 11:00; a zone with daylight saving would show 12:00 in July.
        QTest::newRow("summer has no daylight saving")
            << R"("2024-07-04T16:00:00Z")" << standard << "Jul 4, 2024 · 11:00";
        // 09:30 at +02:00 is 07:30 UTC, which less five hours is 02:30.
        QTest::newRow("own offset") << R"("2024-03-05T09:30:00+02:00")" << standard << "Mar 5, 2024 · 02:30";
        // A blank may stand in place of the T. Seconds are cut off and not rounded: 14:30:59.999
        // stays at minute 30.
        QTest::newRow("fraction and space")
            << R"("2024-03-05 14:30:59.999Z")" << standard << "Mar 5, 2024 · 09:30";
        // Read in the zone pinned by initTestCase(): 09:30 at +05:30 is 04:00 UTC, which less five
        // hours is 23:00 the day before.
        QTest::newRow("zone-less is local (UTC+05:30)")
            << R"("2024-03-05T09:30:00")" << standard << "Mar 4, 2024 · 23:00";
        QTest::newRow("custom pattern") << R"("2024-03-05T14:30:00Z")"
                                        << "EEE d MMM"
                                        << "Tue 5 Mar · 09:30";
        QTest::newRow("ISO pattern") << R"("2024-03-05T14:30:00Z")"
                                     << "yyyy-MM-dd"
                                     << "2024-03-05 · 09:30";
        QTest::newRow("quoted literal") << R"("2024-03-05T14:30:00Z")"
                                        << "d 'of' MMMM"
                                        << "5 of March · 09:30";
        QTest::newRow("null") << "null" << standard << "Date unavailable";
        QTest::newRow("not a date") << R"("yesterday")" << standard << "Date unavailable";
        // February 30 is refused instead of rolling over into March.
        QTest::newRow("impossible day") << R"("2024-02-30T10:00:00Z")" << standard << "Date unavailable";
    }

    void tradeDates()
    {
        QFETCH(QString, value);
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        FormatSettings::set(true, pattern);
        QCOMPARE(tradeDate(json(value.toUtf8())), text);
    }

    void displayDocument_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("both") << R"({"group_numbers": false, "date_format": "d MMM"})" << false << "d MMM";
        // The text "false" is not the boolean false, so grouping falls back to its default, which
        // is on. The absent date format falls back in the same way.
        QTest::newRow("text false still groups") << R"({"group_numbers": "false"})" << true << "MMM d, yyyy";
        QTest::newRow("null pattern")
            << R"({"group_numbers": true, "date_format": null})" << true << "MMM d, yyyy";
        // A number is taken as its text, so 12 becomes the pattern "12", whereas null in the row
        // above gives the default.
        QTest::newRow("numeric pattern text") << R"({"date_format": 12})" << true << "12";
        QTest::newRow("not a map") << "[]" << true << "MMM d, yyyy";
    }

    void displayDocument()
    {
        QFETCH(QString, document);
        QFETCH(bool, group);
        QFETCH(QString, pattern);
        // Starts from values that differ from both defaults. A row that expects a default
        // therefore proves that a missing or unusable field resets the setting instead of leaving
        // the earlier one in place.
        FormatSettings::set(false, QStringLiteral("yyyy"));
        FormatSettings::setFromDisplayDocument(json(document.toUtf8()));
        QCOMPARE(FormatSettings::groupNumbers(), group);
        QCOMPARE(FormatSettings::dateFormat(), pattern);
    }

    // The first comparison shows that the setting took hold, without which the grouped text after
    // reset() would prove nothing.
    void resetGivesTheDefaults()
    {
        FormatSettings::set(false, QStringLiteral("d MMM"));
        QCOMPARE(amount(1234.5), "1234.50");
        FormatSettings::reset();
        QCOMPARE(amount(1234.5), "1,234.50");
        QCOMPARE(tradeDate(json(R"("2024-03-05T14:30:00Z")")), "Mar 5, 2024 · 09:30");
    }

    void values_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << "null"
                              << "Unavailable";
        QTest::newRow("true") << "true"
                              << "Yes";
        QTest::newRow("false") << "false"
                               << "No";
        // A map with an amount and a currency becomes one short text, and the amount is not padded
        // or rounded: 12.5 stays 12.5, where amount() would give 12.50.
        QTest::newRow("amount map") << R"({"amount": 12.5, "currency": "USD"})"
                                    << "12.5 USD";
        // Neither the order of the keys nor an extra key changes the result, and an amount sent as
        // text keeps its trailing zeros.
        QTest::newRow("amount map keeps raw texts") << R"({"currency": "EUR", "amount": "1000.000", "x": 1})"
                                                    << "1000.000 EUR";
        QTest::newRow("amount map with null") << R"({"amount": null, "currency": "USD"})"
                                              << "null USD";
        // Other maps become "label: value" pairs joined by a middle dot. Values go through the
        // same rules again, so true reads "Yes", an empty list "None" and a nested amount map "1
        // USD".
        QTest::newRow("map") << R"({"a_b": true, "c": []})"
                             << "A b: Yes · C: None";
        QTest::newRow("nested map") << R"({"fee": {"amount": 1, "currency": "USD"}, "side": "buy"})"
                                    << "Fee: 1 USD · Side: buy";
        QTest::newRow("empty map") << "{}"
                                   << "";
        QTest::newRow("empty list") << "[]"
                                    << "None";
        // Inner lists are flattened into the same row of values, with no brackets to mark the
        // nesting.
        QTest::newRow("nested list") << "[[1, 2], 3]"
                                     << "1 · 2 · 3";
        QTest::newRow("list of nulls") << "[null, false]"
                                       << "Unavailable · No";
        // A double with no fraction keeps its ".0", which tells it apart from the integer in the
        // next row.
        QTest::newRow("whole double") << "12.0"
                                      << "12.0";
        QTest::newRow("integer") << "12"
                                 << "12";
        QTest::newRow("fraction") << "0.1"
                                  << "0.1";
        QTest::newRow("small decimal stays positional") << "0.00001"
                                                        << "0.00001";
        QTest::newRow("satoshi") << "0.00000001"
                                 << "0.00000001";
        // JSON numbers with an exponent are parsed as doubles, hence the ".0" after the expanded
        // digits.
        QTest::newRow("exponent input") << "1e5"
                                        << "100000.0";
        // This number is odd and above 2^53, where doubles are two apart, so a detour through
        // double would change its last digit.
        QTest::newRow("large integer") << "12345678901234567"
                                       << "12345678901234567";
        QTest::newRow("negative double") << "-3.25"
                                         << "-3.25";
        QTest::newRow("text") << R"("  as sent ")"
                              << "  as sent ";
    }

    void values()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(valueText(json(value.toUtf8())), text);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("snake case") << "net_pnl"
                                    << "Net pnl";
        QTest::newRow("closed_at") << "closed_at"
                                   << "Closed at";
        QTest::newRow("empty") << ""
                               << "";
        // Underscores turn into blanks and only the first character is raised. Here that character
        // is the blank, so "id" stays in lower case.
        QTest::newRow("leading underscore") << "_id"
                                            << " id";
        QTest::newRow("rest unchanged") << "API_key"
                                        << "API key";
        QTest::newRow("non-latin") << "é_x"
                                   << "É x";
    }

    void labels()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(labelText(key), label);
    }

    void brokers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("coinbase") << "coinbase"
                                  << "Coinbase";
        QTest::newRow("mt5") << "metatrader5"
                             << "MetaTrader 5";
        QTest::newRow("mt5 bridge") << "metatrader5_bridge"
                                    << "MetaTrader 5";
        QTest::newRow("mt4") << "metatrader4"
                             << "MetaTrader 4";
        QTest::newRow("mt4 bridge") << "metatrader4_bridge"
                                    << "MetaTrader 4";
        QTest::newRow("binance") << "binance"
                                 << "Binance";
        QTest::newRow("tradingview") << "tradingview"
                                     << "TradingView";
        QTest::newRow("tradingview paper") << "tradingview_paper"
                                           << "TradingView";
        // Identifiers are matched exactly, capitals included; one that does not match gets the
        // general name and is not shown itself.
        QTest::newRow("capitals") << "MetaTrader5"
                                  << "Broker account";
        QTest::newRow("unknown") << "kraken"
                                 << "Broker account";
    }

    void brokers()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QCOMPARE(brokerName(std::optional<QString>(id)), name);
        // The overload for JSON values has to agree with the one for optional texts on every row.
        QCOMPARE(brokerName(boost::json::value(id.toStdString())), name);
    }

    void brokerWithoutId()
    {
        QCOMPARE(brokerName(std::optional<QString>()), "Broker account");
        QCOMPARE(brokerName(json("null")), "Broker account");
        // A JSON value that is not text is treated like a missing identifier.
        QCOMPARE(brokerName(json("5")), "Broker account");
    }

    // Anything but a list gives no records. From a list only the maps are kept, in the order they
    // were sent, so two of the four entries below remain.
    void recordsKeepMapsInOrder()
    {
        QCOMPARE(records(json(R"({"a": 1})")).size(), std::size_t(0));
        QCOMPARE(records(json("null")).size(), std::size_t(0));
        std::vector<boost::json::object> maps;
        {
            // The copies outlive the answer they came from.
            const JsonDocument answer =
                *parseJsonDocument(R"([{"z": 1, "a": 2, "m": 3}, 4, "x", {"b": []}])");
            // Assigned to a variable outside the block, so the document is already destroyed when
            // the maps are read below.
            maps = records(*answer);
        }
        QCOMPARE(maps.size(), std::size_t(2));
        QStringList keys;
        for (const auto &entry : maps.front())
            keys.append(toQString(entry.key()));
        // The keys keep the order z, a, m in which they were sent; a sorted container would give
        // a, m, z.
        QCOMPARE(keys, QStringList({"z", "a", "m"}));
        QCOMPARE(valueText(maps.back()), "B: None");
    }
};

QTEST_MAIN(TestFormatting)
#include "test_formatting.moc"

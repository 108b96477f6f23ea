/*
 * Checks the texts a trade is shown with: its source (account label, platform name and icon), its
 * duration and its result. The rows are JSON texts set up in a _data slot, which Qt Test runs
 * before the slot of the same name and then feeds to it row by row. Each of the three table-driven
 * tests formats its row twice, from the parsed JSON and from the compact form made by
 * recordDocumentOf(), and expects the same text from both. Two pieces of process-wide state
 * matter: the local time zone, pinned before the first test, and the number format, put back after
 * each one.
 */
#include "core/format_settings.h"
#include "core/iso_time.h"
#include "core/record.h"
#include "journal/journal_format.h"

#include <boost/json/parse.hpp>

#include <QTest>

#include <chrono>
#include <cstdlib>
#include <ctime>

using namespace ambrel;

namespace {

// The text goes over as UTF-8, which the rows with a middle dot in an account name need. The
// parser throws on malformed JSON, so a typo in a row ends in an exception and not in a misleading
// comparison.
boost::json::value json(const QString &text)
{
    return boost::json::parse(text.toStdString());
}

// Returns by value because the parsed value is a temporary; a reference into it would dangle once
// the statement ends.
boost::json::object trade(const QString &text)
{
    return json(text).as_object();
}

// In the rows below the candles go with the MetaTrader providers and the bitcoin sign with
// coinbase; binance, TradingView and unnamed platforms get the wallet.
const QString kWallet = QStringLiteral("account_balance_wallet");
const QString kCandles = QStringLiteral("candlestick_chart");
const QString kBitcoin = QStringLiteral("currency_bitcoin");

} // namespace

// Qt Test finds the tests through the meta-object, so a new test has to be a private slot here.
// The class is declared in a .cpp, which is why the generated .moc is included at the end.
class TestJournalFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Zone-less times are local; pin the local zone so the expectations hold anywhere.
        qputenv("TZ", "America/New_York");
        // Changing the variable alone may leave the C library on the zone it has already read;
        // tzset() makes it read TZ again.
        tzset();
    }
    // Runs after every row, so the grouping that result() switches off for one row does not reach
    // the next.
    void cleanup() { FormatSettings::reset(); }

    void sourceOfTrade_data()
    {
        // Rows stream their values in the order of these columns, and QFETCH finds them by name
        // and type, so a new column needs a value in each row.
        QTest::addColumn<QString>("accounts");
        QTest::addColumn<QString>("trade");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("icon");

        // Two accounts that share a name, which is what calls for the id suffix: the last 8
        // characters of "acct-7f3a9c21d4e8b6" are "21d4e8b6".
        const QString twoMains =
            R"([{"id":"acct-7f3a9c21d4e8b6","name":"Main"},{"id":"acct-000000000001","name":"Main"}])";
        // With neither a matching account nor a name on the trade the label is the fallback, while
        // the platform still comes from the trade's provider.
        QTest::newRow("unknown account") << "[]"
                                         << R"({"account_id":"x","provider":"binance"})"
                                         << "Account unavailable"
                                         << "Binance" << kWallet;
        QTest::newRow("same name gets the id's last 8")
            << twoMains << R"({"account_id":"acct-7f3a9c21d4e8b6"})"
            << "Main · 21d4e8b6"
            << "Broker account" << kWallet;
        QTest::newRow("short id appended whole") << R"([{"id":"a1","name":"Main"},{"id":"b2","name":"Main"}])"
                                                 << R"({"account_id":"a1"})"
                                                 << "Main · a1"
                                                 << "Broker account" << kWallet;
        QTest::newRow("single name gets no suffix")
            << R"([{"id":"acct-7f3a9c21d4e8b6","name":"Main"},{"id":"b2","name":"Side"}])"
            << R"({"account_id":"acct-7f3a9c21d4e8b6"})"
            << "Main"
            << "Broker account" << kWallet;
        // The label is the trade's own name, but the suffix is decided by the accounts' names:
        // both are "Main", so "Desk" gets one although no account is called that.
        QTest::newRow("trade's own name still gets the suffix")
            << twoMains << R"({"account_id":"acct-7f3a9c21d4e8b6","account_name":"Desk"})"
            << "Desk · 21d4e8b6"
            << "Broker account" << kWallet;
        // One account has no name and the other a null one. They count as the same name, so the
        // label needs the id to tell them apart.
        QTest::newRow("missing names count as equal")
            << R"([{"id":"acct-12345678"},{"id":"acct-87654321","name":null}])"
            << R"({"account_id":"acct-12345678","account_name":"Kept"})"
            << "Kept · 12345678"
            << "Broker account" << kWallet;
        QTest::newRow("terminal prefix removed")
            << "[]"
            << R"({"provider":"metatrader5_bridge","account_name":"MT5: Demo"})"
            << "Demo"
            << "MetaTrader 5" << kCandles;
        // The dash and both blanks after it go with the prefix, so "MT4 -  Live 123" leaves "Live
        // 123".
        QTest::newRow("dot and dash prefixes")
            << "[]"
            << R"({"provider":"metatrader4","account_name":"MT4 -  Live 123"})"
            << "Live 123"
            << "MetaTrader 4" << kCandles;
        QTest::newRow("middle dot prefix") << "[]"
                                           << R"({"provider":"metatrader5","account_name":"MT5 · Live 123"})"
                                           << "Live 123"
                                           << "MetaTrader 5" << kCandles;
        QTest::newRow("prefix kept for other providers")
            << "[]"
            << R"({"provider":"coinbase","account_name":"MT5: Demo"})"
            << "MT5: Demo"
            << "Coinbase" << kBitcoin;
        QTest::newRow("prefix is case-sensitive")
            << "[]"
            << R"({"provider":"metatrader5","account_name":"mt5: Demo"})"
            << "mt5: Demo"
            << "MetaTrader 5" << kCandles;
        QTest::newRow("prefix only at the start")
            << "[]"
            << R"({"provider":"metatrader5","account_name":"Live MT5: Demo"})"
            << "Live MT5: Demo"
            << "MetaTrader 5" << kCandles;
        // The trade says coinbase and the account metatrader4_bridge; the account's provider
        // decides both name and icon.
        QTest::newRow("account's provider wins")
            << R"([{"id":"a","name":"Terminal","provider":"metatrader4_bridge"}])"
            << R"({"account_id":"a","provider":"coinbase"})"
            << "Terminal"
            << "MetaTrader 4" << kCandles;
        // A null provider counts as missing, so the search goes on past the account and the
        // trade's absent provider to the trade's source.
        QTest::newRow("source after both providers") << R"([{"id":"a","name":"Paper","provider":null}])"
                                                     << R"({"account_id":"a","source":"tradingview_paper"})"
                                                     << "Paper"
                                                     << "TradingView" << kWallet;
        // The id is a JSON number on the account and a text on the trade, and it is too large for
        // 32 bits.
        QTest::newRow("numeric account id matches its text") << R"([{"id":12345678901,"name":"Numbered"}])"
                                                             << R"({"account_id":"12345678901"})"
                                                             << "Numbered"
                                                             << "Broker account" << kWallet;
        // An account without an id must not match a trade without an account_id, though both are
        // equally missing.
        QTest::newRow("no account id finds nothing") << R"([{"name":"Nameless id"}])"
                                                     << "{}"
                                                     << "Account unavailable"
                                                     << "Broker account" << kWallet;
        QTest::newRow("provider compared exactly") << "[]"
                                                   << R"({"provider":"Coinbase","account_name":"Spot"})"
                                                   << "Spot"
                                                   << "Broker account" << kWallet;
    }

    void sourceOfTrade()
    {
        QFETCH(QString, accounts);
        QFETCH(QString, trade);
        QFETCH(QString, label);
        QFETCH(QString, platform);
        QFETCH(QString, icon);
        const boost::json::value list = json(accounts);
        RefsOf<boost::json::object> refs;
        // refs holds pointers into list, so list has to outlive both tradeSource() calls.
        for (const boost::json::value &account : list.as_array())
            refs.push_back(&account.as_object());
        // The leading :: reaches the helper function, which the fetched variable of the same name
        // hides here.
        const TradeSource source = tradeSource(refs, ::trade(trade));
        QCOMPARE(source.accountLabel, label);
        QCOMPARE(source.platformName, platform);
        QCOMPARE(source.platformIcon, icon);
        QCOMPARE(source.text(), platform + QStringLiteral(" · ") + label);
        // The journal's compact form of the same trade reads the same.
        const RecordDocument compact = recordDocumentOf(json(trade));
        const TradeSource fromCompact = tradeSource(refs, compact->as_object());
        QCOMPARE(fromCompact.accountLabel, label);
        QCOMPARE(fromCompact.platformName, platform);
        QCOMPARE(fromCompact.platformIcon, icon);
    }

    void duration_data()
    {
        QTest::addColumn<QString>("trade");
        QTest::addColumn<QString>("text");
        // Seconds are cut, not rounded: 59.9 stays "59s" and does not become a minute.
        QTest::newRow("fraction cut") << R"({"duration_seconds":59.9})"
                                      << "59s";
        QTest::newRow("zero") << R"({"duration_seconds":0})"
                              << "0s";
        // Cutting goes towards zero, so -0.5 becomes 0 and is shown, while -5 further down counts
        // as no duration.
        QTest::newRow("small negative cuts to zero") << R"({"duration_seconds":-0.5})"
                                                     << "0s";
        QTest::newRow("one minute") << R"({"duration_seconds":60})"
                                    << "1m";
        QTest::newRow("last minute") << R"({"duration_seconds":3599})"
                                     << "59m";
        QTest::newRow("whole hour keeps 0m") << R"({"duration_seconds":3600})"
                                             << "1h 0m";
        QTest::newRow("hours and minutes") << R"({"duration_seconds":3720})"
                                           << "1h 2m";
        QTest::newRow("last hour") << R"({"duration_seconds":86399})"
                                   << "23h 59m";
        QTest::newRow("whole day keeps 0h") << R"({"duration_seconds":86400})"
                                            << "1d 0h";
        // 90061 is 86400 + 3600 + 61: one day and one hour, with the last 61 seconds dropped
        // because only two units are shown.
        QTest::newRow("days and hours") << R"({"duration_seconds":90061})"
                                        << "1d 1h";
        QTest::newRow("numeric text") << R"({"duration_seconds":"45"})"
                                      << "45s";
        // 1e20 exceeds a signed 64-bit integer. Divided by 86400 it gives 1157407407407407.407
        // days, and 0.407 of a day is 9.8 hours, cut to 9.
        QTest::newRow("beyond 64-bit seconds") << R"({"duration_seconds":1e20})"
                                               << "1157407407407407d 9h";
        QTest::newRow("negative") << R"({"duration_seconds":-5})"
                                  << "Unavailable";
        QTest::newRow("nothing to measure") << "{}"
                                            << "Unavailable";
        QTest::newRow("not a number and no close") << R"({"duration_seconds":"NaN"})"
                                                   << "Unavailable";
        QTest::newRow("from the times")
            << R"({"opened_at":"2024-03-05T14:30:00Z","closed_at":"2024-03-05T15:32:10Z"})"
            << "1h 2m";
        QTest::newRow("unreadable seconds fall back to the times")
            << R"({"duration_seconds":"abc","opened_at":"2024-03-05T14:30:00Z","closed_at":"2024-03-05T14:30:45Z"})"
            << "45s";
        QTest::newRow("times in different zones")
            << R"({"opened_at":"2024-03-05T10:00:00-05:00","closed_at":"2024-03-05T15:00:30Z"})"
            << "30s";
        // 10:00 in New York is 15:00 UTC on this winter date, so the two times are the same
        // instant.
        QTest::newRow("zone-less times are local")
            << R"({"opened_at":"2024-03-05T10:00:00","closed_at":"2024-03-05T15:00:00Z"})"
            << "0s";
        // The difference is 1.2 seconds, cut to 1. Cutting each time to whole seconds first would
        // give 2.
        QTest::newRow("fractions of a second cut")
            << R"({"opened_at":"2024-03-05T14:30:00.900Z","closed_at":"2024-03-05T14:30:02.100Z"})"
            << "1s";
        QTest::newRow("closed before opened")
            << R"({"opened_at":"2024-03-05T15:00:00Z","closed_at":"2024-03-05T14:00:00Z"})"
            << "Unavailable";
        QTest::newRow("unreadable close") << R"({"opened_at":"2024-03-05T15:00:00Z","closed_at":"soon"})"
                                          << "Unavailable";
        // Without an opening the duration is counted from now to the close, so a past close gives
        // a negative one.
        QTest::newRow("close in the past, no opening") << R"({"closed_at":"2024-03-05T14:00:00Z"})"
                                                       << "Unavailable";
    }

    void duration()
    {
        QFETCH(QString, trade);
        QFETCH(QString, text);
        QCOMPARE(tradeDuration(::trade(trade)), text);
        QCOMPARE(tradeDuration(recordDocumentOf(json(trade))->as_object()), text);
    }

    void durationWithoutOpeningRunsFromNow()
    {
        using namespace std::chrono;
        // 150 seconds is two and a half minutes, so the text stays "2m" as long as less than about
        // 30 seconds pass before the checks.
        const QString closed = isoUtcText(currentUtcTime() + seconds(150));
        boost::json::object record;
        record["closed_at"] = closed.toStdString();
        QCOMPARE(tradeDuration(record), QStringLiteral("2m"));
        // An opening that cannot be read is treated like a missing one.
        record["opened_at"] = "not a time";
        QCOMPARE(tradeDuration(record), QStringLiteral("2m"));
    }

    void result_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("hasCurrency");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("text");
        QTest::newRow("small crypto") << "0.000123" << true << "BTC" << true << "+0.000123 BTC";
        QTest::newRow("grouped") << "1234.5" << true << "EUR" << true << "+1,234.50 EUR";
        QTest::newRow("ungrouped") << "1234.5" << true << "EUR" << false << "+1234.50 EUR";
        QTest::newRow("negative") << "-2" << true << "EUR" << true << "-2.00 EUR";
        QTest::newRow("zero has no sign") << "0" << true << "EUR" << true << "0.00 EUR";
        // The value has 14 decimals, and the last two are dropped.
        QTest::newRow("twelve decimals at most")
            << "1.23456789012345" << true << "ETH" << true << "+1.234567890123 ETH";
        QTest::newRow("numeric text") << "\"-12.5\"" << true << "EUR" << true << "-12.50 EUR";
        QTest::newRow("dollars") << "5" << true << "USD" << true << "+$5.00";
        QTest::newRow("negative dollars") << "-1234.5" << true << "USD" << true << "-$1,234.50";
        // The sign follows the value and not the shortened text, so a gain that shows as 0.00
        // keeps its plus.
        QTest::newRow("dollars keep two decimals") << "0.000123" << true << "USD" << true << "+$0.00";
        QTest::newRow("no currency") << "5" << false << "" << true << "+5.00";
        QTest::newRow("no currency, two decimals") << "0.000123" << false << "" << true << "+0.00";
        // An empty currency is still a currency: the blank before the unit stays, unlike in the
        // rows that have none.
        QTest::newRow("empty currency ends in a blank") << "2" << true << "" << true << "+2.00 ";
        QTest::newRow("not a number") << "\"abc\"" << true << "BTC" << true << "Unavailable";
        QTest::newRow("null") << "null" << true << "BTC" << true << "Unavailable";
        // JSON has no literal for infinity, so it can only arrive as text.
        QTest::newRow("infinite") << "\"Infinity\"" << true << "BTC" << true << "Unavailable";
    }

    void result()
    {
        QFETCH(QString, value);
        QFETCH(bool, hasCurrency);
        QFETCH(QString, currency);
        QFETCH(bool, group);
        QFETCH(QString, text);
        FormatSettings::set(group, FormatSettings::kDefaultDateFormat);
        // The flag and the text together stand for the optional, since an empty text alone could
        // not tell "no currency" from "empty currency".
        const std::optional<QString> unit = hasCurrency ? std::optional<QString>(currency) : std::nullopt;
        QCOMPARE(journalResult(json(value), unit), text);
        QCOMPARE(journalResult(*recordDocumentOf(json(value)), unit), text);
    }
};

QTEST_MAIN(TestJournalFormat)
#include "test_journal_format.moc"

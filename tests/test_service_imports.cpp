// The local journal service's trade-file imports: the TradingView order-history CSV and the MT5 HTML
// report, their readers on realistic files, first-in first-out trades and the import routes.
#include "accounts/auth.h"
#include "core/api.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "imports/fifo_trades.h"
#include "imports/import_text.h"
#include "imports/mt5_report.h"
#include "imports/trade_imports.h"
#include "imports/tradingview_csv.h"
#include "properties.h"
#include "store/store.h"
#include "support/fuzz_regressions.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QDateTime>
#include <QTest>

#include <cmath>
#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// The texts passed in end in Z and are read as UTC. Without the Z, Qt would take them as the
// machine's local time and the expected values would depend on where the test runs.
std::int64_t utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// A TradingView Paper Trading export as the site writes it: a byte-order mark, CRLF line ends, quoted
// amounts with thousands commas and units, exchange-prefixed symbols, US dates in the short form.
std::string tradingViewExport()
{
    // Nine orders, numbered from row 2 because the header is row 1: order 1001 is row 2 and 1009
    // is row 10. Four are good fills (rows 2, 4, 5 and 8), two are unfilled (3 and 7) and three
    // are errors (6, 9 and 10). The byte-order mark stands right before "Symbol", so a reader that
    // kept it would not find that column by name.
    return "\xEF\xBB\xBF"
           "Symbol,Side,Type,Qty,Limit Price,Stop Price,Fill Price,Status,Commission,Leverage,Margin,"
           "Placing Time,Closing Time,Order ID\r\n"
           "NASDAQ:AAPL,Buy,Market,10,,,\"185.20\",Filled,\"1.00 USD\",,,2025-03-07 14:30:00,"
           "2025-03-07 14:30:01,1001\r\n"
           "NASDAQ:AAPL,Buy,Limit,5,180,,,Cancelled,,,,2025-03-07 15:00:00,2025-03-07 16:00:00,1002\r\n"
           "NASDAQ:AAPL,Sell,Market,4,,,\"190.70\",Filled,\"0.40 USD\",,,3/10/25 9:35,3/10/25 9:35,1003\r\n"
           "BINANCE:ETHUSDT.P,Sell,Market,2,,,\"2,415.50 USDT\",Filled,\"1.5\",,,2025-03-09 01:59:00,"
           "2025-03-09 01:59:30,1004\r\n"
           "BINANCE:ETHUSDT.P,Buy,Market,3,,,\"2,400.00\",Filled,\"2,25\",,,2025-03-09 03:10:00,"
           "2025-03-09 03:10:00,1005\r\n"
           "NASDAQ:AAPL,Sell,Limit,6,191,,,Partially Filled,,,,3/10/25 10:00,,1006\r\n"
           "NASDAQ:AAPL,Sell,Market,6,,,191.10,Filled,0.6,,,3/10/25 11:00,3/10/25 11:00,1007\r\n"
           "NASDAQ:AAPL,Sideways,Market,1,,,191.10,Filled,0,,,3/10/25 11:00,3/10/25 11:00,1008\r\n"
           "NASDAQ:AAPL,Sell,Market,1,,,191.10,Filled,0,,,31/10/25 11:00,31/10/25 11:00,1009\r\n";
}

// A clean export: AAPL bought in two lots and sold in two, the second sale leaving 2 open; one
// cancelled order.
std::string cleanExport()
{
    // Header in row 1, orders A1 to A5 in rows 2 to 6, ten columns each. The text ends with a line
    // end, so tests can append a line and know that it is row 7. Changing the number of rows or
    // columns here breaks the row numbers and messages that other tests expect.
    return "Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,Order ID\n"
           "NASDAQ:AAPL,Buy,Market,5,100,Filled,1,2025-03-03 10:00:00,2025-03-03 10:00:00,A1\n"
           "NASDAQ:AAPL,Buy,Market,5,110,Filled,1,2025-03-03 11:00:00,2025-03-03 11:00:00,A2\n"
           "NASDAQ:AAPL,Sell,Limit,3,,Cancelled,,2025-03-03 11:30:00,2025-03-03 12:00:00,A3\n"
           "NASDAQ:AAPL,Sell,Market,6,120,Filled,0.6,2025-03-04 10:00:00,2025-03-04 10:00:00,A4\n"
           "NASDAQ:AAPL,Sell,Market,2,105,Filled,0.2,2025-03-05 10:00:00,2025-03-05 10:00:00,A5\n";
}

// The default zone is five hours behind UTC, so A1's 10:00 is saved as 15:00Z. Tests that give
// their times in UTC must pass the zone themselves.
boost::json::object tradingViewBody(std::int64_t accountId, const std::string &content,
                                    const char *zone = "UTC-05:00")
{
    return {{"account_id", std::to_string(accountId)}, {"source_timezone", zone}, {"content", content}};
}

// Puts the account straight into the store. Unlike the provider, the source may be empty, as for
// an account nothing was imported into yet, or name where its trades come from; tests use both.
// The id is read under the same lock as the insert.
std::int64_t addAccount(service::Store &store, const std::string &userId, const char *environment,
                        const char *provider, const char *source)
{
    auto db = store.lock();
    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
               "VALUES (?, 'Paper', ?, ?, 'USD', '2026-01-01T00:00:00.000Z', ?)")
        .bindAll(userId, environment, provider, source)
        .run();
    return db.lastInsertId();
}

// An MT5 "Trade History Report" as the desktop terminal writes it (English): the head lines, the
// Positions table with a hidden spacer cell, a partial close listed as two lines, thousands written
// with a space, broker suffixes, a totals line, then Orders and Deals.
QString mt5Report(const QString &extraPositions = {})
{
    // One Positions line with eleven values. The hidden cell spans eight columns but is no column
    // of data, and the two empty cells are S / L and T / P. The eleven-argument form of arg fills
    // all places in one pass, so a value is not searched for further placeholders.
    const QString row = "<tr bgcolor=\"#FFFFFF\" align=\"right\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td>"
                        "<td class=\"hidden\" colspan=\"8\"></td><td>%5</td><td>%6</td><td></td><td></td>"
                        "<td>%7</td><td>%8</td><td>%9</td><td>%10</td><td>%11</td></tr>\r\n";
    // Builds three positions in four lines, as 1002 is closed in two parts. The totals line must
    // not be read as a position; its figures are those of the four lines: commission −7.00 − 1.40
    // − 2.10 − 0.70 = −11.20, swap −4.65, profit 165.00. Extra positions go in before it and leave
    // it unchanged. The Deals table is needed too: its fees of −0.50 and −0.25 for 1001 do not
    // appear in Positions.
    return QStringLiteral(
               "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<html>\r\n<head>\r\n"
               "<title>5012345: Jane Trader - Trade History Report</title>\r\n"
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\">\r\n"
               "<style type=\"text/css\"><!-- td { font: 8pt Tahoma,Arial; } .hidden { display: none; } "
               "--></style>\r\n</head>\r\n<body topmargin=\"1\" marginheight=\"1\">\r\n<div "
               "align=\"center\">\r\n"
               "<table cellspacing=\"1\" cellpadding=\"3\" border=\"0\">\r\n"
               "<tr align=\"center\"><td colspan=\"14\"><div style=\"font: 14pt Tahoma\"><b>Trade History "
               "Report</b></div></td></tr>\r\n"
               "<tr align=\"left\"><th colspan=\"3\" nowrap align=\"right\">Name:</th><th colspan=\"11\" "
               "nowrap align=\"left\"><b>Jane Trader</b></th></tr>\r\n"
               "<tr align=\"left\"><th colspan=\"3\" nowrap align=\"right\">Account:</th><th colspan=\"11\" "
               "nowrap align=\"left\"><b>5012345&nbsp;(USD, BrokerName-Demo, demo, Hedge)</b></th></tr>\r\n"
               "<tr align=\"left\"><th colspan=\"3\" align=\"right\">Company:</th><th "
               "colspan=\"11\"><b>Broker "
               "&amp; Co Ltd</b></th></tr>\r\n"
               "<tr><td nowrap colspan=\"14\" height=\"8\"></td></tr>\r\n"
               "<tr align=\"center\"><th colspan=\"14\"><div><b>Positions</b></div></th></tr>\r\n"
               "<tr align=\"center\" bgcolor=\"#E5F0FC\"><td nowrap>Time</td><td>Position</td><td>Symbol</td>"
               "<td>Type</td><td class=\"hidden\" colspan=\"8\"></td><td>Volume</td><td>Price</td><td>S / "
               "L</td>"
               "<td>T / "
               "P</td><td>Time</td><td>Price</td><td>Commission</td><td>Swap</td><td>Profit</td></tr>\r\n") +
           row.arg("2025.08.26 04:31:18", "1001", "EURUSD.Z", "buy", "1.00", "1.16500", "2025.08.26 10:00:00",
                   "1.16700", "-7.00", "0.00", "200.00") +
           row.arg("2025.08.27 09:00:00", "1002", "GBPUSD.Z", "sell", "0.20", "1.35000",
                   "2025.08.27 12:00:00", "1.34800", "-1.40", "0.00", "40.00") +
           row.arg("2025.08.27 09:00:00", "1002", "GBPUSD.Z", "sell", "0.30", "1.35000",
                   "2025.08.28 08:00:00", "1.34900", "-2.10", "-1.25", "30.00") +
           row.arg("2025.08.28 15:10:00", "1003", "XAUUSD", "buy", "0.10", "3 350.50", "2025.08.31 16:00:00",
                   "3 340.00", "-0.70", "-3.40", "-105.00") +
           extraPositions +
           QStringLiteral(
               "<tr align=\"right\"><td "
               "colspan=\"10\"></td><td>-11.20</td><td>-4.65</td><td>165.00</td></tr>\r\n"
               "<tr align=\"center\"><th colspan=\"14\"><div><b>Orders</b></div></th></tr>\r\n"
               "<tr align=\"center\" bgcolor=\"#E5F0FC\"><td>Open Time</td><td>Order</td><td>Symbol</td>"
               "<td>Type</td><td>Volume</td><td>Price</td><td>S / L</td><td>T / P</td><td>Time</td>"
               "<td>State</td><td colspan=\"4\">Comment</td></tr>\r\n"
               "<tr align=\"right\"><td>2025.08.26 04:31:18</td><td>1001</td><td>EURUSD.Z</td><td>buy</td>"
               "<td>1.00 / 1.00</td><td>market</td><td></td><td></td><td>2025.08.26 04:31:18</td>"
               "<td>filled</td><td colspan=\"4\"></td></tr>\r\n"
               "<tr align=\"center\"><th colspan=\"14\"><div><b>Deals</b></div></th></tr>\r\n"
               "<tr align=\"center\" "
               "bgcolor=\"#E5F0FC\"><td>Time</td><td>Deal</td><td>Symbol</td><td>Type</td>"
               "<td>Direction</td><td>Volume</td><td>Price</td><td>Order</td><td>Commission</td><td>Fee</td>"
               "<td>Swap</td><td>Profit</td><td>Balance</td><td>Comment</td></tr>\r\n"
               "<tr align=\"right\"><td>2025.08.20 "
               "08:00:00</td><td>900</td><td></td><td>balance</td><td></td>"
               "<td></td><td></td><td></td><td>0.00</td><td>0.00</td><td>0.00</td><td>10 000.00</td>"
               "<td>10 000.00</td><td>Deposit</td></tr>\r\n"
               "<tr align=\"right\"><td>2025.08.26 04:31:18</td><td>901</td><td>EURUSD.Z</td><td>buy</td>"
               "<td>in</td><td>1.00</td><td>1.16500</td><td>1001</td><td>-3.50</td><td>-0.50</td><td>0.00</"
               "td>"
               "<td>0.00</td><td>9 996.00</td><td></td></tr>\r\n"
               "<tr align=\"right\"><td>2025.08.26 10:00:00</td><td>902</td><td>EURUSD.Z</td><td>sell</td>"
               "<td>out</td><td>1.00</td><td>1.16700</td><td>1010</td><td>-3.50</td><td>-0.25</td><td>0.00</"
               "td>"
               "<td>200.00</td><td>10 192.25</td><td></td></tr>\r\n"
               "</table>\r\n</div>\r\n</body>\r\n</html>\r\n");
}

// The text the app sends for a report file saved as UTF-16LE with a byte-order mark.
std::string decodedUtf16Report(const QString &report)
{
    // Each UTF-16 unit is written low byte first behind the two bytes of the mark. Decoding starts
    // after the mark, so it is not part of the text, and the length is halved because two bytes
    // make a unit. The result is UTF-8, the form in which the content is sent.
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar unit : report) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    const QString decoded =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return decoded.toStdString();
}

// Unlike the TradingView body, this one names no account: the server, environment and currency go
// along with the file, and a commit makes the account from them and the report's login.
boost::json::object mt5Body(const std::string &content, const char *zone = "UTC+03:00",
                            const char *environment = "paper")
{
    return {{"broker_server", "BrokerName-Demo"},
            {"environment", environment},
            {"currency", "USD"},
            {"source_timezone", zone},
            {"content", content}};
}

// A small MT5 history report: its Positions lines (time, position, symbol, type, volume, price, close
// time, close price, commission, swap, profit) and its Deals lines (time, deal, symbol, type,
// direction, volume, price, order, commission, fee, swap, profit, balance), the first deal a deposit.
QString smallMt5Report(const QList<QStringList> &positions, const QList<QStringList> &deals)
{
    // Writes one table row from its values and checks no count, so a test can pass a row too long
    // or too short on purpose.
    const auto cells = [](const QStringList &values) {
        QString row = "<tr>";
        for (const QString &value : values)
            row += "<td>" + value + "</td>";
        return row + "</tr>\n";
    };
    // The title lies outside the table and is no row. The account line is row 1, the Positions
    // title row 2 and its header row 3, so the first position is row 4.
    QString html = "<html><head><title>7: T - Trade History Report</title></head><body><table>\n"
                   "<tr><th>Account:</th><th>7&nbsp;(USD, Broker-Demo, demo, Hedge)</th></tr>\n"
                   "<tr><th colspan=\"13\">Positions</th></tr>\n" +
                   cells({"Time", "Position", "Symbol", "Type", "Volume", "Price", "S / L", "T / P", "Time",
                          "Price", "Commission", "Swap", "Profit"});
    // A position is given as eleven values; two empty cells for S / L and T / P go in after the
    // sixth to match the thirteen header names.
    for (const QStringList &position : positions)
        html += cells(position.mid(0, 6) + QStringList{"", ""} + position.mid(6));
    // The deposit sets the balance to 1 000.00, the amount from which the balances of the deals
    // passed in are counted.
    html += "<tr><th colspan=\"13\">Deals</th></tr>\n" +
            cells({"Time", "Deal", "Symbol", "Type", "Direction", "Volume", "Price", "Order", "Commission",
                   "Fee", "Swap", "Profit", "Balance", "Comment"}) +
            cells({"2025.01.01 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "0.00",
                   "1 000.00", "1 000.00", "Deposit"});
    // A deal is given as thirteen values, and the empty comment makes the fourteenth cell.
    for (const QStringList &deal : deals)
        html += cells(deal + QStringList{""});
    return html + "</table></body></html>\n";
}

} // namespace

// Part of the tests call the readers and the trade matcher directly, where the exact values and
// row numbers can be checked; the others go through the preview and commit routes and read the
// journal back. A preview saves nothing, a commit saves the whole file or none of it, and sending
// a file twice adds nothing. Each test has a service of its own, with Alice signed in, so account
// and trade counts start at zero.
class TestServiceImports : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The service must run before the client is made, as its base URL goes into the client,
        // and before the user is created in its store.
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 10s, builtInTrustAnchors());
        std::tie(alice_, token_) = signedInUser(service_->store(), "alice@example.test", "Alice", "owner");
    }

    void cleanup()
    {
        // Taken down in the reverse order, so the client does not outlive the service it calls.
        api_.reset();
        service_.reset();
    }

    // An offset is what the zone is ahead of UTC, so it is taken off: 04:31 at UTC-05:00 is
    // 09:31Z, and 4:40:05 PM at UTC+02:00 is 14:40:05Z. An empty zone counts as UTC, missing
    // seconds count as zero, and the short year 26 is 2026.
    void localTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("expected"); // empty: not a time
        QTest::newRow("iso, fixed offset") << "2025-08-26 04:31:18"
                                           << "UTC-05:00"
                                           << "2025-08-26T09:31:18Z";
        QTest::newRow("us short date is month first") << "2/9/26 16:40"
                                                      << "UTC"
                                                      << "2026-02-09T16:40:00Z";
        QTest::newRow("us long year, pm") << "2/9/2026 4:40:05 PM"
                                          << "UTC+02:00"
                                          << "2026-02-09T14:40:05Z";
        QTest::newRow("mt5 dots") << "2025.08.26 04:31"
                                  << ""
                                  << "2025-08-26T04:31:00Z";
        // The two New York rows have the same clock time but differ by an hour in UTC, 14:30Z in
        // winter and 13:30Z in summer, so a zone read as one fixed offset would fail one of them.
        QTest::newRow("new york winter") << "2025-01-15 09:30:00"
                                         << "America/New_York"
                                         << "2025-01-15T14:30:00Z";
        QTest::newRow("new york summer") << "2025-07-15 09:30:00"
                                         << "America/New_York"
                                         << "2025-07-15T13:30:00Z";
        // 2:30 does not exist on 9 March 2025: read with the standard offset, it is 3:30 daylight time.
        QTest::newRow("new york gap") << "3/9/25 2:30"
                                      << "America/New_York"
                                      << "2025-03-09T07:30:00Z";
        // 1:30 happens twice on 2 November 2025: the first, still daylight time, is taken.
        QTest::newRow("new york overlap") << "2025-11-02 01:30:00"
                                          << "America/New_York"
                                          << "2025-11-02T05:30:00Z";
        QTest::newRow("helsinki") << "2025-06-01 12:00:00"
                                  << "Europe/Helsinki"
                                  << "2025-06-01T09:00:00Z";
        // With slashes the first number is the month. There is no month 31, and the text is
        // refused rather than tried the other way round, since a date such as 2/9 would fit both
        // readings.
        QTest::newRow("day 31 of month 10 written day first") << "31/10/25 11:00"
                                                              << "UTC"
                                                              << "";
        // A date alone is refused instead of being taken as midnight, which would make up a time
        // for the fill.
        QTest::newRow("no clock") << "2025-03-07"
                                  << "UTC"
                                  << "";
        QTest::newRow("30 february") << "2025-02-30 10:00"
                                     << "UTC"
                                     << "";
    }

    // Reading has two steps: the text gives a clock time without a zone, and the zone then turns
    // it into UTC milliseconds. A row with an empty expectation ends after the first step, so its
    // zone is not used.
    void localTimes()
    {
        QFETCH(QString, text);
        QFETCH(QString, zone);
        QFETCH(QString, expected);
        const auto local = service::readLocalTime(text.toStdString());
        QCOMPARE(local.has_value(), !expected.isEmpty());
        if (!local) return;
        const std::int64_t at = service::SourceZone::parse(zone.toStdString()).toUtc(*local);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate), expected);
    }

    // A zone that cannot be resolved throws instead of falling back to UTC, which would shift
    // every time in the file unnoticed. The second case has the right form but an offset beyond a
    // day.
    void unknownZonesAreRefused()
    {
        QVERIFY_THROWS_EXCEPTION(service::UnknownTimeZone, service::SourceZone::parse("Mars/Olympus"));
        QVERIFY_THROWS_EXCEPTION(service::UnknownTimeZone, service::SourceZone::parse("UTC+25:00"));
    }

    void amounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("valid");
        QTest::newRow("unit and commas") << "1,415.61 USD" << 1415.61 << true;
        QTest::newRow("space thousands") << "-3 000.00" << -3000.0 << true;
        QTest::newRow("no-break space") << "12\u00A0345.5" << 12345.5 << true;
        QTest::newRow("minus sign") << "\u221212.5" << -12.5 << true;
        QTest::newRow("plain") << "0.00042" << 0.00042 << true;
        QTest::newRow("bad grouping") << "1,41" << 0.0 << false;
        QTest::newRow("decimal comma") << "2,25" << 0.0 << false;
        QTest::newRow("empty") << "" << 0.0 << false;
        QTest::newRow("words") << "n/a" << 0.0 << false;
    }

    // The value is compared for valid rows alone; the 0.0 in the others is a filler and not an
    // expected result.
    void amounts()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QFETCH(bool, valid);
        const std::optional<double> amount = service::readAmount(text.toStdString());
        QCOMPARE(amount.has_value(), valid);
        if (valid) QCOMPARE(*amount, expected);
    }

    // Covers commas, doubled quotes and a line break inside quotes, an empty line and a quote that
    // is still open at the end. The break inside "multi\nline" stays in its field and starts no
    // new record, which is why five line ends give four records.
    void csvFieldsAndLines()
    {
        const auto records =
            service::csvRecords("a,\"b, c\",\"say \"\"hi\"\"\"\r\n\r\nx,\"multi\nline\"\ny,\"open");
        QCOMPARE(records.size(), std::size_t(4));
        QCOMPARE(records[0].fields, (std::vector<std::string>{"a", "b, c", "say \"hi\""}));
        // The empty line is kept as a record with one empty field. Dropping it at this level would
        // lose it from the row count.
        QCOMPARE(records[1].fields, std::vector<std::string>{""});
        QCOMPARE(records[2].fields, (std::vector<std::string>{"x", "multi\nline"}));
        QVERIFY(!records[2].unclosed);
        QVERIFY(records[3].unclosed);
    }

    // The nine orders must come out as four fills, two skipped rows and three errors, so none is
    // lost without a word. The time of a fill is its closing time: 1001 was placed at 14:30:00 and
    // closed at 14:30:01, and 19:30:01Z is expected.
    void tradingViewExportIsRead()
    {
        const service::TradingViewOrders orders = service::readTradingViewOrders(
            tradingViewExport(), service::SourceZone::parse("America/New_York"));
        struct Expected {
            int row;
            const char *orderId;
            const char *symbol;
            bool buy;
            double quantity;
            double price;
            double commission;
            const char *at;
        };
        // 1001 on 7 March is standard time (UTC−5); 1003 on 10 March daylight time (UTC−4); 1004 at
        // 01:59 is before the change on 9 March, 1005 at 03:10 after it.
        const Expected expected[] = {
            {2, "1001", "AAPL", true, 10, 185.20, 1.00, "2025-03-07T19:30:01Z"},
            {4, "1003", "AAPL", false, 4, 190.70, 0.40, "2025-03-10T13:35:00Z"},
            {5, "1004", "ETHUSDT.P", false, 2, 2415.50, 1.5, "2025-03-09T06:59:30Z"},
            {8, "1007", "AAPL", false, 6, 191.10, 0.6, "2025-03-10T15:00:00Z"},
        };
        // The sizes are compared first, as the loop indexes the expected table by the position of
        // the fill.
        QCOMPARE(orders.fills.size(), std::size(expected));
        for (std::size_t i = 0; i < orders.fills.size(); ++i) {
            const service::TradingViewFill &fill = orders.fills[i];
            QCOMPARE(fill.row, expected[i].row);
            QCOMPARE(fill.orderId, std::string(expected[i].orderId));
            // The exchange before the colon is gone from the symbol shown, while a suffix such as
            // ".P" stays part of it.
            QCOMPARE(fill.symbol, std::string(expected[i].symbol));
            QCOMPARE(fill.buy, expected[i].buy);
            QCOMPARE(fill.quantity, expected[i].quantity);
            QCOMPARE(fill.price, expected[i].price);
            QCOMPARE(fill.commission, expected[i].commission);
            QCOMPARE(fill.occurredAt, utc(expected[i].at));
        }
        // An order that brought no fill is a note and not an error: it does not stop an import, as
        // an entry in the error list does.
        QCOMPARE(orders.skipped.size(), std::size_t(2));
        QCOMPARE(orders.skipped[0].row, 3);
        QCOMPARE(orders.skipped[0].text, std::string("Cancelled order, not filled."));
        QCOMPARE(orders.skipped[1].row, 7);
        QVERIFY(orders.skipped[1].text.starts_with("Partially filled order"));
        // Row 6 has "2,25": not an amount, so the whole row is an error rather than a guess.
        QCOMPARE(orders.errors.size(), std::size_t(3));
        QCOMPARE(orders.errors[0].row, 6);
        QCOMPARE(orders.errors[0].text, std::string("Commission \"2,25\" is not a number."));
        QCOMPARE(orders.errors[1].row, 9);
        QCOMPARE(orders.errors[1].text, std::string("Side \"Sideways\" is neither Buy nor Sell."));
        QCOMPARE(orders.errors[2].row, 10);
        QCOMPARE(orders.errors[2].text,
                 std::string("Closing time \"31/10/25 11:00\" is not a date and time."));
    }

    // Columns are found by their header names, whatever their case and order. A missing Commission
    // column means 0, "Quantity" is accepted for "Qty", and columns the reader does not need, such
    // as Level ID, may be there or not.
    void headerVariantsAreFoundByName_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("row");
        QTest::addColumn<double>("commission");
        QTest::newRow("with brackets") << "Symbol,Side,Type,Qty,Limit Price,Stop Price,Fill Price,Status,"
                                          "Commission,Leverage,Margin,Take Profit,Stop Loss,Expiration,"
                                          "Placing Time,Closing Time,Order ID"
                                       << "FX:EURUSD,Sell,Market,1000,,,1.0850,Filled,0.1,,,,,,"
                                          "2025-08-26 04:31:18,2025-08-26 04:31:18,77"
                                       << 0.1;
        QTest::newRow("level id, no commission")
            << "Symbol,Side,Type,Qty,Limit Price,Stop Price,Fill Price,Status,Leverage,Margin,Placing Time,"
               "Closing Time,Order ID,Level ID"
            << "FX:EURUSD,Sell,Market,1000,,,1.0850,Filled,,,2025-08-26 04:31:18,2025-08-26 04:31:18,77,3"
            << 0.0;
        // The seconds tell the two time columns apart: placing is 4:31 and closing 4:31:18, and
        // the expected time is the one with 18 seconds. The comma that ends the row leaves an
        // empty Level ID, so the row still has as many fields as the header.
        QTest::newRow("sentence case, reordered")
            << "Order ID,symbol,side,type,Quantity,Limit price,Stop price,Fill price,status,commission,"
               "Placing time,Closing time,Level ID"
            << "77,FX:EURUSD,sell,market,\"1,000\",,,1.0850,filled,0.1,8/26/25 4:31,8/26/25 4:31:18," << 0.1;
    }

    // All variants describe the same sell of 1000 EURUSD, so everything but the commission is
    // compared with fixed values.
    void headerVariantsAreFoundByName()
    {
        QFETCH(QString, header);
        QFETCH(QString, row);
        QFETCH(double, commission);
        const auto orders = service::readTradingViewOrders((header + "\n" + row + "\n").toStdString(),
                                                           service::SourceZone::parse("UTC"));
        QVERIFY(orders.errors.empty());
        QCOMPARE(orders.fills.size(), std::size_t(1));
        QCOMPARE(orders.fills[0].symbol, std::string("EURUSD"));
        QCOMPARE(orders.fills[0].quantity, 1000.0);
        QVERIFY(!orders.fills[0].buy);
        QCOMPARE(orders.fills[0].commission, commission);
        QCOMPARE(orders.fills[0].occurredAt, utc("2025-08-26T04:31:18Z"));
    }

    // Each file is refused as a whole, with a message about what it is, instead of producing an
    // error for each of its rows. The last one holds a byte-order mark and a line end, which
    // counts as empty.
    void otherFilesAreNamed_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("start");
        QTest::newRow("list of trades") << "Trade #,Type,Signal,Date/Time,Price USD,Contracts,Profit "
                                           "USD\n1,Entry Long,Long,2025-01-02 10:00,"
                                           "100,1,0\n"
                                        << "This is a TradingView strategy \"List of trades\" export.";
        QTest::newRow("positions") << "Symbol,Side,Qty,Avg Fill Price\nAAPL,Long,1,100\n"
                                   << "This file is not a TradingView Paper Trading order history.";
        QTest::newRow("empty") << "\xEF\xBB\xBF\r\n"
                               << "The CSV is empty.";
    }

    // Another kind of exception is not caught here and fails the test too. The comparison is with
    // the start of the message, so its further advice may change freely.
    void otherFilesAreNamed()
    {
        QFETCH(QString, content);
        QFETCH(QString, start);
        try {
            service::readTradingViewOrders(content.toStdString(), service::SourceZone::parse("UTC"));
            QFAIL("the file was read");
        } catch (const service::WrongFileKind &error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(start), error.what());
        }
    }

    // Checks partial closes, a fill that closes one position and opens the opposite one, and how
    // commissions are shared out by quantity. The worked sums stand above the fills.
    void firstInFirstOut()
    {
        using service::ExecutedFill;
        // Long: buy 10 @ 100 (c 1.00), buy 10 @ 110 (c 1.00), sell 15 @ 120 (c 1.50) closes 10 @ 100 and
        // 5 @ 110: entry (1000 + 550) / 15 = 103.333…, gross 15·120 − 1550 = 250, fees 1 + 0.5 + 1.5 = 3.
        // Sell 10 @ 90 (c 1.00) closes the last 5 @ 110 (gross −100, fees 0.5 + 0.5) and opens a short
        // of 5 @ 90 carrying 0.50 of its commission; buy 2 @ 80 (c 0) closes 2 of it (gross +20, fees
        // 2/5 of 0.50 = 0.20); 3 short @ 90 stay open.
        const std::vector<ExecutedFill> fills{{"b1", 1000, true, 10, 100, 1.0},
                                              {"b2", 2000, true, 10, 110, 1.0},
                                              {"s1", 3000, false, 15, 120, 1.5},
                                              {"s2", 4000, false, 10, 90, 1.0},
                                              {"b3", 5000, true, 2, 80, 0.0}};
        // The fills are passed newest first, yet the trades must follow their times: b1 is closed
        // before b2. A result in the order of the input would begin with the buy at 80.
        const service::FifoResult result = service::matchFirstInFirstOut({fills.rbegin(), fills.rend()});
        struct Expected {
            const char *id;
            const char *direction;
            double quantity;
            double entry;
            double exit;
            std::int64_t opened;
            std::int64_t closed;
            double gross;
            double fees;
            std::size_t fills;
        };
        // One closing fill makes one trade, named after that fill, even when it closes several
        // lots: s1 takes 10 from b1 and 5 from b2. The last trade opens at 4000, the time of s2,
        // because the part of s2 that closed nothing is its entry.
        const Expected expected[] = {{"s1", "long", 15, 1550.0 / 15, 120, 1000, 3000, 250, 3.0, 3},
                                     {"s2", "long", 5, 110, 90, 2000, 4000, -100, 1.0, 2},
                                     {"b3", "short", 2, 90, 80, 4000, 5000, 20, 0.2, 2}};
        // QCOMPARE allows doubles a small relative difference, so entries such as 1550 / 15 and
        // sums of shared fees need not match to the last bit.
        QCOMPARE(result.trades.size(), std::size(expected));
        for (std::size_t i = 0; i < result.trades.size(); ++i) {
            const service::MatchedTrade &trade = result.trades[i];
            QCOMPARE(trade.positionId, std::string(expected[i].id));
            QCOMPARE(trade.direction, std::string(expected[i].direction));
            QCOMPARE(trade.quantity, expected[i].quantity);
            QCOMPARE(trade.averageEntry, expected[i].entry);
            QCOMPARE(trade.averageExit, expected[i].exit);
            QCOMPARE(trade.openedAt, expected[i].opened);
            QCOMPARE(trade.closedAt, expected[i].closed);
            QCOMPARE(trade.grossPnl, expected[i].gross);
            QCOMPARE(trade.fees, expected[i].fees);
            QCOMPARE(trade.fills.size(), expected[i].fills);
        }
        // A trade lists the part of a fill it used and not the whole fill: 5 of b2's 10, with half
        // of its commission of 1.00.
        QCOMPARE(result.trades[0].fills[1].orderId, std::string("b2"));
        QCOMPARE(result.trades[0].fills[1].quantity, 5.0);
        QCOMPARE(result.trades[0].fills[1].commission, 0.5);
        // s2 appears here as the exit of the long with 5 of its 10. Its other 5, and the other
        // 0.50, belong to the short that it opens.
        QCOMPARE(result.trades[1].fills[1].role, std::string("exit"));
        QCOMPARE(result.trades[1].fills[1].quantity, 5.0);
        QCOMPARE(result.trades[1].fills[1].commission, 0.5);
        // What is left open is named after the fill that opened it, whereas a closed trade has the
        // id of the fill that closed it. Of the 5 sold short, b3 bought back 2.
        QVERIFY(result.open.has_value());
        QCOMPARE(result.open->direction, std::string("short"));
        QCOMPARE(result.open->quantity, 3.0);
        QCOMPARE(result.open->averageEntry, 90.0);
        QCOMPARE(result.open->positionId, std::string("s2"));
        QCOMPARE(result.open->openedAt, std::int64_t(4000));
    }

    void accountsAnswerTheirSource()
    {
        QVERIFY(service::seedDemoJournal(service_->store(), alice_.id).created);
        const JsonDocument accounts = test::waitFor(api_->accounts(token_));
        // An empty list would let the loop below pass without checking anything.
        QVERIFY(!accounts->as_array().empty());
        // The journal accounts come from TradingView; the demo's terminal accounts from their terminal,
        // its exchange account from its Coinbase connection.
        for (const boost::json::value &account : accounts->as_array()) {
            const boost::json::value &provider = account.at("provider");
            const bool ownSource = provider.as_string().starts_with("metatrader") || provider == "coinbase";
            QCOMPARE(account.at("source"), ownSource ? provider : boost::json::value("tradingview"));
        }
    }

    // Follows one file through preview, commit, journal and a second commit. It pins the numbers
    // of each answer and shows that order ids already saved are recognised, so a file can be sent
    // again.
    void tradingViewImportMakesTradesOnce()
    {
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        // The journal's tag before the import is kept, to show later that the import changed it.
        const JournalAnswer before = test::waitFor(api_->tradesIfChanged(token_, "paper", {}));
        const boost::json::object body = tradingViewBody(account, cleanExport());

        // The counts cover fills, so five orders give four new ones and the cancelled A3 in row 4
        // is listed as skipped.
        const boost::json::object preview = post("/imports/tradingview/preview", body);
        QCOMPARE(preview.at("new_count"), boost::json::value(4));
        QCOMPARE(preview.at("duplicate_count"), boost::json::value(0));
        QCOMPARE(preview.at("can_import"), boost::json::value(true));
        QVERIFY(preview.at("errors").as_array().empty());
        QCOMPARE(boost::json::serialize(preview.at("skipped")),
                 std::string(R"([{"row":4,"reason":"Cancelled order, not filled."}])"));
        // The time shows the zone at work: 10:00 in the file at UTC-05:00 is 15:00Z.
        QCOMPARE(boost::json::serialize(preview.at("rows").as_array().front()),
                 std::string(R"({"source_event_id":"A1","occurred_at":"2025-03-03T15:00:00.000Z",)"
                             R"("symbol":"AAPL","side":"buy","quantity":5E0,"price":1E2,"commission":1E0,)"
                             R"("status":"new"})"));

        const boost::json::object commit = post("/imports/tradingview/commit", body);
        QCOMPARE(boost::json::serialize(commit),
                 std::string(R"({"imported":4,"already_imported":0,"skipped":1})"));

        // Sell 6 @ 120 closes 5 @ 100 and 1 @ 110; sell 2 @ 105 closes 2 more @ 110; 2 @ 110 stay open.
        const JournalAnswer after = test::waitFor(api_->tradesIfChanged(token_, "paper", before.etag));
        QVERIFY(!after.unchanged);
        QVERIFY(after.etag != before.etag);
        const boost::json::value afterJson = toJsonValue(*after.document);
        const boost::json::array &trades = afterJson.at("trades").as_array();
        QCOMPARE(trades.size(), std::size_t(2));
        struct Expected {
            const char *positionId;
            double quantity;
            double entry;
            double exit;
            double gross;
            double fees;
            const char *opened;
            const char *closed;
        };
        // The trade closed last comes first. A4's entry is (5 × 100 + 1 × 110) / 6 and its gross
        // 720 − 610 = 110. Its fees are all of A1's 1.00, a fifth of A2's 1.00 and its own 0.60.
        // A5 carries two fifths of A2's commission and its own 0.20.
        const Expected expected[] = {
            {"A5", 2, 110, 105, -10, 0.4 + 0.2, "2025-03-03T16:00:00.000Z", "2025-03-05T15:00:00.000Z"},
            {"A4", 6, 610.0 / 6, 120, 110, 1.0 + 0.2 + 0.6, "2025-03-03T15:00:00.000Z",
             "2025-03-04T15:00:00.000Z"}};
        for (std::size_t i = 0; i < trades.size(); ++i) {
            const boost::json::object &trade = trades[i].as_object();
            QCOMPARE(trade.at("source_position_id"), boost::json::value(expected[i].positionId));
            QCOMPARE(trade.at("symbol"), boost::json::value("AAPL"));
            QCOMPARE(trade.at("direction"), boost::json::value("long"));
            QCOMPARE(trade.at("currency"), boost::json::value("USD"));
            QCOMPARE(trade.at("quantity").to_number<double>(), expected[i].quantity);
            QCOMPARE(trade.at("average_entry").to_number<double>(), expected[i].entry);
            QCOMPARE(trade.at("average_exit").to_number<double>(), expected[i].exit);
            QCOMPARE(trade.at("gross_pnl").to_number<double>(), expected[i].gross);
            QCOMPARE(trade.at("fees").to_number<double>(), expected[i].fees);
            // The net result of these trades is the gross less the fees, and commissions count as
            // positive fees: A4 gives 110 − 1.80 = 108.20.
            QCOMPARE(trade.at("net_pnl").to_number<double>(), expected[i].gross - expected[i].fees);
            QCOMPARE(trade.at("opened_at"), boost::json::value(expected[i].opened));
            QCOMPARE(trade.at("closed_at"), boost::json::value(expected[i].closed));
        }
        // A4's trade lists the two buys it closed and the sale itself.
        QCOMPARE(trades[1].at("fills").as_array().size(), std::size_t(3));
        const boost::json::array &open = afterJson.at("open_positions").as_array();
        // A2 bought 5, of which A4 closed 1 and A5 closed 2, so 2 stay open at A2's own price.
        QCOMPARE(open.size(), std::size_t(1));
        QCOMPARE(open[0].at("quantity").to_number<double>(), 2.0);
        QCOMPARE(open[0].at("average_entry").to_number<double>(), 110.0);
        QCOMPARE(open[0].at("direction"), boost::json::value("long"));

        // The second commit recognises the four fills and adds none. The skipped row is counted
        // again, because it is read from the file and not remembered.
        QCOMPARE(boost::json::serialize(post("/imports/tradingview/commit", body)),
                 std::string(R"({"imported":0,"already_imported":4,"skipped":1})"));
        const boost::json::object again = post("/imports/tradingview/preview", body);
        QCOMPARE(again.at("new_count"), boost::json::value(0));
        QCOMPARE(again.at("duplicate_count"), boost::json::value(4));
        // Without a new fill there is nothing to import, although the file has no errors.
        QCOMPARE(again.at("can_import"), boost::json::value(false));
        QCOMPARE(again.at("rows").as_array().front().at("status"), boost::json::value("already saved"));
        // The tag taken after the first commit is still good, so a commit that adds nothing leaves
        // the journal as it was for its readers.
        const JournalAnswer unchanged = test::waitFor(api_->tradesIfChanged(token_, "paper", after.etag));
        QVERIFY(unchanged.unchanged);
    }

    // A position's result is what it moved the balance by: the fees of every deal that opened or
    // closed it count, a closing deal found by the symbol, time and volume of the line it closed.
    void mt5FeesOfEveryDeal_data()
    {
        QTest::addColumn<QList<QStringList>>("positions");
        QTest::addColumn<QList<QStringList>>("deals");
        QTest::addColumn<double>("fee");
        // The opening deal's order number equals the position's ticket, 50, but the closing deal
        // has order 51. Nothing in the closing deal names the position, hence the match by symbol,
        // time and volume.
        const QStringList whole{"2025.02.03 10:00:00", "50",      "EURUSD", "buy",  "1.00",  "1.10000",
                                "2025.02.03 12:00:00", "1.10100", "-1.00",  "0.00", "100.00"};
        // The fee is −0.30 for each deal, −0.60 in all. The balance agrees: 1000 − 0.80 = 999.20
        // after the opening, then + 100 − 0.80 = 1098.40.
        QTest::newRow("in and out deals")
            << QList<QStringList>{whole}
            << QList<QStringList>{{"2025.02.03 10:00:00", "2", "EURUSD", "buy", "in", "1.00", "1.10000", "50",
                                   "-0.50", "-0.30", "0.00", "0.00", "999.20"},
                                  {"2025.02.03 12:00:00", "3", "EURUSD", "sell", "out", "1.00", "1.10100",
                                   "51", "-0.50", "-0.30", "0.00", "100.00", "1 098.40"}}
            << -0.6;
        // The two lines share ticket 60 and become one position of 0.50. The one opening deal
        // counts once, not once for each line: −0.10 − 0.10 − 0.20 = −0.40.
        QTest::newRow("a partial close in two lines")
            << QList<QStringList>{{"2025.02.03 10:00:00", "60", "GBPUSD", "sell", "0.20", "1.30000",
                                   "2025.02.03 11:00:00", "1.29900", "0.00", "0.00", "20.00"},
                                  {"2025.02.03 10:00:00", "60", "GBPUSD", "sell", "0.30", "1.30000",
                                   "2025.02.03 13:00:00", "1.29800", "0.00", "0.00", "60.00"}}
            << QList<QStringList>{{"2025.02.03 10:00:00", "2", "GBPUSD", "sell", "in", "0.50", "1.30000",
                                   "60", "0.00", "-0.10", "0.00", "0.00", "999.90"},
                                  {"2025.02.03 11:00:00", "3", "GBPUSD", "buy", "out", "0.20", "1.29900",
                                   "61", "0.00", "-0.10", "0.00", "20.00", "1 019.80"},
                                  {"2025.02.03 13:00:00", "4", "GBPUSD", "buy", "out", "0.30", "1.29800",
                                   "62", "0.00", "-0.20", "0.00", "60.00", "1 079.60"}}
            << -0.4;
        // The USDJPY deal has the time and volume of the closing EURUSD deal, so the symbol is all
        // that keeps its fee of −5.00 out.
        QTest::newRow("another symbol's deal at the same time")
            << QList<QStringList>{whole}
            << QList<QStringList>{{"2025.02.03 10:00:00", "2", "EURUSD", "buy", "in", "1.00", "1.10000", "50",
                                   "-0.50", "-0.30", "0.00", "0.00", "999.20"},
                                  {"2025.02.03 12:00:00", "3", "EURUSD", "sell", "out", "1.00", "1.10100",
                                   "51", "-0.50", "-0.30", "0.00", "100.00", "1 098.40"},
                                  {"2025.02.03 12:00:00", "4", "USDJPY", "sell", "out", "1.00", "150.000",
                                   "52", "0.00", "-5.00", "0.00", "0.00", "1 093.40"}}
            << -0.6;
    }

    // Checks the fee itself, then compares the position's whole result with the report's own
    // balance column, a figure that does not come from the position's line.
    void mt5FeesOfEveryDeal()
    {
        QFETCH(QList<QStringList>, positions);
        QFETCH(QList<QStringList>, deals);
        QFETCH(double, fee);
        const service::Mt5Report report = service::readMt5Report(
            smallMt5Report(positions, deals).toStdString(), service::SourceZone::parse("UTC"));
        QVERIFY(report.errors.empty());
        QCOMPARE(report.positions.size(), std::size_t(1));
        const service::Mt5Position &position = report.positions.front();
        QCOMPARE(position.fee, fee);
        // The balance after the position's own last deal, less the deposit.
        double balanceMoved = 0;
        for (const QStringList &deal : deals)
            if (deal[2] == QString::fromStdString(position.symbol))
                balanceMoved = QString(deal[12]).remove(' ').toDouble() - 1000;
        // Rounding to cents removes what adding binary fractions leaves behind. For the first row
        // the sum is 100 − 1.00 + 0 − 0.60 = 98.40.
        QCOMPARE(std::round((position.profit + position.commission + position.swap + position.fee) * 100) /
                     100,
                 balanceMoved);
    }

    // Exports give times to the minute and list the newest first: fills of one minute keep the file's
    // order, the lower row being the older, whatever their order ids.
    void sameMinuteFillsKeepTheFileOrder_data()
    {
        // The order ids are chosen to mislead. In the third row they are 1, 3 and 2 from the top
        // down, while the order of events is the buy at 100, the sell at 101 and then the buy at
        // 102, which stays open.
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("direction");
        QTest::newRow("a sell listed above a buy: the buy came first")
            << "BINANCE:BTCUSDT,Sell,Market,1,101,Filled,0,2025-03-03 10:00,2025-03-03 10:00,1000\n"
               "BINANCE:BTCUSDT,Buy,Limit,1,100,Filled,0,2025-03-03 10:00,2025-03-03 10:00,999\n"
            << "long";
        QTest::newRow("a buy listed above a sell: the sell came first")
            << "BINANCE:BTCUSDT,Buy,Limit,1,100,Filled,0,2025-03-03 10:00,2025-03-03 10:00,999\n"
               "BINANCE:BTCUSDT,Sell,Market,1,101,Filled,0,2025-03-03 10:00,2025-03-03 10:00,1000\n"
            << "short";
        QTest::newRow("newest first over two minutes")
            << "BINANCE:BTCUSDT,Buy,Market,1,102,Filled,0,2025-03-03 10:01,2025-03-03 10:01,1\n"
               "BINANCE:BTCUSDT,Sell,Market,1,101,Filled,0,2025-03-03 10:00,2025-03-03 10:00,3\n"
               "BINANCE:BTCUSDT,Buy,Limit,1,100,Filled,0,2025-03-03 10:00,2025-03-03 10:00,2\n"
            << "long";
    }

    // One trade comes out whichever of the two fills is taken first, so the direction is what
    // shows the order used: bought first is long, sold first is short.
    void sameMinuteFillsKeepTheFileOrder()
    {
        QFETCH(QString, rows);
        QFETCH(QString, direction);
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        const std::string file =
            "Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,"
            "Order ID\n" +
            rows.toStdString();
        post("/imports/tradingview/commit", tradingViewBody(account, file, "UTC"));
        const JsonDocument journal = test::waitFor(api_->trades(token_, "paper"));
        const boost::json::array &trades = journal->at("trades").as_array();
        QCOMPARE(trades.size(), std::size_t(1));
        QCOMPARE(trades[0].at("direction"), boost::json::value(direction.toStdString()));
    }

    // One ticker on two exchanges is two instruments: a buy on one is never closed by a sell on the
    // other, while both show the ticker alone.
    void instrumentsAreMatchedWithTheirExchange()
    {
        // The Bybit sell at 10:30 lies between the Binance buy and sell. Matched by ticker alone
        // it would close that buy for a gain of 500. Kept apart, Binance gives 61000 − 60000 =
        // 1000 and Bybit leaves a short open at 60500.
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        const std::string file = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n"
                                 "BYBIT:BTCUSDT,Sell,1,60500,Filled,2025-03-03 10:30,B2\n"
                                 "BINANCE:BTCUSDT,Sell,1,61000,Filled,2025-03-03 11:00,A2\n"
                                 "BINANCE:BTCUSDT,Buy,1,60000,Filled,2025-03-03 10:00,A1\n";
        post("/imports/tradingview/commit", tradingViewBody(account, file, "UTC"));
        const JsonDocument journal = test::waitFor(api_->trades(token_, "paper"));
        const boost::json::array &trades = journal->at("trades").as_array();
        QCOMPARE(trades.size(), std::size_t(1));
        QCOMPARE(trades[0].at("symbol"), boost::json::value("BTCUSDT"));
        QCOMPARE(trades[0].at("gross_pnl").to_number<double>(), 1000.0);
        const boost::json::array &open = journal->at("open_positions").as_array();
        QCOMPARE(open.size(), std::size_t(1));
        QCOMPARE(open[0].at("symbol"), boost::json::value("BTCUSDT"));
        QCOMPARE(open[0].at("direction"), boost::json::value("short"));
        QCOMPARE(open[0].at("average_entry").to_number<double>(), 60500.0);
    }

    // Each amount is finite, but what they add up to is not: a file with such a row or position is
    // previewed with the error and never committed, alone or on top of what earlier files saved, and
    // every answer of the service stays JSON.
    void amountsBeyondAnySumAreRefused_data()
    {
        // The last column tells whether the preview can see the trouble in the file itself or
        // whether it shows up against the journal at the commit.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("earlier"); // committed first
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("previewSees");
        // A double ends near 1.797e308, so 1.7e308 can still be read as an amount, but twice that
        // is infinite.
        const QString huge = "17" + QString(307, '0'); // 1.7e308
        const QString large = "6" + QString(304, '0'); // 6e304
        const QString csv = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n";
        QTest::newRow("two TradingView buys of 1.7e308")
            << "tradingview" << QStringList{}
            << csv + "NASDAQ:X,Buy,1," + huge + ",Filled,2025-03-03 10:00,A1\nNASDAQ:X,Buy,1," + huge +
                   ",Filled,2025-03-03 10:01,A2\n"
            << true;
        // Here a single row is enough: 10 × 1.7e308 is beyond the range, although quantity and
        // price are both in it.
        QTest::newRow("a TradingView fill whose value overflows")
            << "tradingview" << QStringList{}
            << csv + "NASDAQ:X,Buy,10," + huge + ",Filled,2025-03-03 10:00,A1\n"
            << true;
        // Gives a position line in which the ticket, volume and profit vary. Two lines with the
        // same ticket are parts of one position, so their volumes and profits are added.
        const auto position = [](const QString &id, const QString &volume, const QString &profit) {
            return QStringList{"2025.02.03 10:00:00", id,        "EURUSD", "buy",  volume, "1.10000",
                               "2025.02.03 12:00:00", "1.10100", "0.00",   "0.00", profit};
        };
        QTest::newRow("an MT5 position in two lines of profit 1.7e308")
            << "metatrader5" << QStringList{}
            << smallMt5Report({position("50", "0.50", huge), position("50", "0.50", huge)}, {}) << true;
        QTest::newRow("an MT5 position in two lines of volume 1.7e308")
            << "metatrader5" << QStringList{}
            << smallMt5Report({position("50", huge, "1.00"), position("50", huge, "1.00")}, {}) << true;
        // The new file passes its own preview, as the report with position 50 was committed before
        // and is not in it. The commit takes both together and refuses.
        QTest::newRow("MT5 reports past the range only together")
            << "metatrader5" << QStringList{smallMt5Report({position("50", "1.00", large)}, {})}
            << smallMt5Report({position("51", "1.00", large)}, {}) << false;
    }

    // Follows the file through a preview and a refused commit, then asks the service for its other
    // answers to show that nothing unprintable was left behind.
    void amountsBeyondAnySumAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, earlier);
        QFETCH(QString, file);
        QFETCH(bool, previewSees);
        // The account serves the TradingView rows; an MT5 body names its account through the
        // server and the login in the report.
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        const auto body = [&](const QString &content) {
            return kind == "tradingview" ? tradingViewBody(account, content.toStdString(), "UTC")
                                         : mt5Body(content.toStdString(), "UTC");
        };
        // These must succeed, since post lets a refusal out as an exception that would end the
        // test.
        for (const QString &content : earlier)
            post("/imports/" + kind + "/commit", body(content));
        const boost::json::object preview = post("/imports/" + kind + "/preview", body(file));
        QCOMPARE(preview.at("can_import"), boost::json::value(!previewSees));
        QCOMPARE(preview.at("errors").as_array().empty(), !previewSees);
        // The commit refuses in every row, including the one whose preview said that it could be
        // imported. A preview is therefore no promise, and a client has to handle a 422 at this
        // point.
        const ApiFailure failure =
            failureOf(api_->request("POST", "/imports/" + kind + "/commit", token_, body(file)));
        QCOMPARE(failure.status, std::optional<int>(422));
        QVERIFY2(failure.message.startsWith("Nothing was imported"), qPrintable(failure.message));
        // JSON has no form for infinity or NaN, so one such number in the store could spoil any
        // answer that includes it.
        for (const char *path : {"/accounts", "/connections", "/notifications", "/workspace/documents/view",
                                 "/auth/me", "/health"})
            QVERIFY2(test::waitFor(api_->request("GET", path, token_)) != nullptr, path);
        for (const char *environment : {"paper", "live"}) {
            QVERIFY(test::waitFor(api_->trades(token_, environment)) != nullptr);
            // February 2025 is the month in which the MT5 positions of this test closed; both the
            // whole journal and the single month have to add up.
            for (const char *period : {"all", "month"})
                QVERIFY(test::waitFor(api_->performance(token_, environment, {}, {}, "2025-02", period)) !=
                        nullptr);
        }
    }

    // A file of nearly a million bad rows is answered with the first hundred errors and the count.
    void errorListIsCapped()
    {
        // Two bytes a row keep 990,000 rows just under the size limit, which makes this about the
        // worst list of errors that a file can cause.
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        std::string file = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n";
        for (int row = 0; row < 990'000; ++row)
            file += "x\n";
        // If the file grew past the limit it would be refused for its size, and the test would no
        // longer reach the list of errors.
        QVERIFY(file.size() <= service::kMaxTradingViewBytes);
        const boost::json::object preview =
            post("/imports/tradingview/preview", tradingViewBody(account, file));
        const boost::json::array &errors = preview.at("errors").as_array();
        QCOMPARE(errors.size(), service::kMaxListedErrors);
        // The header is row 1, so the first hundred errors are rows 2 to 101. They must be the
        // first in the file and not just any hundred.
        QCOMPARE(errors.front().at("row"), boost::json::value(2));
        QCOMPARE(errors.back().at("row"), boost::json::value(101));
        // The full count is still given, so the cut list cannot be taken for the whole.
        QCOMPARE(preview.at("error_count"), boost::json::value(990'000));
        QCOMPARE(preview.at("can_import"), boost::json::value(false));
    }

    // A commit rebuilds only the instruments it touched, each found by its index: 14,000 of them
    // commit at once, on an account with an earlier import too. Its SQL work grows as the file does:
    // a quarter of the file on another account takes about a quarter of the steps, where an
    // instrument found by a scan would take a sixteenth.
    void manySymbolsCommitAtOnce()
    {
        // Two accounts keep the two measurements apart, so the small commit does not find the
        // large one's instruments on its account.
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        const std::int64_t quarter = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        // Makes one fill of 1 at 10 for each symbol number. The order id is the side and the
        // number, such as "Buy12", so the buys and sells of one symbol do not count as the same
        // order.
        const auto fileOf = [](int first, int count, const char *side) {
            std::string file = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n";
            for (int symbol = first; symbol < first + count; ++symbol)
                file += "NYSE:S" + std::to_string(symbol) + "," + side + ",1,10,Filled,2025-03-03 10:00," +
                        side + std::to_string(symbol) + "\n";
            return file;
        };
        // Commits the buys first and measures the sells alone. The counter is shared by all
        // statements, so nothing else may run between its two readings; only the difference has a
        // meaning.
        const auto stepsOfCommit = [&](std::int64_t into, int earlier, int symbols) {
            post("/imports/tradingview/commit", tradingViewBody(into, fileOf(0, earlier, "Buy")));
            const std::uint64_t before = service::Statement::stepsOfFinished();
            const boost::json::object commit =
                post("/imports/tradingview/commit", tradingViewBody(into, fileOf(0, symbols, "Sell")));
            const std::uint64_t steps = service::Statement::stepsOfFinished() - before;
            return std::make_pair(commit, steps);
        };
        // The two runs have the same shape at a ratio of one to four, in the earlier buys (1,000
        // and 4,000) as well as in the sells (3,500 and 14,000).
        const auto [small, smallSteps] = stepsOfCommit(quarter, 1'000, 3'500);
        const auto [commit, steps] = stepsOfCommit(account, 4'000, 14'000);
        QCOMPARE(small.at("imported"), boost::json::value(3'500));
        QCOMPARE(commit.at("imported"), boost::json::value(14'000));
        // Work that grows with the file gives about 4 times the steps, a scan for each instrument
        // about 16 times. The bound of 8 lies between them and leaves room for fixed costs.
        // Counting steps instead of time keeps the result free of the machine's speed.
        QVERIFY2(steps < 8 * smallSteps,
                 qPrintable(QString("%1 steps against %2 for a quarter").arg(steps).arg(smallSteps)));
        const JsonDocument journal = test::waitFor(api_->trades(token_, "paper"));
        // The journal covers both accounts. Sells of symbols bought before close trades, 4,000 and
        // 1,000; the others open shorts, 14,000 − 4,000 and 3,500 − 1,000.
        QCOMPARE(journal->at("trades").as_array().size(), std::size_t(4'000 + 1'000));
        QCOMPARE(journal->at("open_positions").as_array().size(), std::size_t(10'000 + 2'500));
    }

    void laterFileClosesTheOpenRemainder()
    {
        // The provider is "other", yet the import is accepted because the account's source is
        // TradingView.
        const std::int64_t account =
            addAccount(service_->store(), alice_.id, "paper", "other", "tradingview");
        post("/imports/tradingview/commit", tradingViewBody(account, cleanExport()));
        const JsonDocument first = test::waitFor(api_->trades(token_, "paper"));
        // Index 1 is A4's trade, as A5's closed later and is listed first. A review is put on it
        // to see whether it survives the next import.
        const std::int64_t reviewed = first->at("trades").as_array()[1].at("id").as_int64();
        test::waitFor(api_->request("PUT", QString("/trades/%1/review").arg(reviewed), token_,
                                    boost::json::object{{"entry_reason", "Breakout"}, {"lessons", ""}}));
        // A6 sells the 2 that the first file left open at 110, so the trade gains 2 × (130 − 110)
        // = 40. Read as UTC, its time falls after that of A5, which the first file saved as 15:00Z
        // on 5 March.
        const std::string later = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n"
                                  "NASDAQ:AAPL,Sell,2,130,Filled,3/6/25 10:00,A6\n";
        QCOMPARE(boost::json::serialize(
                     post("/imports/tradingview/commit", tradingViewBody(account, later, "UTC"))),
                 std::string(R"({"imported":1,"already_imported":0,"skipped":0})"));
        const JsonDocument journal = test::waitFor(api_->trades(token_, "paper"));
        QVERIFY(journal->at("open_positions").as_array().empty());
        const boost::json::array &trades = journal->at("trades").as_array();
        // A6's trade is now the newest, so the reviewed one has moved from index 1 to index 2. It
        // is found by its id, which must not change when the symbol's trades are rebuilt.
        QCOMPARE(trades.size(), std::size_t(3));
        QCOMPARE(trades[0].at("source_position_id"), boost::json::value("A6"));
        QCOMPARE(trades[0].at("gross_pnl").to_number<double>(), 40.0);
        // The symbol's earlier trades are written again in place: same id, review kept.
        QCOMPARE(trades[2].at("id").as_int64(), reviewed);
        QCOMPARE(trades[2].at("review").at("entry_reason"), boost::json::value("Breakout"));
        QCOMPARE(trades[2].at("fills").as_array().size(), std::size_t(3));
    }

    // Each row is wrong in a single way, and its status tells the kinds of refusal apart: 413 for
    // size, 404 for the account and 422 for what the file or the request says.
    void tradingViewRefusals_data()
    {
        QTest::addColumn<QString>("which"); // the account used
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("start");
        const QString clean = QString::fromStdString(cleanExport());
        // One byte over the limit of 2,000,000. The text is no CSV of orders either, so the answer
        // shows that the size is checked before the content.
        QTest::newRow("too large") << "paper"
                                   << "preview" << QString(2'000'001, QChar('a')) << "UTC" << 413
                                   << "Choose a CSV smaller than 2 MB.";
        QTest::newRow("list of trades") << "paper"
                                        << "preview"
                                        << "Trade #,Type,Signal,Date/Time,Price USD\n1,Entry Long,L,x,1\n"
                                        << "UTC" << 422 << "This is a TradingView strategy";
        QTest::newRow("unknown zone")
            << "paper"
            << "preview" << clean << "Moon/Base" << 422 << "Unknown time zone \"Moon/Base\"";
        QTest::newRow("live account")
            << "live"
            << "preview" << clean << "UTC" << 422 << "Choose a TradingView paper account";
        // Another user's account is answered with the same 404 as one that does not exist, so the
        // answer does not give away that it is there.
        QTest::newRow("another user's account") << "foreign"
                                                << "commit" << clean << "UTC" << 404 << "Account not found.";
        // The added line is row 7, and its quantity is "x". The five good rows above it must not
        // be saved either.
        QTest::newRow("commit with errors")
            << "paper"
            << "commit" << clean + "NASDAQ:AAPL,Buy,Market,x,1,Filled,0,,2025-03-06 10:00:00,A9\n"
            << "UTC" << 422 << "Nothing was imported: row 7 has an error";
    }

    // Also checks after every refusal that Alice's paper journal is still empty, for the commits
    // as for the previews.
    void tradingViewRefusals()
    {
        QFETCH(QString, which);
        QFETCH(QString, path);
        QFETCH(QString, content);
        QFETCH(QString, zone);
        QFETCH(int, status);
        QFETCH(QString, start);
        const service::User bob = service::createUser(service_->store(), "bob@example.test", "Bob", "member",
                                                      kTestPassword, kFastHashing);
        // "foreign" takes an account of Bob's, used with Alice's token. The other values double as
        // the environment of an account of her own.
        const std::int64_t account =
            which == "foreign" ? addAccount(service_->store(), bob.id, "paper", "tradingview", "tradingview")
                               : addAccount(service_->store(), alice_.id, which.toUtf8().constData(),
                                            "tradingview", "tradingview");
        const ApiFailure failure = failureOf(
            api_->request("POST", "/imports/tradingview/" + path, token_,
                          tradingViewBody(account, content.toStdString(), zone.toUtf8().constData())));
        QCOMPARE(failure.status, std::optional<int>(status));
        QVERIFY2(failure.message.startsWith(start), qPrintable(failure.message));
        QVERIFY(test::waitFor(api_->trades(token_, "paper"))->at("trades").as_array().empty());
    }

    // Reads the report as it would arrive from a UTF-16 file. The login, currency and server come
    // from the one account line, "5012345 (USD, BrokerName-Demo, demo, Hedge)". With the zone
    // UTC+03:00, 04:31:18 becomes 01:31:18Z.
    void mt5ReportIsRead()
    {
        const service::Mt5Report report =
            service::readMt5Report(decodedUtf16Report(mt5Report()), service::SourceZone::parse("UTC+03:00"));
        QCOMPARE(report.login, std::string("5012345"));
        QCOMPARE(report.name, std::string("Jane Trader"));
        QCOMPARE(report.currency, std::string("USD"));
        QCOMPARE(report.server, std::string("BrokerName-Demo"));
        QVERIFY(report.errors.empty());
        struct Expected {
            const char *id;
            const char *symbol;
            bool buy;
            double volume;
            double open;
            double close;
            const char *opened;
            const char *closed;
            double commission;
            double swap;
            double profit;
            double fee;
        };
        // 1002 closed in two parts: 0.20 @ 1.34800 and 0.30 @ 1.34900, so (0.2696 + 0.4047) / 0.5.
        const Expected expected[] = {{"1001", "EURUSD.Z", true, 1.0, 1.165, 1.167, "2025-08-26T01:31:18Z",
                                      "2025-08-26T07:00:00Z", -7, 0, 200, -0.75},
                                     {"1002", "GBPUSD.Z", false, 0.5, 1.35, 1.3486, "2025-08-27T06:00:00Z",
                                      "2025-08-28T05:00:00Z", -3.5, -1.25, 70, 0},
                                     {"1003", "XAUUSD", true, 0.1, 3350.5, 3340, "2025-08-28T12:10:00Z",
                                      "2025-08-31T13:00:00Z", -0.7, -3.4, -105, 0}};
        QCOMPARE(report.positions.size(), std::size(expected));
        for (std::size_t i = 0; i < report.positions.size(); ++i) {
            const service::Mt5Position &position = report.positions[i];
            QCOMPARE(position.positionId, std::string(expected[i].id));
            QCOMPARE(position.symbol, std::string(expected[i].symbol));
            QCOMPARE(position.buy, expected[i].buy);
            QCOMPARE(position.volume, expected[i].volume);
            QCOMPARE(position.openPrice, expected[i].open);
            QCOMPARE(position.closePrice, expected[i].close);
            QCOMPARE(position.openedAt, utc(expected[i].opened));
            QCOMPARE(position.closedAt, utc(expected[i].closed));
            QCOMPARE(position.commission, expected[i].commission);
            QCOMPARE(position.swap, expected[i].swap);
            QCOMPARE(position.profit, expected[i].profit);
            QCOMPARE(position.fee, expected[i].fee);
        }
    }

    // Takes one report through preview and commit, then a repeat, and last a later report of the
    // same account. The sums are worked out from the report above.
    void mt5ImportSavesPositionsOnce()
    {
        const std::string utf16 = decodedUtf16Report(mt5Report());
        const boost::json::object preview = post("/imports/metatrader5/preview", mt5Body(utf16));
        QCOMPARE(preview.at("account_name"), boost::json::value("MT5 5012345 · BrokerName-Demo"));
        QCOMPARE(preview.at("environment"), boost::json::value("paper"));
        QCOMPARE(preview.at("currency"), boost::json::value("USD"));
        // 192.25 + 65.25 − 109.10
        QCOMPARE(preview.at("report_position_result").to_number<double>(), 148.4);
        QCOMPARE(preview.at("new_count"), boost::json::value(3));
        QCOMPARE(preview.at("duplicate_count"), boost::json::value(0));
        QCOMPARE(preview.at("can_import"), boost::json::value(true));
        QVERIFY(preview.at("warnings").as_array().empty());
        QVERIFY(preview.at("errors").as_array().empty());
        // The line for 1002 shows both parts as one position, with the direction "short" for MT5's
        // "sell". The commission keeps the report's negative sign here.
        QCOMPARE(boost::json::serialize(preview.at("rows").as_array()[1]),
                 std::string(R"({"source_event_id":"1002","symbol":"GBPUSD.Z","direction":"short",)"
                             R"("quantity":5E-1,"opened_at":"2025-08-27T06:00:00.000Z",)"
                             R"("closed_at":"2025-08-28T05:00:00.000Z","profit":7E1,"commission":-3.5E0,)"
                             R"("swap":-1.25E0,"fee":0E0,"net_pnl":6.525E1,"status":"new"})"));
        // The preview names the account it would use but does not create it; that is left to the
        // commit.
        QVERIFY(test::waitFor(api_->accounts(token_))->as_array().empty());

        QCOMPARE(boost::json::serialize(post("/imports/metatrader5/commit", mt5Body(utf16))),
                 std::string(R"({"imported":3,"already_imported":0})"));
        // The commit made one account, whose source is the report and whose environment is the one
        // sent in the body.
        const boost::json::array accounts = test::waitFor(api_->accounts(token_))->as_array();
        QCOMPARE(accounts.size(), std::size_t(1));
        QCOMPARE(accounts[0].at("provider"), boost::json::value("metatrader5"));
        QCOMPARE(accounts[0].at("source"), boost::json::value("mt5_report"));
        QCOMPARE(accounts[0].at("environment"), boost::json::value("paper"));
        const JsonDocument journal = test::waitFor(api_->trades(token_, "paper"));
        const boost::json::array &trades = journal->at("trades").as_array();
        QCOMPARE(trades.size(), std::size_t(3));
        struct Expected {
            const char *id;
            const char *direction;
            double net;
            double fees;
            double swap;
        };
        // Newest first by closing time. In the journal the fees are positive and take in
        // commission and fee, 7.00 + 0.75 = 7.75 for 1001, while the swap stays apart and keeps
        // its sign.
        const Expected expected[] = {{"1003", "long", -109.1, 0.7, -3.4},
                                     {"1002", "short", 65.25, 3.5, -1.25},
                                     {"1001", "long", 192.25, 7.75, 0}};
        for (std::size_t i = 0; i < trades.size(); ++i) {
            QCOMPARE(trades[i].at("source_position_id"), boost::json::value(expected[i].id));
            QCOMPARE(trades[i].at("direction"), boost::json::value(expected[i].direction));
            QCOMPARE(trades[i].at("net_pnl").to_number<double>(), expected[i].net);
            QCOMPARE(trades[i].at("fees").to_number<double>(), expected[i].fees);
            QCOMPARE(trades[i].at("swap").to_number<double>(), expected[i].swap);
            // The result is the broker's own figure and is not worked out from the prices, unlike
            // the trades matched from TradingView fills.
            QCOMPARE(trades[i].at("pnl_basis"), boost::json::value("broker_reported"));
            QCOMPARE(trades[i].at("currency"), boost::json::value("USD"));
        }

        QCOMPARE(boost::json::serialize(post("/imports/metatrader5/commit", mt5Body(utf16))),
                 std::string(R"({"imported":0,"already_imported":3})"));
        // The same account's later report, saved as UTF-8 and read as UTC, adds only its new position.
        const QString later = mt5Report(
            "<tr align=\"right\"><td>2025.09.01 10:00:00</td><td>1004</td><td>USDJPY.Z</td><td>sell</td>"
            "<td class=\"hidden\" colspan=\"8\"></td><td>2.00</td><td>147.250</td><td></td><td></td>"
            "<td>2025.09.01 11:00:00</td><td>147.000</td><td>-14.00</td><td>0.00</td><td>340.14</td></tr>");
        // The empty zone moves the three known positions by three hours against the saved ones,
        // yet they still count as duplicates. They are recognised by their ticket on this account,
        // not by their times.
        const boost::json::object again =
            post("/imports/metatrader5/preview", mt5Body(later.toStdString(), ""));
        QCOMPARE(again.at("account_name"), boost::json::value("MT5 5012345 · BrokerName-Demo"));
        QCOMPARE(again.at("new_count"), boost::json::value(1));
        QCOMPARE(again.at("duplicate_count"), boost::json::value(3));
        // The new position is the fourth row. Its time is the one written in the report, since an
        // empty zone means UTC.
        QCOMPARE(again.at("rows").as_array()[3].at("opened_at"),
                 boost::json::value("2025-09-01T10:00:00.000Z"));
        QCOMPARE(
            boost::json::serialize(post("/imports/metatrader5/commit", mt5Body(later.toStdString(), ""))),
            std::string(R"({"imported":1,"already_imported":3})"));
        QCOMPARE(test::waitFor(api_->trades(token_, "paper"))->at("trades").as_array().size(),
                 std::size_t(4));
    }

    // The first four files are turned away for their kind, by marks in their text; the others for
    // unreadable text, the zone and the environment. The message has to tell the user which export
    // to choose instead, so its start is compared.
    void mt5Refusals_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("start");
        QTest::newRow("strategy tester")
            << "<html><head><title>Strategy Tester: EA</title></head><body><table><tr><td><b>Strategy Tester "
               "Report</b></td></tr></table></body></html>"
            << "paper"
            << "UTC"
            << "This is a Strategy Tester report";
        QTest::newRow("mt4 statement")
            << "<html><head><title>Statement: 123</title></head><body><table><tr><td>Closed Transactions:"
               "</td></tr></table></body></html>"
            << "paper"
            << "UTC"
            << "This is a MetaTrader 4 statement";
        // The title is that of a history report, but without Positions there is nothing to import,
        // and the Deals are not used in their place.
        QTest::newRow("deals only")
            << "<html><body><table><tr><td><b>Trade History Report</b></td></tr><tr><th colspan=\"14\">"
               "Deals</th></tr></table></body></html>"
            << "paper"
            << "UTC"
            << "This report has no Positions table";
        QTest::newRow("not a report") << "Symbol,Side\nAAPL,Buy\n"
                                      << "paper"
                                      << "UTC"
                                      << "This file is not an MT5 HTML history report.";
        // Text in UTF-16 that was read as UTF-8 has a zero after every letter. The length of 12 is
        // given because a C string would end at the first zero.
        QTest::newRow("utf-16 without its mark")
            << QString::fromUtf8(QByteArray("<\0h\0t\0m\0l\0>\0", 12)) << "paper"
            << "UTC"
            << "The report's text holds zero characters";
        QTest::newRow("unknown zone") << mt5Report() << "paper"
                                      << "Europe/Atlantis"
                                      << "Unknown time zone";
        // The file itself is good. It is refused because the test has already committed the same
        // login and server as paper, and one account cannot be demo and real at once.
        QTest::newRow("saved as demo, sent as real")
            << mt5Report() << "live"
            << "UTC"
            << "MT5 account 5012345 on BrokerName-Demo is already saved as a demo";
    }

    // Every row starts with a good commit. This sets up the clash of environments and also lets
    // the last check show that a refused preview adds no second account.
    void mt5Refusals()
    {
        QFETCH(QString, content);
        QFETCH(QString, environment);
        QFETCH(QString, zone);
        QFETCH(QString, start);
        const std::string report = mt5Report().toStdString();
        QCOMPARE(post("/imports/metatrader5/commit", mt5Body(report)).at("imported"), boost::json::value(3));
        const ApiFailure failure = failureOf(api_->request(
            "POST", "/imports/metatrader5/preview", token_,
            mt5Body(content.toStdString(), zone.toUtf8().constData(), environment.toUtf8().constData())));
        QCOMPARE(failure.status, std::optional<int>(422));
        QVERIFY2(failure.message.startsWith(start), qPrintable(failure.message));
        QCOMPARE(test::waitFor(api_->accounts(token_))->as_array().size(), std::size_t(1));
    }

    // Bob sends the report that Alice has already saved. All three positions are new to him, so
    // duplicates are looked up among the user's own accounts and her import does not show through.
    void anotherUsersMt5AccountIsNotFound()
    {
        const std::string report = mt5Report().toStdString();
        post("/imports/metatrader5/commit", mt5Body(report));
        const QString bobToken = signedInUser(service_->store(), "bob@example.test", "Bob", "member").second;
        const JsonDocument preview =
            test::waitFor(api_->request("POST", "/imports/metatrader5/preview", bobToken, mt5Body(report)));
        QCOMPARE(preview->at("new_count"), boost::json::value(3));
        QCOMPARE(preview->at("duplicate_count"), boost::json::value(0));
    }

    // Two routes get the same text, to show that the larger body limit holds for imports and not
    // for the service as a whole.
    void importBodiesMayBeLarger()
    {
        // Nearly 3 MB of text, as a 2,000,000-byte UTF-16 report can become: read whole, refused as a file.
        const std::string big = "<html>" + std::string(2'999'000, 'x') + "</html>";
        const ApiFailure failure =
            failureOf(api_->request("POST", "/imports/metatrader5/preview", token_, mt5Body(big)));
        // A 422 means that the body was read and then judged as a file. A 413 here would mean that
        // it was stopped by its size.
        QCOMPARE(failure.status, std::optional<int>(422));
        const ApiFailure elsewhere = failureOf(api_->request("PUT", "/workspace/documents/view/big", token_,
                                                             boost::json::object{{"document", big}}));
        QCOMPARE(elsewhere.status, std::optional<int>(413));
    }

    // A row that does not fit its table is an error with its row number, never a skipped row nor a
    // fill or position read from the wrong columns: the file is previewed with it and not committed.
    void malformedRowsAreErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("message");
        // Ten columns; rows 2 to 6 are clean, the malformed row is row 7.
        const QString csv = QString::fromStdString(cleanExport());
        // The end shared by most rows below: placing time, closing time and order id. With it, a
        // row is written out only as far as its commission.
        const QString times = ",2025-03-06 10:00:00,2025-03-06 10:00:00,A9\n";
        // "1,20.50" without quotes becomes two fields and moves everything after it by one. The
        // wrong count gives it away before any value is read.
        QTest::newRow("csv: a comma in a number")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,1,20.50,Filled,0" + times << 7
            << "The row has 11 fields; the header has 10.";
        QTest::newRow("csv: a field left out")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,Filled,0" + times << 7
            << "The row has 9 fields; the header has 10.";
        QTest::newRow("csv: a row of the short layout")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,1,120,Filled,2025-03-06 10:00,A9\n"
            << 7 << "The row has 7 fields; the header has 10.";
        QTest::newRow("csv: a row of the long layout")
            << "tradingview"
            << csv + "NASDAQ:AAPL,Sell,Market,1,,,120,Filled,0,,,2025-03-06 10:00,2025-03-06 10:00,A9\n"
            << 7 << "The row has 14 fields; the header has 10.";
        // The quote opened before "x" runs over the line end and takes in the whole next order.
        // The row is reported where it starts, at 7, and its status "Cancelled" must not turn it
        // into a skipped row.
        QTest::newRow("csv: a quote closed rows later")
            << "tradingview"
            << csv + "NASDAQ:AAPL,Sell,Limit,1,,Cancelled,\"x" + times +
                   "NASDAQ:AAPL,Sell,Market,1,120,Filled,0,2025-03-06 11:00:00,2025-03-06 11:00:00,B1\"\n"
            << 7 << "The row has 7 fields; the header has 10.";
        // With no closing quote the field runs to the end of the file, so this is reported instead
        // of a wrong number of fields.
        QTest::newRow("csv: a quote left open")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,120,Filled,\"0" + times << 7
            << "A quoted field is not closed.";
        QTest::newRow("csv: text after a closing quote")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,\"120\"5,Filled,0" + times << 7
            << "A quoted field has text after its closing quote.";
        QTest::newRow("csv: a status of no order")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,120,Done,0" + times << 7
            << "Status \"Done\" is not an order status.";
        QTest::newRow("csv: a number for a status")
            << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,120,40.94,0" + times << 7
            << "Status \"40.94\" is not an order status.";
        QTest::newRow("csv: no status") << "tradingview" << csv + "NASDAQ:AAPL,Sell,Market,1,120,,0" + times
                                        << 7 << "The order has no status.";
        // The row is well formed, but its id belongs to the order in row 5 with another quantity
        // and price. The message names that row, as it cannot be told which of the two is right.
        QTest::newRow("csv: an order id again with other values")
            << "tradingview"
            << csv + "NASDAQ:AAPL,Sell,Market,9,130,Filled,0,2025-03-06 10:00:00,2025-03-06 10:00:00,A4\n"
            << 7 << "Order A4 already appears in row 5 with other values.";

        // Thirteen columns in Positions, fourteen in Deals. Row 4 is a clean position, row 5 a
        // malformed one; with one position the Deals title is row 5, its header 6, the deposit 7.
        const QStringList clean{"2025.02.03 10:00:00", "50",      "EURUSD", "buy",  "1.00",  "1.10000",
                                "2025.02.03 12:00:00", "1.10100", "-1.00",  "0.00", "100.00"};
        const QStringList close{"2025.02.04 10:00:00", "51",      "EURUSD", "buy",  "1.00",  "1.10000",
                                "2025.02.04 12:00:00", "1.10100", "-1.00",  "0.00", "100.00"};
        // Index 8 of the eleven values is the commission, so the added cell pushes all three money
        // columns one place to the right.
        QStringList extra = close;
        extra.insert(8, "0.00"); // a cell more before the money: commission, swap and profit move
        QTest::newRow("mt5: a cell more") << "metatrader5" << smallMt5Report({clean, extra}, {}) << 5
                                          << "The row has 14 columns; the table's header has 13.";
        QStringList fewer = close;
        fewer.removeLast();
        QTest::newRow("mt5: a cell fewer") << "metatrader5" << smallMt5Report({clean, fewer}, {}) << 5
                                           << "The row has 12 columns; the table's header has 13.";
        // The row keeps its thirteen cells, so the count does not catch it; the missing ticket
        // does. It must not pass as a totals line, which has no ticket either.
        QStringList unnumbered = close;
        unnumbered[0] = unnumbered[1] = "";
        QTest::newRow("mt5: a position without time and ticket")
            << "metatrader5" << smallMt5Report({clean, unnumbered}, {}) << 5 << "The position has no ticket.";
        const QStringList deal{"2025.02.03 10:00:00",
                               "2",
                               "EURUSD",
                               "buy",
                               "in",
                               "1.00",
                               "1.10000",
                               "50",
                               "-0.50",
                               "-0.25",
                               "0.00",
                               "0.00",
                               "999.25"};
        // Fourteen values here and the comment that smallMt5Report adds make fifteen cells.
        QTest::newRow("mt5: a deal with a cell more")
            << "metatrader5" << smallMt5Report({clean}, {QStringList(deal) << "x"}) << 8
            << "The row has 15 columns; the table's header has 14.";
        // Index 9 is the fee. A position's result depends on its deals' fees, so a fee that cannot
        // be read is an error even though the position's own line is good.
        QStringList badFee = deal;
        badFee[9] = "x";
        QTest::newRow("mt5: a deal's fee not a number")
            << "metatrader5" << smallMt5Report({clean}, {badFee}) << 8 << "Fee \"x\" is not a number.";
    }

    // Each file has good rows and one bad one. The preview must report just that row, and the
    // commit must refuse all of them and repeat the row's message.
    void malformedRowsAreErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QFETCH(int, row);
        QFETCH(QString, message);
        const std::int64_t account = addAccount(service_->store(), alice_.id, "paper", "tradingview", "");
        const boost::json::object body = kind == "tradingview"
                                             ? tradingViewBody(account, file.toStdString(), "UTC")
                                             : mt5Body(file.toStdString(), "UTC");
        const boost::json::object preview = post("/imports/" + kind + "/preview", body);
        // The good rows are still listed as new, so the user sees what the file would bring once
        // the row is put right.
        QVERIFY(preview.at("new_count").as_int64() > 0);
        QCOMPARE(preview.at("can_import"), boost::json::value(false));
        QCOMPARE(preview.at("error_count"), boost::json::value(1));
        const boost::json::object expected{{"row", row}, {"message", message.toStdString()}};
        QCOMPARE(boost::json::serialize(preview.at("errors")),
                 boost::json::serialize(boost::json::array{expected}));
        // An MT5 preview may have no skipped list, so it is looked for and not taken for granted.
        // The bad row must not appear there as well.
        if (const boost::json::value *skipped = preview.if_contains("skipped"))
            for (const boost::json::value &note : skipped->as_array())
                QVERIFY2(note.at("row") != boost::json::value(row), qPrintable(QString::number(row)));
        const ApiFailure failure =
            failureOf(api_->request("POST", "/imports/" + kind + "/commit", token_, body));
        QCOMPARE(failure.status, std::optional<int>(422));
        QVERIFY2(failure.message.startsWith(
                     QStringLiteral("Nothing was imported: row %1 has an error (%2)").arg(row).arg(message)),
                 qPrintable(failure.message));
    }

    // A blank line, spaces pasted on one, or a row of empty fields as wide as the header hold no
    // order: they are passed over, and still counted in the row numbers.
    void blankLinesArePassedOver()
    {
        // The three lines go in before A2 and become rows 3, 4 and 5: one empty, one with spaces
        // and a tab, and one with nine commas, which makes ten empty fields.
        std::string file = cleanExport();
        file.insert(file.find("NASDAQ:AAPL,Buy,Market,5,110"), "\n  \t\n,,,,,,,,,\n");
        const service::TradingViewOrders orders =
            service::readTradingViewOrders(file, service::SourceZone::parse("UTC"));
        QVERIFY(orders.errors.empty());
        std::vector<int> rows;
        for (const service::TradingViewFill &fill : orders.fills)
            rows.push_back(fill.row);
        // A1 stays in row 2 and the others move down by three, so that the numbers still match
        // what an editor shows. The cancelled A3, now row 7, is the one skipped row; the blank
        // ones are not listed.
        QCOMPARE(rows, (std::vector<int>{2, 6, 8, 9}));
        QCOMPARE(orders.skipped.size(), std::size_t(1));
        QCOMPARE(orders.skipped[0].row, 7);
    }

    // Inputs the fuzz harnesses once failed on, through their properties.
    void tradingViewRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("tradingview_csv")); }
    // The property check returns an empty string when the input holds, or else the text of what
    // failed, which becomes the test's message.
    void tradingViewRegressions()
    {
        QFETCH(QByteArray, input);
        const QString failure = fuzz::checkTradingViewCsv(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The rows come from the stored inputs of this harness, so a newly found one is added there
    // and needs no change here.
    void mt5ReportRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("mt5_report")); }
    void mt5ReportRegressions()
    {
        QFETCH(QByteArray, input);
        const QString failure = fuzz::checkMt5Report(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

private:
    // For requests that must succeed: a refusal is thrown as an ApiFailure, so the tests that
    // expect one use failureOf instead. The object is returned as a copy, since the reply ends
    // with the function.
    boost::json::object post(const QString &path, const boost::json::value &body)
    {
        const JsonDocument reply = test::waitFor(api_->request("POST", path, token_, body));
        return reply->as_object();
    }

    // Members are destroyed from the last to the first, so the client goes before the service here
    // too.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString token_;
};

// Runs the tests with an event loop and without a GUI. The include below brings in the moc output
// that a Q_OBJECT class in a .cpp file needs.
QTEST_GUILESS_MAIN(TestServiceImports)
#include "test_service_imports.moc"

// The local journal service's wallet: the FIFO ledger worked out by hand on small ledgers, the exact
// decimals under it, and the activity, portfolio and reconciliation routes driven through the app's client.
#include "connections/exchange_connections.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"
#include "support/wallet_ledgers.h"
#include "wallet/wallet_decimal.h"
#include "wallet/wallet_ledger.h"
#include "wallet/wallet_store.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QStringList>
#include <QTest>

#include <sstream>
#include <tuple>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;
using service::WalletDecimal;

namespace {

// Gives nothing when the text is not a decimal. Callers that dereference the result directly must
// pass text known to be valid; the refusal test is the one that checks for the empty case.
std::optional<WalletDecimal> decimalOf(const std::string &text)
{
    return WalletDecimal::parse(text);
}

// The documented values of a table row, written "id=value,id=value".
service::DocumentedValues documentedOf(const QString &pairs)
{
    // The key is the id of the ledger record that the amount documents: "2=130.00" gives 130.00 to
    // record 2. An empty string gives an empty map, because empty parts are skipped.
    service::DocumentedValues values;
    for (const QString &pair : pairs.split(u',', Qt::SkipEmptyParts))
        values[pair.section(u'=', 0, 0).toLongLong()] = *decimalOf(pair.section(u'=', 1).toStdString());
    return values;
}

// A dash stands for an amount that is unknown, which keeps it apart from a known amount of
// nothing, written 0.00. The expected books depend on that difference: a sale with no known basis
// has the result "-".
std::string text(const std::optional<WalletDecimal> &value)
{
    return value ? value->text(2) : "-";
}

// The book in short lines a reader can check against the ledger by hand.
QStringList describe(const service::WalletBook &book)
{
    // The order is fixed: holdings, disposals, conversions, transfers, issues and last the
    // metrics. Within each group the book's own order is kept, so comparing the lists also checks
    // how the book sorts its rows.
    QStringList lines;
    for (const service::WalletHolding &holding : book.holdings) {
        std::string line = "holding " + holding.asset + " " + holding.ledgerQuantity.text() + " cost " +
                           holding.knownRemainingCost.text(2) + " unknown " +
                           holding.unknownCostQuantity.text() + " " + holding.costStatus;
        for (const service::WalletLot &lot : holding.lots)
            line += " | " + lot.quantity.text() + "@" + text(lot.cost) + " " + lot.costSource;
        lines << QString::fromStdString(line);
    }
    // The ending " user" marks a disposal whose basis or proceeds rest on a documented entry. A
    // plain sale has no such ending, so a wrongly set flag changes the line.
    for (const service::WalletDisposal &disposal : book.disposals)
        lines << QString::fromStdString(disposal.kind + " " + disposal.asset + " " +
                                        disposal.quantity.text() + " basis " + text(disposal.basis) +
                                        " proceeds " + text(disposal.proceeds) + " result " +
                                        text(disposal.realized) + (disposal.usesUserEntries ? " user" : ""));
    for (const service::WalletConversion &conversion : book.conversions)
        lines << QString::fromStdString("pair " + conversion.fromAsset + " " +
                                        conversion.fromQuantity.text() + " -> " + conversion.toAsset + " " +
                                        conversion.toQuantity.text() + " fees " + text(conversion.fees) +
                                        " result " + text(conversion.realized));
    for (const service::WalletTransfer &transfer : book.transfers)
        lines << QString::fromStdString("transfer " + transfer.asset + " " + transfer.quantity.text() +
                                        " basis " + text(transfer.basis));
    for (const std::string &issue : book.issues)
        lines << QString::fromStdString("issue " + issue);
    // Written whether or not the book has other rows, so even an empty ledger gives one line to
    // compare.
    const service::WalletMetrics &metrics = book.metrics;
    lines << QString::fromStdString(
        "metrics purchases " + metrics.verifiedPurchases.text(2) + " result " +
        metrics.realizedTotal.text(2) + " priced " + std::to_string(metrics.pricedCount) + " disposals " +
        std::to_string(metrics.disposalCount) + " unpriced " + std::to_string(metrics.unpricedCount) +
        " excluded " + std::to_string(metrics.excludedStatusCount));
    return lines;
}

} // namespace

// Two groups of tests share this class. The first calls the decimal type and computeWallet
// directly on small written ledgers; the second, from activityPagesNewestFirst on, stores such a
// ledger for Alice and asks the service for the outcome. Qt Test runs init before each row of both
// groups, so the direct tests get a service too, though they never use it.
class TestServiceWallet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first row is the classic case where binary floating point fails: 0.1 + 0.2 as doubles is
    // not 0.3. The second puts eight decimal places next to eight whole digits and makes the
    // subtraction borrow through all of them. The third has a negative operand, so adding lowers
    // the value and subtracting raises it.
    void decimalsAreExact_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("sum");
        QTest::addColumn<QString>("difference");
        QTest::newRow("tenths") << "0.1"
                                << "0.2"
                                << "0.3"
                                << "-0.1";
        QTest::newRow("satoshis") << "0.00000001"
                                  << "21000000"
                                  << "21000000.00000001"
                                  << "-20999999.99999999";
        QTest::newRow("cents") << "1250.40"
                               << "-0.41"
                               << "1249.99"
                               << "1250.81";
    }

    void decimalsAreExact()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, sum);
        QFETCH(QString, difference);
        const WalletDecimal x = *decimalOf(a.toStdString());
        const WalletDecimal y = *decimalOf(b.toStdString());
        // Compared as text, so the digits themselves must be right and no tolerance can hide a
        // small error.
        QCOMPARE(QString::fromStdString((x + y).text()), sum);
        QCOMPARE(QString::fromStdString((x - y).text()), difference);
    }

    // Covers an empty text, an exponent, a plus sign, a leading space, a point with no digit on
    // one side, a comma, and a word. The long row is made of valid characters only and is refused
    // for its number of decimal places. A minus sign is not among them: other tests parse "-0.41".
    void decimalsRefuseWhatIsNoDecimal_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"", "1e3", "+1", " 1", "1.", ".5", "1,5", "0.0000000000000000001", "NaN"})
            QTest::newRow(text) << text;
    }

    void decimalsRefuseWhatIsNoDecimal()
    {
        QFETCH(QString, text);
        QVERIFY(!decimalOf(text.toStdString()));
    }

    // The share is cost times taken divided by held, rounded to cents. When the rest is exactly
    // half a cent, the neighbour with the even last digit wins, so repeated splits don't drift in
    // one direction.
    void sharesRoundHalfToEven_data()
    {
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("share");
        // 100.00 / 3 is 33.333..., which is below the half and simply rounds down.
        QTest::newRow("a third") << "100.00"
                                 << "1"
                                 << "3"
                                 << "33.33";
        // 66.67 / 2 is 33.335, exactly between 33.33 and 33.34; 4 is even, so it goes up. This is
        // also the second step of the "cents add up" ledger further down.
        QTest::newRow("half up to even") << "66.67"
                                         << "1"
                                         << "2"
                                         << "33.34";
        // 0.05 / 2 is 0.025, exactly between 0.02 and 0.03; 2 is even, so it goes down, where
        // ordinary half-up rounding would give 0.03.
        QTest::newRow("half down to even") << "0.05"
                                           << "1"
                                           << "2"
                                           << "0.02";
        // Taking half a unit of one gives 101.50 without rounding, and text(2) still writes both
        // decimals.
        QTest::newRow("whole") << "203.00"
                               << "0.5"
                               << "1"
                               << "101.50";
    }

    void sharesRoundHalfToEven()
    {
        QFETCH(QString, cost);
        QFETCH(QString, taken);
        QFETCH(QString, held);
        QFETCH(QString, share);
        // The arguments are the cost of the lot, the quantity taken from it, the quantity it held
        // before, and the number of decimal places to round to.
        const WalletDecimal part =
            WalletDecimal::share(*decimalOf(cost.toStdString()), *decimalOf(taken.toStdString()),
                                 *decimalOf(held.toStdString()), 2);
        QCOMPARE(QString::fromStdString(part.text(2)), share);
    }

    // A ledger is written as records separated by semicolons: type, asset, signed quantity, then
    // optional fields. Record ids count from 1 in the order written, and so do the seconds at
    // which the records happen unless at= sets another. conv= ties the two legs of a conversion
    // together; total= and native= give money amounts.
    void fifoMatchesByHand_data()
    {
        QTest::addColumn<QString>("ledger");
        QTest::addColumn<QString>("documented");
        // The lines that describe must return, in its order. Holdings are sorted by asset name,
        // and disposals come newest first, so the last sale in the ledger is the first one in the
        // list.
        QTest::addColumn<QStringList>("book");

        // 101.00 for the first lot, half of the second's 203.00; the fee is inside each total.
        QTest::newRow("partial lot")
            << "buy BTC 1 total=101.00; buy BTC 1 total=203.00; sell BTC -1.5 total=450.00"
            << ""
            << QStringList{
                   "holding BTC 0.5 cost 101.50 unknown 0 verified | 0.5@101.50 source_record",
                   "sell BTC 1.5 basis 202.50 proceeds 450.00 result 247.50",
                   "metrics purchases 304.00 result 247.50 priced 1 disposals 1 unpriced 0 excluded 0"};
        // Thirds of 100.00 round to 33.33 and 33.34 and leave 33.33: no cent lost or made.
        QTest::newRow("cents add up")
            << "buy ETH 3 total=100.00; sell ETH -1 total=40.00; sell ETH -1 total=40.00"
            << ""
            << QStringList{
                   "holding ETH 1 cost 33.33 unknown 0 verified | 1@33.33 source_record",
                   "sell ETH 1 basis 33.34 proceeds 40.00 result 6.66",
                   "sell ETH 1 basis 33.33 proceeds 40.00 result 6.67",
                   "metrics purchases 100.00 result 13.33 priced 2 disposals 2 unpriced 0 excluded 0"};
        // The ether given up is matched at cost; the solana received starts a lot at its reported value.
        QTest::newRow("conversion")
            << "buy ETH 2 total=3000.00; convert ETH -1 native=-1600.00 fee=16.00 conv=c1; "
               "convert SOL 10 native=1584.00 conv=c1"
            << ""
            << QStringList{
                   "holding ETH 1 cost 1500.00 unknown 0 verified | 1@1500.00 source_record",
                   "holding SOL 10 cost 1584.00 unknown 0 verified | 10@1584.00 conversion_value",
                   "conversion ETH 1 basis 1500.00 proceeds 1584.00 result 84.00",
                   "pair ETH 1 -> SOL 10 fees 16.00 result 84.00",
                   "metrics purchases 3000.00 result 84.00 priced 1 disposals 1 unpriced 0 excluded 0"};
        // A transfer out takes its lots' cost with it and no result.
        QTest::newRow("transfer out")
            << "buy BTC 1 total=100.00; send BTC -0.25"
            << ""
            << QStringList{"holding BTC 0.75 cost 75.00 unknown 0 verified | 0.75@75.00 source_record",
                           "transfer BTC 0.25 basis 25.00",
                           "metrics purchases 100.00 result 0.00 priced 0 disposals 0 unpriced 0 excluded 0"};
        // A reward has no cost, so a sale of it has no result; the purchase after it is untouched.
        QTest::newRow("unknown cost")
            << "reward SOL 1; buy SOL 1 total=30.00; sell SOL -1 total=20.00"
            << ""
            << QStringList{"holding SOL 1 cost 30.00 unknown 0 verified | 1@30.00 source_record",
                           "sell SOL 1 basis - proceeds 20.00 result -",
                           "metrics purchases 30.00 result 0.00 priced 0 disposals 1 unpriced 1 excluded 0"};
        // Record 1 brings in 1 SOL of unknown cost, documented at 15.00. Selling 0.4 takes 15.00 x
        // 0.4 = 6.00, so 8.00 received leaves a result of 2.00, and 0.6 SOL stays at 9.00. The
        // purchases stay at 0.00, because a documented cost is not counted as a verified purchase.
        QTest::newRow("documented entry fills it")
            << "receive SOL 1; sell SOL -0.4 total=8.00"
            << "1=15.00"
            << QStringList{"holding SOL 0.6 cost 9.00 unknown 0 user_documented | 0.6@9.00 user_entry",
                           "sell SOL 0.4 basis 6.00 proceeds 8.00 result 2.00 user",
                           "metrics purchases 0.00 result 2.00 priced 1 disposals 1 unpriced 0 excluded 0"};
        // Here the entry belongs to record 2, the sale, which has no total of its own. The 130.00
        // serves as its proceeds and the result is 130.00 - 100.00 = 30.00. The purchase still
        // counts as verified, and with nothing left the holding is closed rather than removed.
        QTest::newRow("documented proceeds")
            << "buy BTC 1 total=100.00; sell BTC -1"
            << "2=130.00"
            << QStringList{
                   "holding BTC 0 cost 0.00 unknown 0 closed",
                   "sell BTC 1 basis 100.00 proceeds 130.00 result 30.00 user",
                   "metrics purchases 100.00 result 30.00 priced 1 disposals 1 unpriced 0 excluded 0"};
        // Records that never completed are counted and left out.
        QTest::newRow("not completed")
            << "buy BTC 1 total=100.00; buy BTC 1 total=90.00 status=failed; sell BTC -1 total=80.00 "
               "status=pending"
            << ""
            << QStringList{"holding BTC 1 cost 100.00 unknown 0 verified | 1@100.00 source_record",
                           "metrics purchases 100.00 result 0.00 priced 0 disposals 0 unpriced 0 excluded 2"};
        // A fee paid in crypto is a disposal with nothing received.
        QTest::newRow("crypto fee")
            << "buy BTC 1 total=100.00; fee BTC -0.01"
            << ""
            << QStringList{
                   "holding BTC 0.99 cost 99.00 unknown 0 verified | 0.99@99.00 source_record",
                   "fee BTC 0.01 basis 1.00 proceeds 0.00 result -1.00",
                   "metrics purchases 100.00 result -1.00 priced 1 disposals 1 unpriced 0 excluded 0"};
        // Selling more than was recorded leaves the excess without a cost, and the holding's costs
        // unverified: records are missing.
        QTest::newRow("more sold than held")
            << "buy BTC 1 total=100.00; sell BTC -1.5 total=300.00"
            << ""
            << QStringList{
                   "holding BTC -0.5 cost 0.00 unknown 0 needs_reconciliation",
                   "sell BTC 1.5 basis - proceeds 300.00 result -",
                   "issue BTC: the purchase lots hold 0 BTC but the ledger quantity is -0.5; more BTC "
                   "left the wallet than its earlier records brought in, so its costs need "
                   "reconciliation.",
                   "metrics purchases 100.00 result 0.00 priced 0 disposals 1 unpriced 1 excluded 0"};
        // A buy after a sale beyond holdings is a lot of its own (no sale takes a later purchase), so the
        // lots hold more than the ledger quantity: not verified.
        QTest::newRow("buy after more sold than held")
            << "buy ETH 1 total=400.00; sell ETH -2 total=900.00; buy ETH 1 total=420.00"
            << ""
            << QStringList{
                   "holding ETH 0 cost 420.00 unknown 0 needs_reconciliation | 1@420.00 source_record",
                   "sell ETH 2 basis - proceeds 900.00 result -",
                   "issue ETH: the purchase lots hold 1 ETH but the ledger quantity is 0; more ETH "
                   "left the wallet than its earlier records brought in, so its costs need "
                   "reconciliation.",
                   "metrics purchases 820.00 result 0.00 priced 0 disposals 1 unpriced 1 excluded 0"};
        // The pair is matched where its debit leg stands: the ether given up at the third second takes
        // the lot bought at the second, though the bitcoin leg came first.
        QTest::newRow("conversion legs apart")
            << "convert BTC 0.5 native=500.00 conv=c1; buy ETH 1 total=400.00; convert ETH -1 conv=c1"
            << ""
            << QStringList{
                   "holding BTC 0.5 cost 500.00 unknown 0 verified | 0.5@500.00 conversion_value",
                   "holding ETH 0 cost 0.00 unknown 0 closed",
                   "conversion ETH 1 basis 400.00 proceeds 500.00 result 100.00",
                   "pair ETH 1 -> BTC 0.5 fees - result 100.00",
                   "metrics purchases 400.00 result 100.00 priced 1 disposals 1 unpriced 0 excluded 0"};
        // All at one second, ordered by id: the pair stands at its debit leg (id 4), after the bitcoin
        // bought at id 3, so the sale takes that 300.00 lot first and the 500.00 one stays.
        QTest::newRow("conversion legs at one time")
            << "buy ETH 1 total=400.00 at=1; convert BTC 0.5 native=500.00 conv=c1 at=5; "
               "buy BTC 0.5 total=300.00 at=5; convert ETH -1 conv=c1 at=5; sell BTC -0.5 total=350.00 at=6"
            << ""
            << QStringList{
                   "holding BTC 0.5 cost 500.00 unknown 0 verified | 0.5@500.00 conversion_value",
                   "holding ETH 0 cost 0.00 unknown 0 closed",
                   "sell BTC 0.5 basis 300.00 proceeds 350.00 result 50.00",
                   "conversion ETH 1 basis 400.00 proceeds 500.00 result 100.00",
                   "pair ETH 1 -> BTC 0.5 fees - result 100.00",
                   "metrics purchases 700.00 result 150.00 priced 2 disposals 2 unpriced 0 excluded 0"};
        // Every money figure in cents, half to even, once: 2062.269 is 2062.27 in the purchases and the
        // lot, whose thirds are 687.42 (of 2062.27), 687.42 (687.425 of the 1374.85 left) and 687.43;
        // 700.005 -> 700.00, 700.015 -> 700.02, 684.125 -> 684.12, the fee 16.005 -> 16.00.
        QTest::newRow("cents half to even")
            << "buy ETH 3 total=2062.269; sell ETH -1 total=700.005; sell ETH -1 total=700.015; "
               "convert ETH -1 native=-700.00 fee=16.005 conv=c1; convert SOL 10 native=684.125 conv=c1"
            << ""
            << QStringList{
                   "holding ETH 0 cost 0.00 unknown 0 closed",
                   "holding SOL 10 cost 684.12 unknown 0 verified | 10@684.12 conversion_value",
                   "conversion ETH 1 basis 687.43 proceeds 684.12 result -3.31",
                   "sell ETH 1 basis 687.42 proceeds 700.02 result 12.60",
                   "sell ETH 1 basis 687.42 proceeds 700.00 result 12.58",
                   "pair ETH 1 -> SOL 10 fees 16.00 result -3.31",
                   "metrics purchases 2062.27 result 21.87 priced 3 disposals 3 unpriced 0 excluded 0"};
        // A documented amount goes in at cents the same way.
        QTest::newRow("documented cents")
            << "receive SOL 1; sell SOL -1 total=10.00"
            << "1=7.125"
            << QStringList{"holding SOL 0 cost 0.00 unknown 0 closed",
                           "sell SOL 1 basis 7.12 proceeds 10.00 result 2.88 user",
                           "metrics purchases 0.00 result 2.88 priced 1 disposals 1 unpriced 0 excluded 0"};
    }

    void fifoMatchesByHand()
    {
        QFETCH(QString, ledger);
        QFETCH(QString, documented);
        QFETCH(QStringList, book);
        // The third argument is the list of reported balances, left empty here so that no
        // holding's status is decided by a comparison with one. The whole list is compared, so an
        // additional or lost row fails as much as a wrong figure.
        QCOMPARE(describe(service::computeWallet(ledgerOf(ledger), documentedOf(documented), {})), book);
    }

    // Each disposal, conversion, transfer and lot says in words how its basis was found, sentence by
    // sentence in a fixed order.
    void reasonsExplainEachBasis_data()
    {
        // The expected reasons come in the order the test below collects them: open lots,
        // disposals, conversions, transfers. A lot that was used up has no line, which is why some
        // rows with a purchase expect only the sale's reason.
        QTest::addColumn<QString>("ledger");
        QTest::addColumn<QString>("documented");
        QTest::addColumn<QStringList>("reasons");
        // Shared by the rows whose disposal or transfer draws on a single lot. Further sentences
        // are appended after it, so their order within a reason is checked too.
        const QString matchedOne = QStringLiteral("Matched with 1 purchase lot, oldest first.");
        const QString sourceTotal = QStringLiteral("lot BTC: Purchase total including fees.");
        QTest::newRow("one lot") << "buy BTC 1 total=100.00; sell BTC -0.5 total=60.00"
                                 << "" << QStringList{sourceTotal, "sell BTC: " + matchedOne};
        // The reward is older, so the sale of 1.5 SOL takes all of it and then 0.5 of the
        // purchase: two lots, of which 1 SOL has no known cost. The other half of the purchase
        // stays open and has the first line.
        QTest::newRow("two lots, one of unknown cost")
            << "reward SOL 1; buy SOL 1 total=30.00; sell SOL -1.5 total=20.00"
            << ""
            << QStringList{"lot SOL: Purchase total including fees.",
                           "sell SOL: Matched with 2 purchase lots, oldest first. 1 SOL of it has an unknown "
                           "purchase cost."};
        // One lot holds 1 BTC and 1.5 is sold. The matched part is explained first, then the 0.5
        // BTC that no lot covers.
        QTest::newRow("more sold than held")
            << "buy BTC 1 total=100.00; sell BTC -1.5 total=300.00"
            << ""
            << QStringList{
                   "sell BTC: " + matchedOne +
                   " 0.5 BTC more than the ledger held left the wallet; its purchase cost is unknown."};
        QTest::newRow("no net proceeds")
            << "buy BTC 1 total=100.00; sell BTC -1"
            << "" << QStringList{"sell BTC: " + matchedOne + " The sale record gives no net proceeds."};
        // The same ledger as the row above, with the proceeds documented for record 2. The
        // sentence about absent net proceeds gives way to the one about user entries.
        QTest::newRow("documented proceeds")
            << "buy BTC 1 total=100.00; sell BTC -1"
            << "2=130.00" << QStringList{"sell BTC: " + matchedOne + " Uses documented user entries."};
        // One entry shows in two places: on the lot it gives a cost to and on the sale that later
        // draws from that lot.
        QTest::newRow("documented cost")
            << "receive SOL 1; sell SOL -0.4 total=8.00"
            << "1=15.00"
            << QStringList{"lot SOL: Documented user-entered purchase cost.",
                           "sell SOL: " + matchedOne + " Uses documented user entries."};
        // Three ways for a lot to have no cost, each with its own wording: a purchase without a
        // total, crypto received, and a reward. ETH comes before SOL although it was bought last,
        // because holdings are sorted by asset.
        QTest::newRow("unknown costs until documented")
            << "receive SOL 1; reward SOL 2; buy ETH 1"
            << ""
            << QStringList{"lot ETH: The purchase record gives no total.",
                           "lot SOL: Received crypto; its cost is unknown until documented.",
                           "lot SOL: Reward; its cost is unknown until documented."};
        QTest::newRow("transfer out")
            << "buy BTC 1 total=100.00; send BTC -0.25"
            << ""
            << QStringList{sourceTotal,
                           "transfer BTC: Transfer out; excluded from trading results. " + matchedOne};
        // With no lot to match, the sentence about matching is left out altogether and the full
        // quantity counts as excess. No lot line is expected either.
        QTest::newRow("transfer of nothing held")
            << "send BTC -1"
            << ""
            << QStringList{"transfer BTC: Transfer out; excluded from trading results. 1 BTC more than the "
                           "ledger held left the wallet; its purchase cost is unknown."};
        QTest::newRow("crypto fee") << "buy BTC 1 total=100.00; fee BTC -0.01"
                                    << ""
                                    << QStringList{sourceTotal,
                                                   "fee BTC: " + matchedOne +
                                                       " Paid as a fee in crypto; nothing was received."};
        // The ETH leg reports a value but the SOL leg doesn't, and the expected reasons say that
        // SOL has no value. The amount on the side given up is therefore not used in its place.
        QTest::newRow("conversion")
            << "buy ETH 2 total=3000.00; convert ETH -1 native=-1600.00 conv=c1; convert SOL 10 conv=c1"
            << ""
            << QStringList{"lot ETH: Purchase total including fees.",
                           "lot SOL: Converted without a reported value; its cost is unknown.",
                           "conversion ETH: " + matchedOne + " The conversion gives no value for SOL.",
                           "pair ETH -> SOL: " + matchedOne + " The conversion gives no value for SOL."};
        // The reverse of the row above: only the received leg reports a value, and that is enough.
        // The ETH leg without native= adds no sentence of its own.
        QTest::newRow("conversion with its value")
            << "buy ETH 2 total=3000.00; convert ETH -1 conv=c1; convert SOL 10 native=1584.00 conv=c1"
            << ""
            << QStringList{"lot ETH: Purchase total including fees.",
                           "lot SOL: Reported value of the converted ETH.", "conversion ETH: " + matchedOne,
                           "pair ETH -> SOL: " + matchedOne};
        // The two legs have different conv= values, so neither finds a partner. The incoming leg
        // opens a lot of unknown cost; the outgoing one is a transfer that takes 0.5 ETH from the
        // older, purchased lot.
        QTest::newRow("lone legs")
            << "buy ETH 1 total=10.00; convert ETH 1 conv=in; convert ETH -0.5 conv=out"
            << ""
            << QStringList{"lot ETH: Purchase total including fees.",
                           "lot ETH: Conversion leg without its pair; its cost is unknown.",
                           "transfer ETH: Conversion leg without its pair; counted as a transfer out. " +
                               matchedOne};
    }

    void reasonsExplainEachBasis()
    {
        QFETCH(QString, ledger);
        QFETCH(QString, documented);
        QFETCH(QStringList, reasons);
        const service::WalletBook book = service::computeWallet(ledgerOf(ledger), documentedOf(documented), {});
        // Reasons are collected apart from describe, which leaves them out, so a change of wording
        // breaks this test and not the figures in fifoMatchesByHand.
        QStringList lines;
        for (const service::WalletHolding &holding : book.holdings)
            for (const service::WalletLot &lot : holding.lots)
                lines << QString::fromStdString("lot " + holding.asset + ": " + lot.reason);
        for (const service::WalletDisposal &disposal : book.disposals)
            lines << QString::fromStdString(disposal.kind + " " + disposal.asset + ": " + disposal.reason);
        for (const service::WalletConversion &conversion : book.conversions)
            lines << QString::fromStdString("pair " + conversion.fromAsset + " -> " + conversion.toAsset +
                                            ": " + conversion.reason);
        for (const service::WalletTransfer &transfer : book.transfers)
            lines << QString::fromStdString("transfer " + transfer.asset + ": " + transfer.reason);
        QCOMPARE(lines, reasons);
    }

    // A ledger read in consecutive parts gives the book of the same records read whole: a pair whose
    // legs are read in different parts, empty parts, and parts that come out of time order.
    void partsGiveTheWholeBook_data()
    {
        QTest::addColumn<QString>("ledger");
        QTest::addColumn<QList<int>>("cuts");
        // Eleven records chosen to carry state from one part to the next: amounts with half cents,
        // a purchase without a total, a complete pair, a lone leg and a pending record. SOL comes
        // in as 2 + 1 and leaves as 2.5 + 1, so the ledger quantity ends at -0.5 and the book has
        // an issue to compare as well.
        const QString lines = QStringLiteral(
            "buy BTC 1 total=100.005; buy BTC 1; convert BTC -0.5 native=-60.00 conv=c1; "
            "convert SOL 2 native=60.00 conv=c1; sell BTC -1 total=70.125; reward SOL 1; send SOL -2.5; "
            "fee BTC -0.1; convert ETH 1 conv=lone; sell SOL -1; buy ETH 2 total=30.00 status=pending");
        QTest::newRow("one part") << lines << QList<int>{};
        // The cut after record 3 separates the BTC leg of c1 from its SOL leg, which is record 4.
        QTest::newRow("a pair's legs in two parts") << lines << QList<int>{3};
        QTest::newRow("a part for each record") << lines << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // The cuts give the ranges 0-0, 0-2, 2-2 and 2-11, and the end that the test adds gives
        // 11-11: an empty part at the front, one in the middle and one at the back.
        QTest::newRow("empty parts") << lines << QList<int>{0, 2, 2, 11};
        // The first part holds the seconds 50 and 60, the second 10 and 20. Working through the
        // parts as they come would match the sale at 20 after the purchase at 50, so the order has
        // to be by time over the parts together.
        QTest::newRow("parts out of time order")
            << QStringLiteral("buy BTC 1 total=100.00 at=50; sell BTC -0.5 total=80.00 at=60; "
                              "buy BTC 2 total=150.00 at=10; sell BTC -1 total=90.00 at=20")
            << QList<int>{2};
    }

    void partsGiveTheWholeBook()
    {
        QFETCH(QString, ledger);
        QFETCH(QList<int>, cuts);
        const std::vector<service::WalletActivity> records = ledgerOf(ledger);
        service::ActivityParts parts;
        std::size_t from = 0;
        // The end of the ledger is added as a final cut, so the loop also makes the last part.
        // With no cuts at all this gives one part holding everything.
        cuts.append(int(records.size()));
        for (const int cut : cuts) {
            // Each part is the half-open range from the previous cut up to this one. The cuts in a
            // row must therefore never decrease or go beyond the number of records, or the
            // iterators would form an invalid range.
            parts.emplace_back(records.begin() + std::ptrdiff_t(from), records.begin() + cut);
            from = std::size_t(cut);
        }
        // Record 2 is the purchase without a total. The amount has three decimals so that rounding
        // to cents, to 90.56, must also come out alike in both books.
        const service::DocumentedValues documented{{2, *decimalOf("90.555")}};
        const service::EntryStates states{{2, "entered"}, {6, "missing"}};
        const service::WalletBook whole = service::computeWallet(records, documented, {}, states);
        const service::WalletBook inParts = service::computeWallet(parts, documented, {}, states);
        QCOMPARE(describe(inParts), describe(whole));
        // A failed QCOMPARE leaves the test function, so equal sizes are certain before the loop
        // indexes both lists with one counter. The loop compares the reasons and entry counts,
        // which describe doesn't write.
        QCOMPARE(inParts.holdings.size(), whole.holdings.size());
        for (std::size_t i = 0; i < whole.holdings.size(); ++i) {
            QCOMPARE(inParts.holdings[i].reasons, whole.holdings[i].reasons);
            QCOMPARE(inParts.holdings[i].entries.missing, whole.holdings[i].entries.missing);
            QCOMPARE(inParts.holdings[i].entries.entered, whole.holdings[i].entries.entered);
        }
        QCOMPARE(inParts.disposals.size(), whole.disposals.size());
        for (std::size_t i = 0; i < whole.disposals.size(); ++i)
            QCOMPARE(inParts.disposals[i].reason, whole.disposals[i].reason);
    }

    // Each holding counts the entry states of its own records, whatever the order of their ids in
    // time: as written, in reverse, and two connections' records interleaved.
    void entryCountsFollowTheirRecords_data()
    {
        // Entry i - 1 is the second at which record i happens. In the last row ids 1 to 6 fall on
        // the even seconds and 7 to 12 on the odd ones, so id 7 comes first in time, then id 1,
        // then id 8.
        QTest::addColumn<QList<int>>("times");
        QTest::newRow("ids in time order") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        QTest::newRow("ids against time order") << QList<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        QTest::newRow("two connections interleaved") << QList<int>{2, 4, 6, 8, 10, 12, 1, 3, 5, 7, 9, 11};
    }

    void entryCountsFollowTheirRecords()
    {
        QFETCH(QList<int>, times);
        // Records 1 to 6 are solana, 7 to 12 bitcoin; record i happens at times[i - 1].
        QString lines;
        for (int i = 1; i <= 12; ++i)
            lines += QStringLiteral("receive %1 1 at=%2;").arg(i <= 6 ? "SOL" : "BTC").arg(times[i - 1]);
        // Ids 7 and 8 are entered, 9 is stale and the other nine are missing. Bitcoin (7 to 12)
        // should therefore count 3 missing, 2 entered and 1 stale, and solana (1 to 6) 6 missing
        // and nothing else.
        service::EntryStates states;
        for (std::int64_t id = 1; id <= 12; ++id)
            states[id] = id == 7 || id == 8 ? "entered" : id == 9 ? "stale" : "missing";
        // No documented amounts are passed, only the states: the counts come from the states
        // alone.
        const service::WalletBook book = service::computeWallet(ledgerOf(lines), {}, {}, states);
        QCOMPARE(book.holdings.size(), std::size_t(2));
        // Bitcoin is first by name although solana has the lower ids. The size check above keeps
        // both indexes in range.
        const service::WalletHolding &btc = book.holdings[0];
        const service::WalletHolding &sol = book.holdings[1];
        QCOMPARE(btc.asset, "BTC");
        QCOMPARE((std::tuple{btc.entries.missing, btc.entries.entered, btc.entries.stale}),
                 (std::tuple{3, 2, 1}));
        QCOMPARE(sol.asset, "SOL");
        QCOMPARE((std::tuple{sol.entries.missing, sol.entries.entered, sol.entries.stale}),
                 (std::tuple{6, 0, 0}));
    }

    // The ledger holds 1 BTC and the reported balance is 1.25, so the difference is reported minus
    // ledger, 0.25. The status becomes quantity_difference although the single lot has a verified
    // cost, and the display name is taken from the reported balance.
    void reportedBalancesShowTheirDifference()
    {
        const service::WalletBook book = service::computeWallet(
            ledgerOf("buy BTC 1 total=100.00"), {}, {{"BTC", "Bitcoin", *decimalOf("1.25"), 5000}});
        QCOMPARE(book.holdings.size(), std::size_t(1));
        QCOMPARE(book.holdings[0].quantityDifference()->text(), "0.25");
        QCOMPARE(book.holdings[0].costStatus, "quantity_difference");
        QCOMPARE(book.holdings[0].name, "Bitcoin");
    }

    // The service comes first, since the client needs its base URL and the sign-ins need its
    // store. Both users are members; Bob is there to show what someone else may not see.
    void init()
    {
        service_ = std::make_unique<ServiceFixture>();
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 5s, builtInTrustAnchors());
        std::tie(alice_, token_) = signedInUser(service_->store(), "alice@example.test", "Alice", "member");
        std::tie(bob_, bobToken_) = signedInUser(service_->store(), "bob@example.test", "Bob", "member");
    }

    // Destroys the client while the service it is connected to still exists.
    void cleanup()
    {
        api_.reset();
        service_.reset();
    }

    void activityPagesNewestFirst()
    {
        QString lines;
        // The totals run from 10.00 to 129.00 in time order, so an amount tells which record it
        // belongs to: the newest, with i = 119, is 129.00.
        for (int i = 0; i < 120; ++i)
            lines += QStringLiteral("buy BTC 0.001 total=%1.00;").arg(10 + i);
        addWallet(service_->store(), alice_.id, lines);
        // Offset and limit are passed as text, so a test can send any value just as it would
        // appear in the query.
        const auto page = [this](const QString &offset, const QString &limit) {
            return test::waitFor(api_->request("GET", "/connections/activity", token_, std::nullopt,
                                               QueryItems{{"offset", offset}, {"limit", limit}}));
        };
        const JsonDocument first = page("0", "50");
        // The total counts the whole ledger, not the page, which is what a client needs to know
        // how many pages there are.
        QCOMPARE(first->at("total").as_int64(), 120);
        const auto &records = first->at("records").as_array();
        QCOMPARE(records.size(), std::size_t(50));
        QCOMPARE(records[0].at("summary").at("total").at("amount").as_string(), "129.00");
        QCOMPARE(records[0].at("summary").at("amount").at("amount").as_string(), "0.001");
        QCOMPARE(records[0].at("type").as_string(), "buy");
        // From offset 100 only 20 of the 120 records are left, so the last page is short and is
        // not an error.
        QCOMPARE(page("100", "50")->at("records").as_array().size(), std::size_t(20));
        // No more than 50 a page, whatever is asked.
        QCOMPARE(page("0", "500")->at("records").as_array().size(), std::size_t(50));
        // Bob has none of Alice's records.
        QCOMPARE(
            test::waitFor(api_->request("GET", "/connections/activity", bobToken_))->at("total").as_int64(),
            0);
        // A limit that is too large is quietly lowered, but a negative offset is refused with 422.
        QCOMPARE(failureOf(api_->request("GET", "/connections/activity", token_, std::nullopt,
                                         QueryItems{{"offset", "-1"}}))
                     .status,
                 std::optional<int>(422));
    }

    // The portfolio answer's text, its large lists written in parts side by side, is the document's
    // own text byte for byte.
    void portfolioTextIsTheDocumentsText_data()
    {
        // Each round adds five records and two disposals, so the sizes are 0, 15, 11000 and 16500
        // records. leastDisposals is a lower bound that makes sure the disposal list is really as
        // long as the row needs.
        QTest::addColumn<int>("rounds");
        QTest::addColumn<int>("leastDisposals");
        QTest::newRow("no ledger") << 0 << 0;
        QTest::newRow("a few records") << 3 << 3;
        QTest::newRow("lists in several parts") << 2200 << 2200;
        QTest::newRow("a ledger read in parts") << 3300 << 6600;
    }

    void portfolioTextIsTheDocumentsText()
    {
        QFETCH(int, rounds);
        QFETCH(int, leastDisposals);
        QString lines;
        for (int i = 0; i < rounds; ++i) {
            // One round buys 1 BTC and gives away 0.5 + 0.1 + 0.1, so 0.3 is left over and no
            // round sells more than is held. The conversion id contains 100 + i, which keeps the
            // pairs of different rounds apart.
            lines += QStringLiteral(
                         "buy BTC 1 total=%1.00; sell BTC -0.5 total=%2.25; send BTC -0.1; "
                         "convert BTC -0.1 native=-%3.00 conv=c%1; convert SOL 2 native=%3.00 conv=c%1;")
                         .arg(100 + i)
                         .arg(60 + i)
                         .arg(10 + i);
        }
        // The empty row skips the call and so leaves Alice without any wallet at all, not with one
        // that has no records.
        if (rounds > 0) addWallet(service_->store(), alice_.id, lines);
        const boost::json::object document = service::portfolioJson(service_->store(), alice_.id);
        QVERIFY(document.at("disposals").as_array().size() >= std::size_t(leastDisposals));
        // Every record is read once, however the ledger is split: a sale and a conversion a round.
        QCOMPARE(document.at("metrics").at("disposal_count").as_int64(), std::int64_t(2 * rounds));
        QCOMPARE(document.at("conversions").as_array().size(), std::size_t(rounds));
        QCOMPARE(document.at("transfers_out").as_array().size(), std::size_t(rounds));
        // The purchases are 100, 101, 102 and so on, which sum to 100n + n(n - 1)/2. Three rounds
        // give 300 + 3 = 303, the same as 100 + 101 + 102. The value received in a conversion is
        // not part of this figure.
        const std::int64_t purchases = 100 * rounds + rounds * (rounds - 1) / 2;
        QCOMPARE(document.at("metrics").at("verified_purchases").at("amount").as_string(),
                 std::to_string(purchases) + ".00");
        // Both sides are made from the same stored ledger without a request in between. As text, a
        // different key order, number format or separator between the joined parts would fail.
        QCOMPARE(service::portfolioText(service_->store(), alice_.id), boost::json::serialize(document));
    }

    // The same for every kind of value the answer holds: reported balances, unknown costs, documented
    // and stale entries, issues whose texts need escaping, results withheld during a sync.
    void portfolioTextHoldsEveryKindOfValue_data()
    {
        // Empty lines stand for the demo wallet. The change column is the SET part of an UPDATE on
        // the wallet's connection, or empty to leave the connection as it is.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("change");
        QTest::newRow("the demo wallet") << ""
                                         << "";
        // Each record is there for an awkward outcome: a purchase without a total, 3 SOL sold with
        // 2 held, a lone conversion leg, a stake, 2 BTC sent with 1 held, a fee when nothing is
        // left, and a pending purchase.
        const QString odd = QStringLiteral(
            "buy BTC 1; reward SOL 2; sell SOL -3 total=10.00; convert ETH 1 conv=lone; stake ETH 1; "
            "send BTC -2; fee BTC -0.25; buy ETH 1 total=1.00 status=pending");
        QTest::newRow("odd records") << odd << "";
        QTest::newRow("results withheld") << odd << "state = 'syncing'";
    }

    void portfolioTextHoldsEveryKindOfValue()
    {
        QFETCH(QString, lines);
        QFETCH(QString, change);
        if (lines.isEmpty()) service::seedDemoJournal(service_->store(), alice_.id);
        // The demo row gets an empty WalletRecords. Its connection id is never used, because that
        // row has no change to apply.
        const WalletRecords wallet =
            lines.isEmpty() ? WalletRecords{} : addWallet(service_->store(), alice_.id, lines);
        if (!change.isEmpty())
            service_->store().transaction([&](service::Store::Locked &db) {
                // The column text is joined into the statement because a placeholder can't stand
                // for a column name; it comes from the rows above. The id is bound as usual.
                db.prepare("UPDATE exchange_connections SET " + change.toStdString() + " WHERE id = ?")
                    .bind(1, wallet.connection)
                    .run();
            });
        const boost::json::object document = service::portfolioJson(service_->store(), alice_.id);
        // The odd records must produce at least one issue, or the comparison below would not cover
        // issue texts. The demo row is exempt.
        QVERIFY(!document.at("issues").as_array().empty() || lines.isEmpty());
        QCOMPARE(service::portfolioText(service_->store(), alice_.id), boost::json::serialize(document));
    }

    // The holdings are worked out again only after the ledger changed; until then the answer's
    // ETag gets a 304.
    void portfolioIsUnchangedUntilTheLedgerChanges()
    {
        addWallet(service_->store(), alice_.id, "buy BTC 1 total=101.00");
        // Without an ETag the answer has to be a full document that carries one; the following
        // calls build on that tag.
        const PerformanceAnswer first = test::waitFor(api_->portfolioIfChanged(token_, {}));
        QVERIFY(!first.unchanged && first.document && !first.etag.isEmpty());
        const PerformanceAnswer again = test::waitFor(api_->portfolioIfChanged(token_, first.etag));
        QVERIFY(again.unchanged);
        // The unchanged answer repeats the tag, so a client can go on storing whatever tag the
        // last answer gave.
        QCOMPARE(again.etag, first.etag);

        addWallet(service_->store(), alice_.id, "buy BTC 1 total=203.00");
        // Asks with the tag from before the second purchase. The new total, 101.00 + 203.00 =
        // 304.00, shows that the figures were worked out again and not merely given a new tag.
        const PerformanceAnswer changed = test::waitFor(api_->portfolioIfChanged(token_, first.etag));
        QVERIFY(!changed.unchanged);
        QVERIFY(changed.etag != first.etag);
        QCOMPARE(changed.document->at("metrics").at("verified_purchases").at("amount").as_string(), "304.00");
    }

    // The sale takes 101.00 and half of 203.00, a basis of 202.50, so 450.00 leaves 247.50. That
    // leaves 0.5 BTC at 101.50. Sending 0.1 takes a fifth of it, 20.30, and 0.4 BTC remains at
    // 81.20. The reward has no cost, so its 2 SOL are of unknown cost and need reconciliation.
    void portfolioReportsTheLedger()
    {
        addWallet(service_->store(), alice_.id,
                  "buy BTC 1 total=101.00; buy BTC 1 total=203.00; reward SOL 2; "
                  "sell BTC -1.5 total=450.00; send BTC -0.1");
        const JsonDocument portfolio = test::waitFor(api_->request("GET", "/connections/portfolio", token_));
        const auto &object = portfolio->as_object();
        QCOMPARE(object.at("history_complete").as_bool(), true);
        QCOMPARE(object.at("syncing").as_bool(), false);
        QCOMPARE(object.at("metrics").at("realized_totals").at("amount").as_string(), "247.50");
        QCOMPARE(object.at("metrics").at("verified_purchases").at("amount").as_string(), "304.00");
        const auto &holdings = object.at("holdings").as_array();
        QCOMPARE(holdings.size(), std::size_t(2));
        const auto &btc = holdings[0].as_object();
        QCOMPARE(btc.at("asset").as_string(), "BTC");
        QCOMPARE(btc.at("ledger_quantity").as_string(), "0.4");
        QCOMPARE(btc.at("known_remaining_cost").at("amount").as_string(), "81.20");
        QCOMPARE(btc.at("lots").as_array()[0].at("cost_source").as_string(), "source_record");
        const auto &sol = holdings[1].as_object();
        QCOMPARE(sol.at("cost_status").as_string(), "needs_reconciliation");
        QCOMPARE(sol.at("unknown_cost_quantity").as_string(), "2");
        QCOMPARE(object.at("transfers_out").as_array()[0].at("basis").at("amount").as_string(), "20.30");
        QCOMPARE(object.at("reconciliations").at("applied_count").as_int64(), 0);
        // Only the sale is a disposal; the BTC sent away is listed under transfers_out and doesn't
        // enter the realized total.
        QCOMPARE(object.at("disposals").as_array().size(), std::size_t(1));
        // These lists must be present even when there is nothing in them, so a client can loop
        // over them without first testing for the key.
        for (const char *key : {"conversions", "sync_errors", "issues"})
            QVERIFY2(object.at(key).is_array(), key);
    }

    void portfolioWithholdsResults_data()
    {
        // Works like the change column above: the SET part of an UPDATE on the connection, which
        // puts it into the wanted state without running a sync.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ready");
        QTest::newRow("complete") << "" << true;
        QTest::newRow("syncing") << "state = 'syncing'" << false;
        QTest::newRow("history incomplete") << "regular_history_complete = 0" << false;
    }

    // Until the history is read whole and no sync runs, no result of any kind is shown: not the total,
    // and not the result of any sale or conversion row.
    void portfolioWithholdsResults()
    {
        QFETCH(QString, change);
        QFETCH(bool, ready);
        // Each ETH cost 1500.00. The sale of 0.5 has a basis of 750.00 and a result of 150.00; the
        // conversion of 1 has a basis of 1500.00 against 1584.00 received, a result of 84.00.
        // Together they make 234.00.
        const WalletRecords wallet =
            addWallet(service_->store(), alice_.id,
                      "buy ETH 2 total=3000.00; sell ETH -0.5 total=900.00; "
                      "convert ETH -1 native=-1600.00 conv=c1; convert SOL 10 native=1584.00 conv=c1");
        if (!change.isEmpty())
            service_->store().transaction([&](service::Store::Locked &db) {
                db.prepare("UPDATE exchange_connections SET " + change.toStdString() + " WHERE id = ?")
                    .bind(1, wallet.connection)
                    .run();
            });
        const JsonDocument portfolio = test::waitFor(api_->request("GET", "/connections/portfolio", token_));
        QStringList results;
        // Collected in the order of the expected list: the total, the disposals newest first (the
        // conversion's 84.00, then the sale's 150.00), and the conversion pair's own 84.00.
        // Serializing turns a withheld result into the text "null", and at() insists that the key
        // itself is still there.
        results << QString::fromStdString(
            boost::json::serialize(portfolio->at("metrics").at("realized_totals")));
        for (const char *rows : {"disposals", "conversions"})
            for (const auto &row : portfolio->at(rows).as_array())
                results << QString::fromStdString(boost::json::serialize(row.at("realized_pnl")));
        const QString usd = R"({"amount":"%1","currency":"USD"})";
        const QStringList expected =
            ready ? QStringList{usd.arg("234.00"), usd.arg("84.00"), usd.arg("150.00"), usd.arg("84.00")}
                  : QStringList{"null", "null", "null", "null"};
        QCOMPARE(results, expected);
        // The figures that are not results stay.
        QCOMPARE(portfolio->at("disposals").as_array()[0].at("basis").at("amount").as_string(), "1500.00");
    }

    // Reading someone else's portfolio depends on the role in the token. An owner gets it, a
    // member is refused with 403, and an owner asking for a user that doesn't exist gets 404.
    void ownerReadsAnotherUsersPortfolio()
    {
        addWallet(service_->store(), alice_.id, "buy BTC 1 total=100.00");
        const auto [owner, ownerToken] =
            signedInUser(service_->store(), "owner@example.test", "Owner", "owner");
        const QString path = "/admin/users/" + QString::fromStdString(alice_.id) + "/portfolio";
        const JsonDocument portfolio = test::waitFor(api_->request("GET", path, ownerToken));
        QCOMPARE(portfolio->at("holdings").as_array().size(), std::size_t(1));
        QCOMPARE(failureOf(api_->request("GET", path, bobToken_)).status, std::optional<int>(403));
        QCOMPARE(failureOf(api_->request("GET", "/admin/users/nobody/portfolio", ownerToken)).status,
                 std::optional<int>(404));
    }

    // Follows one entry through its life: listed as missing, previewed, saved, then withdrawn. The
    // refusals in between show what ties the steps together: a save must carry the token of a
    // preview of the same values, and the revision it names must still be the current one.
    void previewSaveWithdrawAndHistory()
    {
        // The sale leaves 0.3 of the 0.5 ETH. A cost of 900.00 for the whole receipt splits into
        // 360.00 for the 0.2 sold and 540.00 for the rest, so the sale's result is 500.00 - 360.00
        // = 140.00.
        const WalletRecords wallet =
            addWallet(service_->store(), alice_.id, "receive ETH 0.5; sell ETH -0.2 total=500.00");
        const QString id = QString::number(wallet.ids[0]);
        JsonDocument listing = test::waitFor(api_->request("GET", "/reconciliations", token_));
        QCOMPARE(listing->at("missing_count").as_int64(), 1);
        // Only the receipt asks for an entry. The sale has its own total and is not listed.
        QCOMPARE(listing->at("total").as_int64(), 1);
        const auto &item = listing->at("items").as_array()[0].as_object();
        QCOMPARE(item.at("activity_id").as_string(), id.toStdString());
        QCOMPARE(item.at("kind").as_string(), "purchase_cost");
        QCOMPARE(item.at("can_set").as_bool(), true);
        QCOMPARE(item.at("expected_revision").as_int64(), 0);
        // Copied as a value, not referenced, because listing is assigned again further down and
        // item would then refer to a document that is gone.
        const boost::json::value hash = item.at("source_hash");

        // The amount is the cost of the whole receipt, not of the part still held. Revision 0
        // means that no entry has been made for this record yet.
        boost::json::object body{
            {"action", "set"},     {"amount", "900.00"},
            {"currency", "USD"},   {"evidence", "Statement of the other exchange, March."},
            {"source_hash", hash}, {"expected_revision", 0},
            {"acknowledged", true}};
        // A preview works out the book before and after without storing anything; the empty
        // history below confirms it.
        const JsonDocument preview = test::waitFor(
            api_->request("POST", "/reconciliations/" + id + "/preview", token_, boost::json::value(body)));
        QCOMPARE(preview->at("before").at("holding").at("unknown_cost_quantity").as_string(), "0.3");
        QCOMPARE(preview->at("after").at("holding").at("known_remaining_cost").at("amount").as_string(),
                 "540.00");
        QCOMPARE(preview->at("after").at("applied_count").as_int64(), 1);
        QVERIFY(test::waitFor(api_->request("GET", "/reconciliations/history", token_))->as_array().empty());

        // Other values than previewed are refused; so is a save without the token.
        boost::json::object changed = body;
        // The token was given for 900.00, so sending it with 901.00 is a conflict, 409. Leaving
        // the token out altogether is an invalid body, 422.
        changed["amount"] = "901.00";
        changed["preview_token"] = preview->at("preview_token");
        QCOMPARE(failureOf(api_->request("POST", "/reconciliations/" + id + "/save", token_,
                                         boost::json::value(changed)))
                     .status,
                 std::optional<int>(409));
        QCOMPARE(failureOf(api_->request("POST", "/reconciliations/" + id + "/save", token_,
                                         boost::json::value(body)))
                     .status,
                 std::optional<int>(422));

        body["preview_token"] = preview->at("preview_token");
        test::waitFor(
            api_->request("POST", "/reconciliations/" + id + "/save", token_, boost::json::value(body)));
        const JsonDocument portfolio = test::waitFor(api_->request("GET", "/connections/portfolio", token_));
        const auto &holding = portfolio->at("holdings").as_array()[0];
        QCOMPARE(holding.at("known_remaining_cost").at("amount").as_string(), "540.00");
        QCOMPARE(holding.at("cost_status").as_string(), "user_documented");
        QCOMPARE(portfolio->at("disposals").as_array()[0].at("realized_pnl").at("amount").as_string(),
                 "140.00");
        QCOMPARE(portfolio->at("reconciliations").at("applied_count").as_int64(), 1);

        // The same token again: the revision moved on.
        const ApiFailure stale = failureOf(
            api_->request("POST", "/reconciliations/" + id + "/save", token_, boost::json::value(body)));
        // The body still names revision 0, but the save above moved the record to 1. The message
        // is checked as well, since the 409 for changed values has the same status.
        QCOMPARE(stale.status, std::optional<int>(409));
        // Converted with an explicit length, so the constant needs no terminating zero.
        QCOMPARE(stale.message,
                 QString::fromUtf8(service::kRevisionChanged.data(), service::kRevisionChanged.size()));

        JsonDocument history =
            test::waitFor(api_->request("GET", "/reconciliations/history", token_, std::nullopt,
                                        QueryItems{{"offset", "0"}, {"activity_id", id}}));
        QCOMPARE(history->as_array().size(), std::size_t(1));
        QCOMPARE(history->as_array()[0].at("action").as_string(), "set");
        QCOMPARE(history->as_array()[0].at("activity_id").as_string(), id.toStdString());

        // From here on item no longer refers to a living document; the new listing is read through
        // entered.
        listing = test::waitFor(api_->request("GET", "/reconciliations", token_));
        QCOMPARE(listing->at("entered_count").as_int64(), 1);
        QCOMPARE(listing->at("missing_count").as_int64(), 0);
        const auto &entered = listing->at("items").as_array()[0].as_object();
        QCOMPARE(entered.at("entry").at("active").as_bool(), true);
        // The number the next change has to send: the first save raised it from 0 to 1.
        QCOMPARE(entered.at("expected_revision").as_int64(), 1);

        // A withdrawal gives a reason but no amount or currency. The source hash is the same as
        // before, as the ledger record itself has not changed.
        boost::json::object withdraw{{"action", "withdraw"},
                                     {"evidence", "Entered against the wrong statement."},
                                     {"source_hash", hash},
                                     {"expected_revision", 1},
                                     {"acknowledged", true}};
        // A withdrawal needs a preview of its own, because the token from the first one belongs to
        // other values.
        const JsonDocument withdrawal = test::waitFor(api_->request(
            "POST", "/reconciliations/" + id + "/preview", token_, boost::json::value(withdraw)));
        withdraw["preview_token"] = withdrawal->at("preview_token");
        test::waitFor(
            api_->request("POST", "/reconciliations/" + id + "/save", token_, boost::json::value(withdraw)));
        history = test::waitFor(api_->request("GET", "/reconciliations/history", token_));
        // Withdrawing adds a second line, newest first, and leaves the original "set" in place, so
        // the history keeps both steps.
        QCOMPARE(history->as_array().size(), std::size_t(2));
        QCOMPARE(history->as_array()[0].at("action").as_string(), "withdraw");
        QCOMPARE(
            test::waitFor(api_->request("GET", "/reconciliations", token_))->at("missing_count").as_int64(),
            1);
        // Without the entry the receipt has no cost again, and the holding returns to the status
        // it had at the start.
        QCOMPARE(test::waitFor(api_->request("GET", "/connections/portfolio", token_))
                     ->at("holdings")
                     .as_array()[0]
                     .at("cost_status")
                     .as_string(),
                 "needs_reconciliation");
    }

    // Each row spoils one field of an otherwise valid body and names the message for exactly that
    // field.
    void badBodiesAreRefused_data()
    {
        // The value is the field's JSON text.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("detail");
        const QString amount =
            "The amount must be a nonnegative decimal with at most two decimal places, such as 1250.40.";
        const QString revision = R"(The field "expected_revision" must be a whole number of at least 0.)";
        QTest::newRow("negative amount") << "amount"
                                         << R"("-5")" << amount;
        QTest::newRow("amount not a number") << "amount"
                                             << R"("12 USD")" << amount;
        QTest::newRow("currency") << "currency"
                                  << R"("US")"
                                  << "The currency must be a three-letter code such as USD.";
        // One character more than the 2000 allowed, so an off-by-one in the limit would show.
        QTest::newRow("evidence too long") << "evidence"
                                           << "\"" + QString(2001, u'x') + "\""
                                           << "Keep the receipt, statement or reason within 2000 characters.";
        // Without the spaces around it the text has 9 characters, one too few; with them it has
        // 13. The length must therefore be measured after trimming.
        QTest::newRow("evidence too short")
            << "evidence"
            << R"("  too short  ")"
            << "Describe your receipt, statement or reason in at least 10 characters.";
        QTest::newRow("unknown action") << "action"
                                        << R"("delete")"
                                        << "The action must be \"set\" or \"withdraw\".";
        QTest::newRow("negative revision") << "expected_revision"
                                           << "-1" << revision;
        // JSON allows this number, but it arrives as a floating-point value, so the check has to
        // look at the kind of number and not only at its sign.
        QTest::newRow("revision a fraction") << "expected_revision"
                                             << "0.5" << revision;
        QTest::newRow("revision as text") << "expected_revision"
                                          << R"("0")" << revision;
        // One more than the largest signed 64-bit number. Boost.JSON parses it as an unsigned
        // integer, so a careless cast to a signed one would turn it negative.
        QTest::newRow("revision 2^63") << "expected_revision"
                                       << "9223372036854775808" << revision;
        // The largest unsigned 64-bit number; cast to a signed one it would become -1.
        QTest::newRow("revision 2^64-1") << "expected_revision"
                                         << "18446744073709551615" << revision;
    }

    void badBodiesAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, detail);
        const WalletRecords wallet = addWallet(service_->store(), alice_.id, "reward SOL 1");
        // Valid apart from the field replaced below. The currency is in lower case here, and no
        // row expects that to be the complaint.
        boost::json::object body{{"action", "set"},
                                 {"amount", "5.00"},
                                 {"currency", "usd"},
                                 {"evidence", "Monthly staking statement."},
                                 {"source_hash", "hash-tx-1"},
                                 {"expected_revision", 0},
                                 {"acknowledged", true}};
        body[key.toStdString()] = boost::json::parse(value.toStdString());
        for (const char *verb : {"preview", "save"}) {
            // Sent so that a save isn't refused merely for having no token. The invented token
            // itself must not be the complaint either: the field's own message is expected from
            // both routes.
            body["preview_token"] = "x";
            const ApiFailure failure = failureOf(
                api_->request("POST", "/reconciliations/" + QString::number(wallet.ids[0]) + "/" + verb,
                              token_, boost::json::value(body)));
            QCOMPARE(failure.status, std::optional<int>(422));
            QCOMPARE(failure.message, detail);
        }
    }

    void anotherUsersActivityIsNotFound()
    {
        const WalletRecords wallet = addWallet(service_->store(), alice_.id, "reward SOL 1");
        const QString id = QString::number(wallet.ids[0]);
        // The body passes the field checks, so the 404 can only come from the record belonging to
        // Alice. Bob learns no more than he would about an id that doesn't exist.
        const boost::json::object body{{"action", "set"},
                                       {"amount", "5.00"},
                                       {"currency", "USD"},
                                       {"evidence", "Monthly staking statement."},
                                       {"source_hash", "hash-tx-1"},
                                       {"expected_revision", 0},
                                       {"acknowledged", true},
                                       {"preview_token", "x"}};
        for (const char *verb : {"preview", "save"})
            QCOMPARE(failureOf(api_->request("POST", "/reconciliations/" + id + "/" + verb, bobToken_,
                                             boost::json::value(body)))
                         .status,
                     std::optional<int>(404));
        // Filtering the history by someone else's record is a 404 rather than an empty list, while
        // the plain listing below simply shows Bob his own zero items.
        QCOMPARE(failureOf(api_->request("GET", "/reconciliations/history", bobToken_, std::nullopt,
                                         QueryItems{{"offset", "0"}, {"activity_id", id}}))
                     .status,
                 std::optional<int>(404));
        QCOMPARE(test::waitFor(api_->request("GET", "/reconciliations", bobToken_))->at("total").as_int64(),
                 0);
    }

    // Checks that the demo data has something to show for each part of the wallet pages. Some
    // bounds are loose so that the demo can grow; the numbers of entries and history lines are
    // exact, and a change to the seeded entries has to be carried over here.
    void demoWalletCoversEveryCase()
    {
        service::seedDemoJournal(service_->store(), alice_.id);
        const JsonDocument activity = test::waitFor(api_->request("GET", "/connections/activity", token_));
        QVERIFY(activity->at("total").as_int64() > 200);
        const JsonDocument portfolio = test::waitFor(api_->request("GET", "/connections/portfolio", token_));
        QVERIFY(!portfolio->at("conversions").as_array().empty());
        QVERIFY(!portfolio->at("transfers_out").as_array().empty());
        QVERIFY(portfolio->at("disposals").as_array().size() >= 5);
        // The stale entry is counted on its own and is not among the applied ones. The
        // reconciliation listing below must give the same two numbers.
        QCOMPARE(portfolio->at("reconciliations").at("applied_count").as_int64(), 1);
        QCOMPARE(portfolio->at("reconciliations").at("stale_count").as_int64(), 1);
        const JsonDocument listing = test::waitFor(api_->request("GET", "/reconciliations", token_));
        QVERIFY(listing->at("missing_count").as_int64() > 0);
        QCOMPARE(listing->at("stale_count").as_int64(), 1);
        QCOMPARE(listing->at("entered_count").as_int64(), 1);
        QCOMPARE(test::waitFor(api_->request("GET", "/reconciliations/history", token_))->as_array().size(),
                 std::size_t(4));
        // Looks through the lots of each holding for one whose cost comes from a user entry, so
        // the applied entry must also be visible on a lot that is still open.
        bool documented = false;
        for (const auto &holding : portfolio->at("holdings").as_array())
            for (const auto &lot : holding.at("lots").as_array())
                documented = documented || lot.at("cost_source").as_string() == "user_entry";
        QVERIFY(documented);
    }

private:
    // The client is declared after the service and is therefore destroyed before it, should
    // cleanup not have run.
    std::unique_ptr<ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    service::User alice_;
    QString token_;
    service::User bob_;
    QString bobToken_;
};

// Supplies a main with a QCoreApplication only, as nothing in these tests needs a window system.
// The .moc include must follow, because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServiceWallet)
#include "test_service_wallet.moc"

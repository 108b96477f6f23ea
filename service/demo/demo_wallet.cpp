// The demo user's wallet history: deterministic for a given now, every amount an exact decimal text.
#include "accounts/auth.h"
#include "common/clock.h"
#include "journal/journal_store.h"
#include "wallet/wallet_store.h"

#include <boost/json/serialize.hpp>

#include <cmath>
#include <map>

namespace ambrel::service {

namespace {

using namespace std::chrono;

// Length of the history in days and the divisor in priceOn(). Day 0 lies 730 days before now's
// date, so day 729, the highest a record uses, is the day before now.
constexpr int kDays = 730;

// The parse result is dereferenced unchecked, so pass only literals that are valid decimals.
WalletDecimal decimal(const char *text)
{
    return *WalletDecimal::parse(text);
}

// A made-up price path per asset over the two years, in dollars.
WalletDecimal priceOn(const std::string &asset, int day)
{
    // t climbs from 0 towards 1 across the history, giving each asset a steady rise with a sine
    // wave on top. For BTC on day 365, t is 0.5, so 30000 + 12500 plus a wave of about 79 gives
    // roughly 42,579.
    const double t = static_cast<double>(day) / kDays;
    if (asset == "BTC") return WalletDecimal::printed(30000 + 25000 * t + 4000 * std::sin(day / 29.0), 2);
    if (asset == "ETH") return WalletDecimal::printed(1800 + 1400 * t + 300 * std::sin(day / 19.0 + 1), 2);
    if (asset == "SOL") return WalletDecimal::printed(60 + 90 * t + 15 * std::sin(day / 13.0 + 2), 2);
    // DOGE and any unlisted asset end up here. Four decimals are kept because the price is a few
    // cents.
    return WalletDecimal::printed(0.07 + 0.05 * t + 0.01 * std::sin(day / 11.0), 4);
}

// add() and balances() look names up with at(), which throws for a missing key, so a new asset
// needs an entry here as well as a price.
const std::map<std::string, std::string> kNames{
    {"BTC", "Bitcoin"}, {"ETH", "Ethereum"}, {"SOL", "Solana"}, {"DOGE", "Dogecoin"}};

// Filled by position throughout, so field order matters: the four optional money fields share one
// type, and swapping two of them would still compile.
struct Record {
    int day = 0;
    int minute = 0;
    std::string type;
    std::string asset;
    // Signed: positive when the asset comes in, negative when it leaves, so that add() can simply
    // sum it.
    WalletDecimal amount;
    // Carries the same sign as amount, while subtotal, total and fee are positive even on a sale.
    std::optional<WalletDecimal> native{};
    std::optional<WalletDecimal> subtotal{};
    std::optional<WalletDecimal> total{};
    std::optional<WalletDecimal> fee{};
    std::string status = "completed";
    // Empty means the record belongs to no conversion and is stored as NULL.
    std::string conversionId{};
};

// An absent value stays absent and becomes NULL in the table, which keeps an unknown figure
// distinct from 0.00.
std::optional<std::string> textOf(const std::optional<WalletDecimal> &value)
{
    if (!value) return std::nullopt;
    return value->text(2);
}

// Writes the records for one connection while keeping a running count and the holdings per asset.
// Entries need the id that add() returned, and balances() must come last because it writes out
// both running totals. The database and user id are held by reference and must outlive the object.
class Seeder {
public:
    // Rounding now down to midnight makes record times depend only on its date, not on the hour of
    // seeding.
    Seeder(Store::Locked &db, const std::string &userId, std::int64_t connectionId, Clock::time_point now)
        : db_(db), userId_(userId), connectionId_(connectionId), start_(floor<days>(now) - days(kDays)),
          now_(now)
    {
    }

    // Stores the record and answers its id.
    std::int64_t add(const Record &record)
    {
        // Records start at 14:00 on their day: day 31 with minute 28 becomes 14:28.
        const Clock::time_point at = start_ + days(record.day) + hours(14) + minutes(record.minute);
        const std::string externalId = "cb-" + std::to_string(100000 + ++count_);
        // The hash covers these fields plus the native amount and total when present. Subtotal,
        // fee and conversion id are left out, so changing only those keeps the hash the same.
        boost::json::object source{{"id", externalId},         {"type", record.type},
                                   {"status", record.status},  {"amount", record.amount.text()},
                                   {"currency", record.asset}, {"created_at", isoTime(at)}};
        if (record.native) source["native_amount"] = record.native->text(2);
        if (record.total) source["total"] = record.total->text(2);
        const std::string hash = tokenHash(boost::json::serialize(source));
        auto insert = db_.prepare(
            "INSERT INTO wallet_activity (user_id, connection_id, external_id, occurred_at, type, status, "
            "asset, "
            "asset_name, amount, native_amount, subtotal, total, fee, conversion_id, source_hash) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // These nine values fill parameters 1 to 9; the nullable columns and the hash follow by
        // number.
        insert.bindAll(userId_, connectionId_, externalId, epochMilliseconds(at), record.type, record.status,
                       record.asset, kNames.at(record.asset), record.amount.text());
        // The order must match columns 10 to 13 of the insert: native_amount, subtotal, total,
        // fee.
        const std::optional<std::string> money[] = {textOf(record.native), textOf(record.subtotal),
                                                    textOf(record.total), textOf(record.fee)};
        for (int i = 0; i < 4; ++i) {
            if (money[i])
                insert.bind(10 + i, *money[i]);
            else
                insert.bind(10 + i, nullptr);
        }
        if (record.conversionId.empty())
            insert.bind(14, nullptr);
        else
            insert.bind(14, record.conversionId);
        insert.bind(15, hash);
        insert.run();
        // Failed and pending records are stored but leave the holdings alone. Amounts are signed,
        // so sales and sends reduce the sum.
        if (record.status == "completed") held_[record.asset] += record.amount;
        return db_.lastInsertId();
    }

    // Starts from the dollars spent and derives the quantity to eight decimals. The 1.49% fee is
    // added on top: 100.00 spent has a fee of 1.49 and a total of 101.49.
    std::int64_t buy(int day, int minute, const std::string &asset, const WalletDecimal &subtotal)
    {
        const WalletDecimal price = priceOn(asset, day);
        const WalletDecimal quantity = WalletDecimal::share(subtotal, WalletDecimal::whole(1), price, 8);
        const WalletDecimal fee =
            WalletDecimal::share(subtotal, decimal("1.49"), WalletDecimal::whole(100), 2);
        return add({day, minute, "buy", asset, quantity, subtotal, subtotal, subtotal + fee, fee});
    }

    // Starts from the quantity instead, so a later sale of the same quantity cancels it exactly.
    // 1500 DOGE on day 60 at 0.0667 is 100.05, plus a fee of 1.49, for a total of 101.54.
    std::int64_t buyQuantity(int day, const std::string &asset, const WalletDecimal &quantity)
    {
        const WalletDecimal subtotal =
            WalletDecimal::share(quantity, priceOn(asset, day), WalletDecimal::whole(1), 2);
        const WalletDecimal fee =
            WalletDecimal::share(subtotal, decimal("1.49"), WalletDecimal::whole(100), 2);
        return add({day, 5, "buy", asset, quantity, subtotal, subtotal, subtotal + fee, fee});
    }

    // The 0.6% fee comes off the proceeds: a subtotal of 500.00 has a fee of 3.00 and a total of
    // 497.00. Without withTotal, the subtotal, total and fee all stay NULL and only the native
    // value is kept.
    std::int64_t sell(int day, const std::string &asset, const WalletDecimal &quantity, bool withTotal = true)
    {
        const WalletDecimal subtotal =
            WalletDecimal::share(quantity, priceOn(asset, day), WalletDecimal::whole(1), 2);
        const WalletDecimal fee =
            WalletDecimal::share(subtotal, decimal("0.6"), WalletDecimal::whole(100), 2);
        if (!withTotal) return add({day, 20, "sell", asset, -quantity, -subtotal});
        return add({day, 20, "sell", asset, -quantity, -subtotal, subtotal, subtotal - fee, fee});
    }

    // Records just the market value of the day; subtotal, total and fee stay empty, so the record
    // itself states no cost.
    std::int64_t credit(int day, const std::string &type, const std::string &asset,
                        const WalletDecimal &quantity)
    {
        const WalletDecimal value =
            WalletDecimal::share(quantity, priceOn(asset, day), WalletDecimal::whole(1), 2);
        return add({day, 40, type, asset, quantity, value});
    }

    // Writes two records, one leaving and one arriving. The 1% fee sits on the outgoing one only,
    // and the rest buys the new asset: a value of 1000.00 has a fee of 10.00, and 990.00 is spent.
    void convert(int day, const std::string &from, const WalletDecimal &quantity, const std::string &to)
    {
        const WalletDecimal value =
            WalletDecimal::share(quantity, priceOn(from, day), WalletDecimal::whole(1), 2);
        const WalletDecimal fee =
            WalletDecimal::share(value, WalletDecimal::whole(1), WalletDecimal::whole(100), 2);
        const WalletDecimal received = value - fee;
        const WalletDecimal toQuantity =
            WalletDecimal::share(received, WalletDecimal::whole(1), priceOn(to, day), 8);
        // The shared id ties both records together. It is built from the day alone, so a second
        // conversion on the same day would get the same id.
        const std::string id = "conv-demo-" + std::to_string(day);
        add({day, 10, "convert", from, -quantity, -value, value, value, fee, "completed", id});
        add({day, 10, "convert", to, toQuantity, received, received, received, std::nullopt, "completed",
             id});
    }

    // Entries are recorded at 09:00 but activity happens from 14:00, so day must be later than the
    // activity's own day.
    void entry(std::int64_t activityId, int revision, const char *action, std::optional<std::string> amount,
               const std::string &evidence, const std::string &sourceHash, int day)
    {
        auto insert =
            db_.prepare("INSERT INTO reconciliation_entries (user_id, activity_id, revision, action, "
                        "amount, currency, evidence, source_hash, recorded_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bindAll(userId_, activityId, revision, action);
        // Amount and currency are set together or are both NULL, as in a withdrawal.
        if (amount) {
            insert.bind(5, *amount);
            insert.bind(6, std::string_view(kWalletCurrency));
        } else {
            insert.bind(5, nullptr);
            insert.bind(6, nullptr);
        }
        insert.bind(7, evidence);
        insert.bind(8, sourceHash);
        insert.bind(9, epochMilliseconds(start_ + days(day) + hours(9)));
        insert.run();
    }

    // Reads back the hash add() stored, so that an entry can match its record. The id must exist,
    // since the step's result is not checked.
    std::string hashOf(std::int64_t activityId)
    {
        auto row = db_.prepare("SELECT source_hash FROM wallet_activity WHERE id = ?");
        row.bind(1, activityId);
        row.step();
        return row.text(0);
    }

    // The balances the exchange reported at the last sync: the ledger's, except a reward it credited
    // after the history was last read.
    void balances()
    {
        // An asset sold down to nothing keeps its map entry, so DOGE still gets a row with a zero
        // quantity.
        for (auto &[asset, quantity] : held_) {
            const WalletDecimal reported = asset == "SOL" ? quantity + decimal("0.0132") : quantity;
            db_.prepare("INSERT INTO wallet_balances (connection_id, asset, name, quantity, observed_at) "
                        "VALUES (?, ?, ?, ?, ?)")
                .bindAll(connectionId_, asset, kNames.at(asset), reported.text(),
                         epochMilliseconds(now_ - hours(2)))
                .run();
        }
        // Counts every record added, including the failed and pending ones: 259 for the history
        // below.
        db_.prepare("UPDATE exchange_connections SET regular_activity_count = ? WHERE id = ?")
            .bindAll(count_, connectionId_)
            .run();
    }

private:
    Store::Locked &db_;
    const std::string &userId_;
    std::int64_t connectionId_;
    Clock::time_point start_;
    Clock::time_point now_;
    int count_ = 0;
    std::map<std::string, WalletDecimal> held_;
};

} // namespace

// The connection row must already exist, because balances() updates it and does not create it.
// Records are added by kind rather than by date, so neither row ids nor external ids follow time.
void seedDemoWallet(Store::Locked &db, const std::string &userId, std::int64_t connectionId,
                    Clock::time_point now)
{
    Seeder seed(db, userId, connectionId, now);
    // Recurring buys: bitcoin and ether every week, solana every month of the first year.
    for (int week = 0; week < 104; ++week) {
        // Amounts cycle through 50, 75, 100 and 125 dollars, and ether alternates between 40 and
        // 60. The last week falls on days 724 and 726, still inside the history.
        seed.buy(3 + 7 * week, week % 5 * 7, "BTC", WalletDecimal::whole(50 + week % 4 * 25));
        seed.buy(5 + 7 * week, week % 3 * 11, "ETH", WalletDecimal::whole(40 + week % 2 * 20));
    }
    for (int month = 0; month < 12; ++month)
        seed.buy(10 + 30 * month, 15, "SOL", WalletDecimal::whole(40));
    // Staking rewards every month: their cost is unknown until the user documents it.
    std::vector<std::int64_t> rewards;
    // The reward grows by 0.0004 a month, from 0.0125 to 0.0217. Ids are kept in month order for
    // the entries below.
    for (int month = 0; month < 24; ++month)
        rewards.push_back(seed.credit(20 + 30 * month, "reward", "SOL",
                                      decimal("0.0125") + WalletDecimal::share(decimal("0.0004"),
                                                                               WalletDecimal::whole(month),
                                                                               WalletDecimal::whole(1), 4)));
    // A coin bought and sold whole: a closed holding.
    seed.buyQuantity(60, "DOGE", WalletDecimal::whole(1500));
    seed.sell(250, "DOGE", WalletDecimal::whole(1500));
    // Partial sales of bitcoin, one of them without its proceeds in the record.
    seed.sell(120, "BTC", decimal("0.004"));
    seed.sell(300, "BTC", decimal("0.01"));
    seed.sell(480, "BTC", decimal("0.012"));
    seed.sell(560, "BTC", decimal("0.005"), false);
    seed.sell(650, "BTC", decimal("0.008"));
    // Ether from the user's own wallet elsewhere, then a conversion of some of it.
    const std::int64_t received = seed.credit(200, "receive", "ETH", decimal("0.75"));
    seed.convert(400, "ETH", decimal("0.5"), "SOL");
    // Bitcoin sent to a hardware wallet, with its network fee paid in bitcoin.
    seed.add({520, 0, "send", "BTC", decimal("-0.02"), WalletDecimal::printed(-0.02 * 48000, 2)});
    // Both values use a fixed price of 48000 instead of priceOn(): 960.00 for the send and 2.40
    // for the fee.
    seed.add({520, 1, "fee", "BTC", decimal("-0.00005"), WalletDecimal::printed(-0.00005 * 48000, 2)});
    // A buy whose record came without its total.
    seed.add({610, 30, "buy", "ETH", decimal("0.1"), decimal("265.10")});
    // Records that never completed stay out of the ledger.
    seed.add({700, 0, "buy", "BTC", decimal("0.01"), decimal("520.00"), decimal("520.00"), decimal("527.75"),
              decimal("7.75"), "failed"});
    // The empty optionals are spelled out because status can only be reached by position.
    seed.add({kDays - 1, 0, "sell", "ETH", decimal("-0.2"), decimal("-610.00"), std::nullopt, std::nullopt,
              std::nullopt, "pending"});

    // The documented cost of the received ether, a stale entry whose record has changed since, and an
    // entry made and withdrawn again.
    seed.entry(received, 1, "set", "1425.00",
               "Bought on another exchange on the statement of March; 0.75 ETH for 1,425.00 USD with fees.",
               seed.hashOf(received), 205);
    // The index is the month: rewards[3] fell on day 110 and rewards[5] on day 170, both before
    // their entries.
    seed.entry(rewards[3], 1, "set", "5.10", "Staking reward valued at the day's closing price.",
               "0000000000000000000000000000000000000000000000000000000000000000", 120);
    seed.entry(rewards[5], 1, "set", "9.99", "Reward value from the monthly staking statement.",
               seed.hashOf(rewards[5]), 200);
    // A withdrawal is a new row with the next revision; the first entry stays in place.
    seed.entry(rewards[5], 2, "withdraw", std::nullopt,
               "Entered for the wrong month; the statement is for June.", seed.hashOf(rewards[5]), 201);
    seed.balances();
}

} // namespace ambrel::service

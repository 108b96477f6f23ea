/*
 * Fills a user's wallet with a repeatable, made-up activity history until it holds a wanted number
 * of records. Each step number picks an asset, a price and a kind of record, and every record goes
 * through one insert that also keeps a running holding per asset. Sales, conversions and outgoing
 * transfers are sized from that holding, so steps must run in order. Once the last step is done,
 * the holdings are added to the stored balances, all within the same transaction.
 */
#include "support/grow_wallet.h"

#include "store/statement.h"
#include "store/store.h"
#include "wallet/wallet_decimal.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

namespace ambrel::service {

namespace {

// The parse result is dereferenced unchecked, so pass only literals that are known to be valid
// decimals.
WalletDecimal decimal(const char *text)
{
    return *WalletDecimal::parse(text);
}

struct Asset {
    const char *code;
    const char *name;
    double base;
    double swing;
};

// Steps pick assets by index, so reordering this list changes the generated history. Each swing is
// smaller than its base, which keeps prices above zero and usable as divisors.
constexpr std::array<Asset, 5> kAssets{{{"BTC", "Bitcoin", 30000, 12000},
                                        {"ETH", "Ethereum", 1800, 700},
                                        {"SOL", "Solana", 60, 40},
                                        {"ADA", "Cardano", 0.4, 0.2},
                                        {"DOGE", "Dogecoin", 0.08, 0.04}}};

// A made-up price of the asset at record `n`, in dollars.
WalletDecimal priceOf(const Asset &asset, int n)
{
    // The sine keeps the price within base plus or minus swing, so BTC moves between 18000 and
    // 42000. Adding the base as a phase stops the assets from rising and falling together.
    return WalletDecimal::printed(asset.base + asset.swing * std::sin(n / 900.0 + asset.base), 4);
}

// Filled by position, so the field order matters to the callers. Amounts left unset, and an empty
// conversionId, are stored as NULL.
struct Record {
    const char *type = "buy";
    const Asset *asset = nullptr;
    WalletDecimal amount;
    std::optional<WalletDecimal> native{};
    std::optional<WalletDecimal> subtotal{};
    std::optional<WalletDecimal> total{};
    std::optional<WalletDecimal> fee{};
    const char *status = "completed";
    std::string conversionId{};
};

class Grower {
public:
    // Picks the user's newest connection and continues from the existing activity, both in record
    // count and in time. The user id is kept by reference and must outlive this object.
    Grower(Store::Locked &db, const std::string &userId) : db_(db), userId_(userId)
    {
        auto connection = db.prepare("SELECT max(id) FROM exchange_connections WHERE user_id = ?");
        connection.bind(1, userId);
        // An aggregate query returns a row even when nothing matches, so a NULL maximum is what
        // shows that there is no connection.
        if (!connection.step() || connection.isNull(0))
            throw std::runtime_error("the user has no connection");
        connection_ = connection.int64(0);
        auto last = db.prepare("SELECT count(*), COALESCE(max(occurred_at), 0) FROM wallet_activity "
                               "WHERE user_id = ?");
        last.bind(1, userId);
        last.step();
        records_ = last.int64(0);
        at_ = last.int64(1);
    }

    std::int64_t records() const { return records_; }

    // Record `n` of the pattern: twenty records a round, the asset turning with each round.
    void next(int n)
    {
        // The n % 3 term varies the asset within a round too: n = 47 gives 2 + 2 = 4, DOGE.
        const Asset &asset = kAssets[static_cast<std::size_t>(n / 20 + n % 3) % kAssets.size()];
        const WalletDecimal price = priceOf(asset, n);
        // This reference stays valid while convert adds another asset, because inserting into a
        // std::map does not move existing entries.
        WalletDecimal &held = held_[asset.code];
        at_ += 45 * 60 * 1000;
        switch (n % 20) {
        // With nothing held there is nothing to sell, so the step falls through to a completed buy
        // at the end. The cases below that need a holding do the same, so each step adds at least
        // one record.
        case 8:
        case 9:
        case 10:
            if (held.sign() > 0) return sell(n, asset, price, held);
            break;
        case 11: {
            // The target can equal the source: n = 31 picks index 2 for both, and the step becomes
            // a buy.
            const Asset &to = kAssets[static_cast<std::size_t>(n / 20 + 1) % kAssets.size()];
            if (held.sign() > 0 && &to != &asset) return convert(n, asset, to, held);
            break;
        }
        case 12:
        case 13:
        case 14: {
            const WalletDecimal quantity =
                WalletDecimal::share(WalletDecimal::whole(3), WalletDecimal::whole(1), price, 8);
            const std::int64_t id = add({"reward", &asset, quantity,
                                         WalletDecimal::share(quantity, price, WalletDecimal::whole(1), 2)});
            // One reward in thirty has its value documented from a staking statement.
            if (n % 200 == 12) entry(id);
            return;
        }
        case 15:
            if (held.sign() > 0)
                return outOf(
                    "send", asset, price,
                    WalletDecimal::share(held, WalletDecimal::whole(1), WalletDecimal::whole(20), 8));
            break;
        case 16:
            if (held.sign() > 0)
                return outOf(
                    "fee", asset, price,
                    WalletDecimal::share(held, WalletDecimal::whole(1), WalletDecimal::whole(5000), 8));
            break;
        case 17: {
            const WalletDecimal quantity =
                WalletDecimal::share(WalletDecimal::whole(150), WalletDecimal::whole(1), price, 8);
            add({"receive", &asset, quantity,
                 WalletDecimal::share(quantity, price, WalletDecimal::whole(1), 2)});
            return;
        }
        case 18:
            // These buys are stored with all their money fields, but add() leaves them out of the
            // holdings because they are not completed.
            return buy(n, asset, price, n % 40 == 18 ? "failed" : "pending");
        default:
            break;
        }
        buy(n, asset, price, "completed");
    }

    void balances()
    {
        for (const auto &[code, quantity] : held_) {
            const Asset *asset = nullptr;
            for (const Asset &known : kAssets)
                if (std::string(known.code) == code) asset = &known;
            // held_ starts empty and covers only the records added here, so it is added on top of
            // any stored balance. Call this once, after the last step.
            WalletDecimal reported = quantity;
            auto row =
                db_.prepare("SELECT quantity FROM wallet_balances WHERE connection_id = ? AND asset = ?");
            row.bindAll(connection_, code);
            if (row.step()) reported += *WalletDecimal::parse(row.textView(0));
            db_.prepare("INSERT OR REPLACE INTO wallet_balances (connection_id, asset, name, quantity, "
                        "observed_at) VALUES (?, ?, ?, ?, ?)")
                .bindAll(connection_, code, asset->name, reported.text(), at_)
                .run();
        }
        db_.prepare("UPDATE exchange_connections SET regular_activity_count = ? WHERE id = ?")
            .bindAll(records_, connection_)
            .run();
    }

private:
    void buy(int n, const Asset &asset, const WalletDecimal &price, const char *status)
    {
        // The remainder is taken after the multiplication, giving whole amounts from 20 to 499: n
        // = 20 gives 740 % 480 = 260, so 280. The 1.49 percent fee is then 4.17 and the total
        // 284.17.
        const WalletDecimal subtotal = WalletDecimal::whole(20 + n * 37 % 480);
        const WalletDecimal quantity = WalletDecimal::share(subtotal, WalletDecimal::whole(1), price, 8);
        const WalletDecimal fee =
            WalletDecimal::share(subtotal, decimal("1.49"), WalletDecimal::whole(100), 2);
        Record record{"buy", &asset, quantity, subtotal, subtotal, subtotal + fee, fee, status};
        // One buy in fifty came without its total.
        if (n % 1000 < 20) record.total.reset();
        add(record);
    }

    void sell(int n, const Asset &asset, const WalletDecimal &price, const WalletDecimal &held)
    {
        const WalletDecimal quantity =
            WalletDecimal::share(held, WalletDecimal::whole(1), WalletDecimal::whole(6), 8);
        // Amount and native value are stored negative for a sale, while subtotal, total and fee
        // stay positive. The fee is taken off the total here, whereas a buy adds it.
        const WalletDecimal subtotal = WalletDecimal::share(quantity, price, WalletDecimal::whole(1), 2);
        const WalletDecimal fee =
            WalletDecimal::share(subtotal, decimal("0.6"), WalletDecimal::whole(100), 2);
        Record record{"sell", &asset, -quantity, -subtotal, subtotal, subtotal - fee, fee};
        // One sale in forty came without its proceeds.
        if (n % 800 == 9) record.total.reset();
        add(record);
    }

    void convert(int n, const Asset &from, const Asset &to, const WalletDecimal &held)
    {
        const WalletDecimal quantity =
            WalletDecimal::share(held, WalletDecimal::whole(1), WalletDecimal::whole(8), 8);
        const WalletDecimal value =
            WalletDecimal::share(quantity, priceOf(from, n), WalletDecimal::whole(1), 2);
        const WalletDecimal fee =
            WalletDecimal::share(value, WalletDecimal::whole(1), WalletDecimal::whole(100), 2);
        // The fee comes out of the value before the target is bought: 200.00 converted at 1
        // percent leaves 198.00 to spend.
        const WalletDecimal received = value - fee;
        const WalletDecimal toQuantity =
            WalletDecimal::share(received, WalletDecimal::whole(1), priceOf(to, n), 8);
        const std::string id = "conv-bench-" + std::to_string(n);
        // Both halves share one conversion id and one time. Only the outgoing half carries the
        // fee, so it is not counted twice.
        add({"convert", &from, -quantity, -value, value, value, fee, "completed", id});
        add({"convert", &to, toQuantity, received, received, received, std::nullopt, "completed", id});
    }

    // Callers pass a positive quantity; the sign is turned here for both the amount and its value.
    void outOf(const char *type, const Asset &asset, const WalletDecimal &price,
               const WalletDecimal &quantity)
    {
        add({type, &asset, -quantity, -WalletDecimal::share(quantity, price, WalletDecimal::whole(1), 2)});
    }

    // Writes one record, updates the holding and returns the new row's id, which entry() needs.
    std::int64_t add(const Record &record)
    {
        const std::string externalId = "bench-" + std::to_string(++records_);
        // The statement is reused for each record, so it must be reset before new values are
        // bound.
        insert_.reset();
        insert_.bindAll(userId_, connection_, externalId, at_, std::string_view(record.type),
                        std::string_view(record.status), std::string_view(record.asset->code),
                        std::string_view(record.asset->name), record.amount.text());
        const std::optional<WalletDecimal> *money[] = {&record.native, &record.subtotal, &record.total,
                                                       &record.fee};
        for (int i = 0; i < 4; ++i) {
            // bindAll filled parameters 1 to 9, and the four money fields take 10 to 13. NULL is
            // bound explicitly so that the previous record's value cannot remain.
            if (*money[i])
                insert_.bind(10 + i, (*money[i])->text(2));
            else
                insert_.bind(10 + i, nullptr);
        }
        if (record.conversionId.empty())
            insert_.bind(14, nullptr);
        else
            insert_.bind(14, record.conversionId);
        // Room for 64 hex digits and the terminator. The value depends only on the record number
        // and differs for each one.
        char hash[65];
        std::snprintf(hash, sizeof hash, "%064llx",
                      static_cast<unsigned long long>(records_) * 2654435761ULL);
        insert_.bind(15, std::string_view(hash));
        insert_.run();
        if (std::string_view(record.status) == "completed") held_[record.asset->code] += record.amount;
        return db_.lastInsertId();
    }

    void entry(std::int64_t activityId)
    {
        // The entry carries the same hash as its activity row, so that row must already be
        // inserted.
        auto hash = db_.prepare("SELECT source_hash FROM wallet_activity WHERE id = ?");
        hash.bind(1, activityId);
        hash.step();
        db_.prepare("INSERT INTO reconciliation_entries (user_id, activity_id, revision, action, amount, "
                    "currency, evidence, source_hash, recorded_at) VALUES (?, ?, 1, 'set', '2.95', 'USD', "
                    "'Reward valued from the monthly staking statement.', ?, ?)")
            .bindAll(userId_, activityId, hash.text(0), at_)
            .run();
    }

    Store::Locked &db_;
    const std::string &userId_;
    std::int64_t connection_ = 0;
    std::int64_t records_ = 0;
    std::int64_t at_ = 0;
    std::map<std::string, WalletDecimal> held_;
    // Initialised from db_, which therefore has to be declared before it.
    Statement insert_ = db_.prepare(
        "INSERT INTO wallet_activity (user_id, connection_id, external_id, occurred_at, type, status, asset, "
        "asset_name, amount, native_amount, subtotal, total, fee, conversion_id, source_hash) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
};

} // namespace

void growWallet(Store &store, const std::string &userId, int count)
{
    store.transaction([&](Store::Locked &db) {
        Grower grower(db, userId);
        // Existing records count towards the target. A conversion adds two records, so the final
        // number can pass count by one.
        for (int n = 0; grower.records() < count; ++n)
            grower.next(n);
        grower.balances();
    });
}

} // namespace ambrel::service

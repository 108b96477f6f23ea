#pragma once

#include "wallet/wallet_decimal.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::service {

// The wallet's valuation currency: native amounts, costs and proceeds are all in it.
inline constexpr const char *kWalletCurrency = "USD";

// One activity record of an exchange's regular history, as the ledger reads it. `amount` is the signed
// quantity of `asset` (credits positive); `nativeAmount` its signed reported valuation. `subtotal`,
// `total` and `fee` are unsigned money: a buy's total is what was paid with the fee, a sell's total what
// was received after it.
struct WalletActivity {
    std::int64_t id = 0;
    std::int64_t occurredAt = 0; // milliseconds since the epoch
    std::string type;            // buy, sell, convert, send, receive, reward, fee
    std::string status;          // only "completed" enters the ledger
    std::string asset;
    std::string assetName;
    WalletDecimal amount;
    std::optional<WalletDecimal> nativeAmount;
    std::optional<WalletDecimal> subtotal;
    std::optional<WalletDecimal> total;
    std::optional<WalletDecimal> fee;
    std::string conversionId;
    std::string transactionId;
    std::string sourceHash;
};

// The value a record lacks and a documented entry may give: a purchase cost (buys without a total,
// receives, rewards) or net proceeds (sells without a total). None when the source gives it, or when
// the record is no such kind or not completed.
std::optional<std::string> missingValueKind(const WalletActivity &activity);

struct ReportedBalance {
    std::string asset;
    std::string name;
    WalletDecimal quantity;
    std::int64_t observedAt = 0;
};

struct WalletLot {
    std::int64_t activityId = 0;
    WalletDecimal quantity;
    std::int64_t acquiredAt = 0;
    std::optional<WalletDecimal> cost; // none: unknown
    std::string costSource;            // source_record, conversion_value, user_entry, unknown
    std::string reason;
};

// Documented-entry counts of one asset, or of the whole wallet.
struct EntryCounts {
    int missing = 0;
    int entered = 0;
    int stale = 0;
};

struct WalletHolding {
    std::string asset;
    std::string name;
    std::optional<WalletDecimal> reportedQuantity;
    std::optional<std::int64_t> observedAt;
    WalletDecimal ledgerQuantity;
    WalletDecimal knownRemainingCost;
    WalletDecimal unknownCostQuantity;
    std::string costStatus; // needs_reconciliation, quantity_difference, user_documented, verified, closed
    std::vector<std::string> reasons;
    EntryCounts entries;
    std::vector<WalletLot> lots;

    std::optional<WalletDecimal> quantityDifference() const;
};

struct WalletDisposal {
    std::int64_t activityId = 0;
    std::int64_t occurredAt = 0;
    std::string asset{};
    WalletDecimal quantity{};
    std::string kind{}; // sell, conversion, fee
    std::optional<WalletDecimal> basis{};
    std::optional<WalletDecimal> proceeds{};
    std::optional<WalletDecimal> realized{};
    bool usesUserEntries = false;
    std::string reason{};
};

struct WalletConversion {
    std::string conversionId{};
    std::int64_t occurredAt = 0;
    std::string fromAsset{};
    WalletDecimal fromQuantity{};
    std::string toAsset{};
    WalletDecimal toQuantity{};
    std::optional<WalletDecimal> fees{};
    std::optional<WalletDecimal> realized{};
    bool usesUserEntries = false;
    std::string reason{};
};

struct WalletTransfer {
    std::int64_t activityId = 0;
    std::int64_t occurredAt = 0;
    std::string asset{};
    WalletDecimal quantity{};
    std::optional<WalletDecimal> basis{};
    std::string reason{};
};

struct WalletMetrics {
    WalletDecimal verifiedPurchases; // fee-inclusive costs of buys whose source gives them
    WalletDecimal realizedTotal;     // of the disposals with a result
    int pricedCount = 0;
    int disposalCount = 0;
    int unpricedCount = 0;
    int excludedStatusCount = 0;
};

// Everything the ledger works out, disposals, conversions and transfers newest first.
struct WalletBook {
    std::vector<WalletHolding> holdings; // by asset
    std::vector<WalletDisposal> disposals;
    std::vector<WalletConversion> conversions;
    std::vector<WalletTransfer> transfers;
    WalletMetrics metrics;
    std::vector<std::string> issues;
};

// The state of a record's documented entries as the ledger needs it: the documented amount of each
// record whose latest entry is active and made for its current source version.
using DocumentedValues = std::map<std::int64_t, WalletDecimal>;
// Per record id: which of the counts (missing, entered, stale) it adds to, for the holdings' counts.
using EntryStates = std::map<std::int64_t, std::string>;

// Matches the records first in, first out, per asset, in time order (then by id); a conversion pair
// stands where its debit leg does. Every money amount is rounded half to even to cents as it comes in.
// Sales and conversions take the oldest lots first; a lot partly taken gives the share of its cost in
// proportion to the quantity, rounded the same way, and keeps the rest, so no cent is lost or made.
WalletBook computeWallet(std::vector<WalletActivity> activities, DocumentedValues documented,
                         const std::vector<ReportedBalance> &balances, const EntryStates &entryStates = {});

// The records as a large ledger is read, in consecutive parts side by side: each part in time order and
// each after the one before it.
using ActivityParts = std::vector<std::vector<WalletActivity>>;
// The same book from records in parts, without joining them: their money is rounded in place, each part
// on a thread of its own, and the parts stay the caller's.
WalletBook computeWallet(ActivityParts &parts, DocumentedValues documented,
                         const std::vector<ReportedBalance> &balances, const EntryStates &entryStates = {});

} // namespace ambrel::service

#pragma once

#include "common/clock.h"
#include "store/store.h"
#include "wallet/wallet_ledger.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

inline constexpr int kActivityPageSize = 50;
inline constexpr int kReconciliationPageSize = 100;
inline constexpr int kReconciliationHistoryPageSize = 100;
inline constexpr std::size_t kMaxEvidenceLength = 2000;
inline constexpr std::size_t kMinEvidenceLength = 10;

inline constexpr std::string_view kActivityNotFound = "Activity not found.";
inline constexpr std::string_view kRevisionChanged =
    "This item changed since it was loaded. Close the editor and preview it again.";
inline constexpr std::string_view kSourceChanged =
    "The source record changed since it was loaded. Close the editor and preview it again.";
inline constexpr std::string_view kPreviewMismatch =
    "Preview these exact values before saving them. Press Preview effect again.";

// A reconciliation request the rules refuse (422); the text says which field and why.
class WalletInputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// The user has no activity of that id (404).
class WalletNotFound : public std::runtime_error {
public:
    WalletNotFound() : std::runtime_error(std::string(kActivityNotFound)) {}
};
// The item moved on since the values were previewed (409).
class WalletConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One documented value as sent: checked, trimmed, the currency upper-cased.
struct ReconciliationInput {
    std::string action; // "set" or "withdraw"
    std::optional<WalletDecimal> amount;
    std::string currency;
    std::string evidence;
    std::optional<std::string> sourceHash;
    std::int64_t expectedRevision = 0;
    std::optional<std::string> previewToken;
};

// Reads and checks a preview or save body; throws WalletInputError.
ReconciliationInput reconciliationInputOf(const boost::json::object &body);

// The key that signs preview tokens; made once per service run, so a restart asks for a new preview.
using PreviewKey = std::array<unsigned char, 32>;
PreviewKey newPreviewKey();

// Limits and offsets as sent in a query: none when absent; throws WalletInputError when not a whole
// number of at least 0.
std::optional<std::int64_t> queryCount(std::string_view text, std::string_view name);

// {"total", "records"}: the user's activity records newest first, `limit` (1 to 50) from `offset`.
boost::json::object activityPageJson(Store &store, const std::string &userId, std::int64_t offset,
                                     std::int64_t limit);
// The holdings with their FIFO costs, the disposals, conversions and transfers, the metrics and the
// state of the history scan.
boost::json::object portfolioJson(Store &store, const std::string &userId);
// The same as JSON text (boost::json::serialize's, byte for byte), its large lists written side by side.
std::string portfolioText(Store &store, const std::string &userId);
// {"missing_count", "entered_count", "stale_count", "total", "items"}.
boost::json::object reconciliationsJson(Store &store, const std::string &userId, std::int64_t offset,
                                        std::int64_t limit);
// The effect of the values on the metrics and the activity's holding, with the token a save must
// quote. Throws WalletNotFound, WalletInputError, WalletConflict.
boost::json::object previewReconciliation(Store &store, const PreviewKey &key, const std::string &userId,
                                          std::string_view activityId, const ReconciliationInput &input);
// Appends the revision in one transaction; the source records stay as they are.
boost::json::object saveReconciliation(Store &store, const PreviewKey &key, const std::string &userId,
                                       std::string_view activityId, const ReconciliationInput &input,
                                       Clock::time_point now = Clock::now());
// The audit trail newest first, 100 a page, of every activity or of one (WalletNotFound when that one
// is not the user's).
boost::json::array reconciliationHistoryJson(Store &store, const std::string &userId, std::int64_t offset,
                                             std::optional<std::string_view> activityId);

// The demo user's wallet history on the demo connection: about two years of buys, sells, a
// conversion, a transfer out, rewards and a receive, with one documented and one stale entry.
void seedDemoWallet(Store::Locked &db, const std::string &userId, std::int64_t connectionId,
                    Clock::time_point now);

} // namespace ambrel::service

#pragma once

#include <boost/json/object.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

class Store;

// An import the service refuses as a whole; the routes answer it with this status and a "detail".
class ImportRefused : public std::runtime_error {
public:
    ImportRefused(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The largest TradingView CSV read, in UTF-8 bytes.
inline constexpr std::size_t kMaxTradingViewBytes = 2'000'000;
// An MT5 report file is at most 2,000,000 bytes; the app sends it as text, which a UTF-16 file of that
// size makes at most this long in UTF-8.
inline constexpr std::size_t kMaxMt5TextBytes = 3'000'000;

struct TradingViewImport {
    std::string accountId;
    std::string sourceTimezone;
    std::string content;
};

// {"new_count", "duplicate_count", "can_import", "rows", "skipped", "errors", "error_count"}: the
// first kMaxListedErrors errors and the count of all.
boost::json::object previewTradingView(Store &store, const std::string &userId,
                                       const TradingViewImport &input);
// Saves the new fills and rebuilds the trades and open position of every instrument they touch:
// {"imported", "already_imported", "skipped"}. Refused (422) while the file has rows with errors.
boost::json::object commitTradingView(Store &store, const std::string &userId,
                                      const TradingViewImport &input);

struct Mt5Import {
    std::string brokerServer;
    std::string environment;
    std::string currency;
    std::string sourceTimezone;
    std::string content;
};

// {"account_name", "environment", "currency", "report_position_result", "new_count", "duplicate_count",
// "can_import", "rows", "warnings", "errors"}.
boost::json::object previewMetatrader5(Store &store, const std::string &userId, const Mt5Import &input);
// Finds or creates the account and saves the closed positions not yet saved: {"imported",
// "already_imported"}.
boost::json::object commitMetatrader5(Store &store, const std::string &userId, const Mt5Import &input);

} // namespace ambrel::service

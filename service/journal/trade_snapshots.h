#pragma once

#include "store/store.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

// One chart snapshot of a trade or an open position, as the capture add-on stores it: a terminal
// screenshot or a chart drawn from broker candles, or an older attachment with its saved record.
struct SnapshotInput {
    std::optional<std::int64_t> tradeId; // none for a position that is still open
    std::int64_t accountId = 0;
    std::string sourcePositionId;
    std::optional<std::string> sourceKind; // "mt5_auto_chart", "mt4_auto_chart"; none: a saved record
    std::string status = "captured";       // "captured", "no_chart", "failed"
    std::optional<std::int64_t> timeframe;
    std::optional<std::int64_t> capturedAt; // milliseconds since the epoch
    std::int64_t createdAt = 0;
    boost::json::object document;
    bool withHash = false; // keep the hex SHA-256 of the document's JSON text
    std::vector<unsigned char> image;
};

std::int64_t addTradeSnapshot(Store::Locked &db, const std::string &userId, const SnapshotInput &snapshot);

// The snapshot rows of one of the user's trades, newest first; none when the trade is not the user's.
std::optional<boost::json::array> tradeSnapshotsJson(Store &store, const std::string &userId,
                                                     std::string_view tradeId);
// The rows of one terminal position of one of the user's accounts; none when the account is not theirs.
std::optional<boost::json::array> positionSnapshotsJson(Store &store, const std::string &userId,
                                                        std::string_view accountId,
                                                        std::string_view positionId);
// {"id", "image_base64"} of one of the user's snapshots that holds a picture; none otherwise.
std::optional<boost::json::object> snapshotImageJson(Store &store, const std::string &userId,
                                                     std::string_view snapshotId);

} // namespace ambrel::service

#pragma once

#include "core/trade_records.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QString>

#include <optional>

namespace ambrel {

class JournalData;

// Where a trade came from: the account and platform names that the journal
// screens show, with the Material icon of the platform.
struct TradeSource {
    QString accountLabel;
    QString platformName;
    QString platformIcon;

    // "{platform} · {account}", the form the screens show beside the icon.
    QString text() const;
    bool operator==(const TradeSource &) const = default;
};

// The trade's account is the first of `accounts` (the controller's account
// list) whose "id" equals the trade's "account_id". Never fails on a record's shape.
// A trade copied out of the journal (a detail page's own copy) reads the same way.
TradeSource tradeSource(const RefsOf<boost::json::object> &accounts, const TradeRecord &trade);
TradeSource tradeSource(const RefsOf<boost::json::object> &accounts, const boost::json::object &trade);
TradeSource tradeSource(const JournalData &data, const TradeRecord &trade);
TradeSource tradeSource(const JournalData &data, const boost::json::object &trade);

// How long the trade was held ("45s", "2m", "1h 2m", "1d 1h"): "duration_seconds",
// else "closed_at" minus "opened_at" (now when the opening does not parse);
// "Unavailable" for no duration or a negative one.
QString tradeDuration(const TradeRecord &trade);
QString tradeDuration(const boost::json::object &trade);

// A realized result with up to twelve decimals for currencies other than USD
// ("+0.000123 BTC"), so small crypto results stay readable; overviewResult for
// USD, no currency and values that are no finite number.
QString journalResult(const boost::json::value &value, const std::optional<QString> &currency);
QString journalResult(const RecordValue &value, const std::optional<QString> &currency);

} // namespace ambrel

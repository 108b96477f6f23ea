#pragma once

#include "core/iso_time.h"

#include <boost/json/object.hpp>
#include <boost/json/string_view.hpp>
#include <boost/json/value.hpp>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace ambrel {

// The journal as GET /trades answers it, and the records inside it. They stay the
// service's JSON objects, read key by key and never changed; unknown keys ride along.
using JournalPayload = boost::json::value;
using TradeRecord = boost::json::object;    // a closed trade
using PositionRecord = boost::json::object; // an open position
using TradeFill = boost::json::object;
using ReviewRecord = boost::json::object;
using PlaybookSnapshot = boost::json::object;
using SourceIssue = boost::json::object;

// Objects inside a held answer, not copies: valid while the answer is held.
using RecordRefs = std::vector<const boost::json::object *>;

// --- Reading rules for any record key. An absent key and a JSON null read alike.

// The value under the key, or none when it is absent or null.
const boost::json::value *recordValue(const boost::json::object &record, boost::json::string_view key);
// The value itself, or a JSON null for none: what a formatter shows as absent.
const boost::json::value &orNull(const boost::json::value *value);
// The value under the key, or a JSON null when it is absent or null.
const boost::json::value &valueOrNull(const boost::json::object &record, boost::json::string_view key);
// Text form: a text unchanged, a number as its decimal text; none when absent.
std::optional<QString> recordText(const boost::json::object &record, boost::json::string_view key);
// Exact text: the text form compared character for character; an absent value matches nothing.
bool textIs(const boost::json::object &record, boost::json::string_view key, QStringView expected);
// Number-like: a JSON number or a text holding a decimal number; none when absent, not
// a number or not finite.
std::optional<double> recordNumber(const boost::json::object &record, boost::json::string_view key);
// Time text: an ISO-8601 date-time text, as UTC; none when absent or unparsable.
std::optional<UtcTime> recordTime(const boost::json::object &record, boost::json::string_view key);
// Zoned time text: as recordTime, but only a time that names its zone ("Z" or an offset);
// a zone-less time is none rather than local time.
std::optional<UtcTime> recordZonedTime(const boost::json::object &record, boost::json::string_view key);
// Shown plain: valueText of the value, "Unavailable" when absent; never re-rounded.
QString shownPlain(const boost::json::object &record, boost::json::string_view key);
// The object under the key, or none when it is absent or no object.
const boost::json::object *recordObject(const boost::json::object &record, boost::json::string_view key);
// The objects of the list under the key, other elements skipped; empty when there is no list.
RecordRefs recordObjects(const boost::json::object &record, boost::json::string_view key);
// The text forms of the list under the key; empty when there is no list.
QStringList recordTexts(const boost::json::object &record, boost::json::string_view key);

// --- The journal payload. A payload that is no object has empty lists.

RecordRefs payloadTrades(const JournalPayload &payload);
RecordRefs payloadPositions(const JournalPayload &payload);
RecordRefs payloadIssues(const JournalPayload &payload);

// --- Trades and positions.

// The one identity of a trade or position across lists, drafts and device notes: the text
// form of "id", else "position:{account_id}:{source_position_id or symbol}:{opened_at}",
// an absent value written as null.
QString tradeKey(const boost::json::object &record);
// "direction" is exactly "long"; every other value is a short trade.
bool isLong(const boost::json::object &record);
// "average_entry", else "entry_price"; none when both are absent.
const boost::json::value *entryPrice(const boost::json::object &record);
// "current_price", else "mark_price"; none when both are absent.
const boost::json::value *currentPrice(const PositionRecord &position);
// "environment" is exactly "live"; every other value is paper.
bool isLiveTrade(const TradeRecord &trade);
// "pnl_basis" "broker_reported": the broker's own result, no per-execution allocation.
bool isBrokerReported(const TradeRecord &trade);
// "pnl_basis" "mt5_deals": computed from the terminal's deals.
bool isFromMt5Deals(const TradeRecord &trade);
RecordRefs tradeFills(const TradeRecord &trade);
QStringList unavailableReasons(const TradeRecord &trade);

// --- Reviews and playbook snapshots.

// The service's review, or none when the trade is not reviewed.
const ReviewRecord *tradeReview(const TradeRecord &trade);
QStringList reviewTags(const ReviewRecord &review);
const boost::json::object *checklistAnswers(const ReviewRecord &review);
const PlaybookSnapshot *playbookSnapshot(const ReviewRecord &review);
// The snapshot's "document" object, or none.
const boost::json::object *snapshotDocument(const PlaybookSnapshot &snapshot);
// The "checklist" items ("id", "text") of the snapshot's document.
RecordRefs snapshotChecklist(const PlaybookSnapshot &snapshot);

} // namespace ambrel

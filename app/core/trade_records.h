#pragma once

#include "core/iso_time.h"
#include "core/record.h"

#include <boost/json/object.hpp>
#include <boost/json/string_view.hpp>
#include <boost/json/value.hpp>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ambrel {

// The journal as GET /trades answers it, and the records inside it: the compact form of the
// service's JSON (core/record.h), read key by key and never changed; unknown keys ride along.
// Every reader below also reads a Boost.JSON object the same way (a record copied out of its
// answer, an edited one, a test's), so one rule serves both.
using JournalPayload = RecordValue;
using TradeRecord = RecordObject;    // a closed trade
using PositionRecord = RecordObject; // an open position
using TradeFill = RecordObject;
using ReviewRecord = RecordObject;
using PlaybookSnapshot = RecordObject;
using SourceIssue = RecordObject;

template <class Object> struct RecordKinds;
template <> struct RecordKinds<RecordObject> {
    using Value = RecordValue;
};
template <> struct RecordKinds<boost::json::object> {
    using Value = boost::json::value;
};
// The value type of an object type, and the object type of a value type.
template <class Object> using ValueOf = typename RecordKinds<Object>::Value;
template <class Value>
using ObjectOf = std::conditional_t<std::is_same_v<Value, RecordValue>, RecordObject, boost::json::object>;

// Objects inside a held answer, not copies: valid while the answer is held.
template <class Object> using RefsOf = std::vector<const Object *>;
using RecordRefs = RefsOf<RecordObject>;

// --- Reading rules for any record key. An absent key and a JSON null read alike.

// The value under the key, or none when it is absent or null.
template <class Object>
const ValueOf<Object> *recordValue(const Object &record, boost::json::string_view key);
// The value itself, or a JSON null for none: what a formatter shows as absent.
const RecordValue &orNull(const RecordValue *value);
const boost::json::value &orNull(const boost::json::value *value);
// The object itself, or an empty object for none: a missing review or document reads as one
// without keys.
const boost::json::object &orEmpty(const boost::json::object *object);
// The value under the key, or a JSON null when it is absent or null.
template <class Object>
const ValueOf<Object> &valueOrNull(const Object &record, boost::json::string_view key);
// Text form: a text unchanged, a number as its decimal text; none when absent.
template <class Object> std::optional<QString> recordText(const Object &record, boost::json::string_view key);
// The text under a key as a screen shows it, the one reader of its kind: a text unchanged, a
// number in its received form (42 is "42", 12.0 stays "12.0"), true and false as "true" and
// "false", a map or list as its JSON; an absent key and a JSON null both give the empty text, so
// no screen shows a service's null as the word "null".
template <class Object> QString textUnder(const Object &record, boost::json::string_view key);
// std::hash of the UTF-8 of textUnder(record, key), made without a QString for a text or an integer:
// what a lookup by the text of an id hashes over a whole journal.
template <class Object> std::size_t textUnderHash(const Object &record, boost::json::string_view key);
// As textUnder, except that a JSON null shows as the word "null", as plainText writes it: kept only
// for the texts whose screens have always shown them so (a notification's title and body, a news
// story's texts, the owner's user rows).
template <class Object> QString textFormUnder(const Object &record, boost::json::string_view key);
// A flag: only the JSON value true counts; absent, null, false, a text or a number do not.
template <class Object> bool recordIsTrue(const Object &record, boost::json::string_view key);
// Exact text: the text form compared character for character; an absent value matches nothing.
template <class Object> bool textIs(const Object &record, boost::json::string_view key, QStringView expected);
// The value under the key as it was received, a JSON null included; none only when the key is absent.
template <class Object>
const ValueOf<Object> *valueAsSent(const Object &record, boost::json::string_view key);
// Exact value: the value under the key as received (a null included) equals `expected` in kind and
// value; an absent key matches nothing.
template <class Object>
bool valueIs(const Object &record, boost::json::string_view key, const boost::json::value &expected);
// Only a text: the text under the key when it is a JSON text; none for anything else, a number too.
template <class Object> std::optional<QString> textOnly(const Object &record, boost::json::string_view key);
// The UTF-8 bytes of the text under the key, as held (no copy); none when it is no text.
template <class Object>
std::optional<std::string_view> textBytes(const Object &record, boost::json::string_view key);
// A scalar's text: a text, number or true/false as plainText writes it; none when absent, null, a map
// or a list. Ids are compared by it, so an id sent as a number matches the same id sent as text.
template <class Object> std::optional<QString> scalarText(const Object &record, boost::json::string_view key);
// A number's text as received; none when absent or not a number (a number in a text included).
template <class Object> std::optional<QString> numberText(const Object &record, boost::json::string_view key);
// Whether the value is the whole number 0 (0.0 and "0" are not).
template <class Object> bool isZeroInteger(const Object &record, boost::json::string_view key);
// As recordText, with an absent key and a null both written "null", as plainText writes a null.
template <class Object> QString textOrNull(const Object &record, boost::json::string_view key);
// A text's UTF-8 when it is one a record can hold (a lone surrogate has none): a record's text
// equals `text` exactly when its bytes equal these.
std::optional<std::string> recordUtf8(const QString &text);
// Number-like: a JSON number or a text holding a decimal number; none when absent, not
// a number or not finite.
template <class Object>
std::optional<double> recordNumber(const Object &record, boost::json::string_view key);
// Time text: an ISO-8601 date-time text, as UTC; none when absent or unparsable.
template <class Object> std::optional<UtcTime> recordTime(const Object &record, boost::json::string_view key);
// Zoned time text: as recordTime, but only a time that names its zone ("Z" or an offset);
// a zone-less time is none rather than local time.
template <class Object>
std::optional<UtcTime> recordZonedTime(const Object &record, boost::json::string_view key);
// Shown plain: valueText of the value, "Unavailable" when absent; never re-rounded.
template <class Object> QString shownPlain(const Object &record, boost::json::string_view key);
// The object under the key, or none when it is absent or no object.
template <class Object> const Object *recordObject(const Object &record, boost::json::string_view key);
// The objects of the list under the key, other elements skipped; empty when there is no list.
template <class Object> RefsOf<Object> recordObjects(const Object &record, boost::json::string_view key);
// The text forms of the list under the key; empty when there is no list.
template <class Object> QStringList recordTexts(const Object &record, boost::json::string_view key);

// Whether two ids name the same record: equal integers or equal texts. An absent id (none) and any
// other value, a JSON null included, match nothing.
bool sameId(const RecordValue *id, const boost::json::value *other);

// --- The journal payload. A payload that is no object has empty lists.

template <class Value> RefsOf<ObjectOf<Value>> payloadTrades(const Value &payload);
template <class Value> RefsOf<ObjectOf<Value>> payloadPositions(const Value &payload);
template <class Value> RefsOf<ObjectOf<Value>> payloadIssues(const Value &payload);

// --- Trades and positions.

// The one identity of a trade or position across lists, drafts and device notes: the text
// form of "id", else "position:{account_id}:{source_position_id or symbol}:{opened_at}",
// an absent value written as null.
template <class Object> QString tradeKey(const Object &record);
// What tells one listed record from another: valueText of "id" as received (a null shows as
// "Unavailable"), the empty text when there is no "id".
template <class Object> QString idShown(const Object &record);
// A key that tells record ids apart by kind and value ("s" and a text, "i" and a whole number); none
// for an absent id or one that cannot name a record (a null, a fraction, a flag, a map or a list).
template <class Object> std::optional<std::string> idKey(const Object &record);
// "direction" is exactly "long"; every other value is a short trade.
template <class Object> bool isLong(const Object &record);
// "average_entry", else "entry_price"; none when both are absent.
template <class Object> const ValueOf<Object> *entryPrice(const Object &record);
// "current_price", else "mark_price"; none when both are absent.
template <class Object> const ValueOf<Object> *currentPrice(const Object &position);
// "environment" is exactly "live"; every other value is paper.
template <class Object> bool isLiveTrade(const Object &trade);
// "pnl_basis" "broker_reported": the broker's own result, no per-execution allocation.
template <class Object> bool isBrokerReported(const Object &trade);
// "pnl_basis" "mt5_deals": computed from the terminal's deals.
template <class Object> bool isFromMt5Deals(const Object &trade);
// Whether the trade's "net_pnl" is a loss (a number below zero); none when the key is absent, so a
// screen can show an unreported result without a tone. A null or no number is no loss.
template <class Object> std::optional<bool> netIsLoss(const Object &trade);
template <class Object> RefsOf<Object> tradeFills(const Object &trade);
template <class Object> QStringList unavailableReasons(const Object &trade);

// --- Reviews and playbook snapshots.

// The service's review, or none when the trade is not reviewed.
template <class Object> const Object *tradeReview(const Object &trade);
// The service's review state of a trade: its review's "status" as text when present, else
// "draft" once anything was written (an "updated_at", a reason or a lesson), else "to_review".
template <class Object> QString reviewState(const Object &trade);
template <class Object> QStringList reviewTags(const Object &review);
template <class Object> const Object *checklistAnswers(const Object &review);
template <class Object> const Object *playbookSnapshot(const Object &review);
// The snapshot's "document" object, or none.
template <class Object> const Object *snapshotDocument(const Object &snapshot);
// Whether the trade's review holds a snapshot of the playbook with that "document_key", the key
// compared as exact text.
template <class Object> bool reviewedWithPlaybook(const Object &trade, boost::json::string_view documentKey);
// The "checklist" items ("id", "text") of the snapshot's document.
template <class Object> RefsOf<Object> snapshotChecklist(const Object &snapshot);

} // namespace ambrel

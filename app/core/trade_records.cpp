/*
 * Reads members out of journal records without trusting their shape: a missing member or one of
 * the wrong kind gives none, an empty result or a fixed fallback. Most readers go through
 * recordValue, which treats null like a missing member; those that must tell the two apart, or
 * need one exact kind, look the member up directly. The trade, review and playbook readers further
 * down are built from these general ones. Returned pointers, references and byte views point into
 * the record or at a shared static, so the document has to outlive them. Each template is
 * instantiated at the end for both record forms.
 */
#include "core/trade_records.h"

#include "core/formatting.h"

#include <boost/json/array.hpp>

#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

namespace ambrel {
namespace {

// Collects pointers to the elements that are objects and skips the rest, so a position in the
// result need not be the position in the array. The pointers refer into the list and hold only
// while it lives unchanged. No list, or a value that is not an array, gives an empty result.
template <class Value> RefsOf<ObjectOf<Value>> objectsOf(const Value *list)
{
    RefsOf<ObjectOf<Value>> found;
    if (!list || !list->is_array()) return found;
    for (const Value &element : list->get_array()) {
        if (element.is_object()) found.push_back(&element.get_object());
    }
    return found;
}

template <class Value> RefsOf<ObjectOf<Value>> payloadList(const Value &payload, boost::json::string_view key)
{
    if (!payload.is_object()) return {};
    return objectsOf(recordValue(payload.get_object(), key));
}

// Falls back when the first member is missing or null. A zero or an empty text counts as present,
// so it is returned and the fallback is not looked at.
template <class Object>
const ValueOf<Object> *firstPresent(const Object &record, boost::json::string_view key,
                                    boost::json::string_view fallback)
{
    if (const auto *value = recordValue(record, key)) return value;
    return recordValue(record, fallback);
}

} // namespace

// The base of most readers: after this call a null member and a missing one look the same. Code
// that must tell them apart uses valueAsSent or if_contains instead.
template <class Object> const ValueOf<Object> *recordValue(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

const RecordValue &orNull(const RecordValue *value)
{
    // Static, so that the reference returned for a missing value stays valid after the call.
    static const RecordValue absent;
    return value ? *value : absent;
}

const boost::json::value &orNull(const boost::json::value *value)
{
    static const boost::json::value absent(nullptr);
    return value ? *value : absent;
}

const boost::json::object &orEmpty(const boost::json::object *object)
{
    static const boost::json::object empty;
    return object ? *object : empty;
}

// The reference is either into the record or to the shared static of orNull, so it must not be
// kept longer than the record.
template <class Object> const ValueOf<Object> &valueOrNull(const Object &record, boost::json::string_view key)
{
    return orNull(recordValue(record, key));
}

// None means missing or null only; an empty string in the record comes back as a present, empty
// text. textUnder gives up that difference.
template <class Object> std::optional<QString> recordText(const Object &record, boost::json::string_view key)
{
    const auto *value = recordValue(record, key);
    if (!value) return std::nullopt;
    return plainText(*value);
}

template <class Object> QString textUnder(const Object &record, boost::json::string_view key)
{
    return recordText(record, key).value_or(QString());
}

// Hashes the UTF-8 bytes of the member's text, reading strings and integers directly to spare a
// QString for each record. All three ways hash through std::string_view, so equal bytes give equal
// hashes: the number 42 and the string "42" agree. A missing or null member hashes like an empty
// string.
template <class Object> std::size_t textUnderHash(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (value && value->is_string()) {
        const boost::json::string_view text = value->get_string();
        return std::hash<std::string_view>{}(std::string_view(text.data(), text.size()));
    }
    if (value && (value->is_int64() || value->is_uint64())) {
        // The longest 64-bit integers take 20 characters, sign included, so 24 are enough.
        // to_chars writes no terminating zero, which is why the view below ends at written.ptr.
        char digits[24];
        const auto written = value->is_int64()
                                 ? std::to_chars(digits, digits + sizeof digits, value->get_int64())
                                 : std::to_chars(digits, digits + sizeof digits, value->get_uint64());
        return std::hash<std::string_view>{}(std::string_view(digits, written.ptr));
    }
    const QByteArray text = textUnder(record, key).toUtf8();
    return std::hash<std::string_view>{}(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

// Compares without converting, so the number 7 and the string "7" are different ids. A missing id
// on either side matches nothing, not even another missing one.
bool sameId(const RecordValue *id, const boost::json::value *other)
{
    if (!id || !other) return false;
    return (id->is_int64() && other->is_int64() && id->get_int64() == other->get_int64()) ||
           (id->is_string() && other->is_string() && id->get_string() == other->get_string());
}

// Keeps null apart from missing: null gives "null" and a missing member gives an empty text.
// textOrNull gives "null" for both.
template <class Object> QString textFormUnder(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (value && value->is_null()) return QStringLiteral("null");
    return textUnder(record, key);
}

// Only the JSON value true counts; the string "true" and the number 1 do not.
template <class Object> bool recordIsTrue(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    return value && value->is_bool() && value->get_bool();
}

std::optional<std::string> recordUtf8(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // Text that is not valid UTF-16, such as a lone surrogate, is replaced on the way to UTF-8 and
    // does not come back the same. It gives none, so that altered bytes are not taken for the
    // original text.
    if (QString::fromUtf8(utf8) != text) return std::nullopt;
    return utf8.toStdString();
}

// A missing or null member matches nothing, not even an empty expected text. The comparison is
// exact, including upper and lower case.
template <class Object> bool textIs(const Object &record, boost::json::string_view key, QStringView expected)
{
    const std::optional<QString> text = recordText(record, key);
    return text && QStringView(*text) == expected;
}

// Unlike recordValue, gives a pointer to a null that was sent; nullptr means only that the member
// is missing.
template <class Object> const ValueOf<Object> *valueAsSent(const Object &record, boost::json::string_view key)
{
    return record.if_contains(key);
}

template <class Object>
bool valueIs(const Object &record, boost::json::string_view key, const boost::json::value &expected)
{
    const auto *value = valueAsSent(record, key);
    return value && *value == expected;
}

// Gives none for a number or a boolean, where recordText would turn the value into text.
template <class Object> std::optional<QString> textOnly(const Object &record, boost::json::string_view key)
{
    const std::optional<std::string_view> bytes = textBytes(record, key);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

// The view points at the record's own bytes and copies nothing; copy it if it must outlast the
// record.
template <class Object>
std::optional<std::string_view> textBytes(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string().data(), value->get_string().size());
}

// Leaves out objects and arrays as well as null, so only strings, numbers and booleans reach
// plainText.
template <class Object> std::optional<QString> scalarText(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (!value || value->is_null() || value->is_object() || value->is_array()) return std::nullopt;
    return plainText(*value);
}

// Goes by the kind of the value, so a number sent as the string "5" gives none.
template <class Object> std::optional<QString> numberText(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (!value || !value->is_number()) return std::nullopt;
    return plainText(*value);
}

// The two integer kinds are tested separately because each getter fits only its own kind. A
// floating-point 0.0, the string "0" and a missing member all give false.
template <class Object> bool isZeroInteger(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (!value) return false;
    if (value->is_int64()) return value->get_int64() == 0;
    if (value->is_uint64()) return value->get_uint64() == 0;
    return false;
}

template <class Object> QString textOrNull(const Object &record, boost::json::string_view key)
{
    return recordText(record, key).value_or(QStringLiteral("null"));
}

template <class Object> std::optional<double> recordNumber(const Object &record, boost::json::string_view key)
{
    const auto *value = recordValue(record, key);
    if (!value) return std::nullopt;
    const std::optional<double> number = readNumber(*value);
    // Infinity and NaN are turned into none, so a caller that gets a number can compare it and
    // calculate with it.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// Only strings are read as times; a number is not taken for a count of seconds and gives none.
template <class Object> std::optional<UtcTime> recordTime(const Object &record, boost::json::string_view key)
{
    const auto *value = recordValue(record, key);
    if (!value || !value->is_string()) return std::nullopt;
    // The scanner reads ASCII only, so the UTF-8 and the UTF-16 of a text read alike.
    const boost::json::string_view text = value->get_string();
    return parseIsoDateTime(std::string_view(text.data(), text.size()));
}

template <class Object>
std::optional<UtcTime> recordZonedTime(const Object &record, boost::json::string_view key)
{
    const auto *value = recordValue(record, key);
    if (!value || !value->is_string()) return std::nullopt;
    const boost::json::string_view text = value->get_string();
    return parseZonedIsoDateTime(std::string_view(text.data(), text.size()));
}

// A missing member is handed to valueText as a null value, so both are shown alike.
template <class Object> QString shownPlain(const Object &record, boost::json::string_view key)
{
    return valueText(valueOrNull(record, key));
}

template <class Object> const Object *recordObject(const Object &record, boost::json::string_view key)
{
    const auto *value = recordValue(record, key);
    return value && value->is_object() ? &value->get_object() : nullptr;
}

template <class Object> RefsOf<Object> recordObjects(const Object &record, boost::json::string_view key)
{
    return objectsOf(recordValue(record, key));
}

// Keeps an entry for each element, whatever its kind, so positions match those in the array.
// objectsOf, in contrast, skips what does not fit.
template <class Object> QStringList recordTexts(const Object &record, boost::json::string_view key)
{
    QStringList texts;
    const auto *list = recordValue(record, key);
    if (!list || !list->is_array()) return texts;
    for (const auto &element : list->get_array())
        texts.append(plainText(element));
    return texts;
}

// This and the next two readers differ only in the key. A payload that is no object, or lacks the
// list, gives an empty result, which looks the same as an empty list.
template <class Value> RefsOf<ObjectOf<Value>> payloadTrades(const Value &payload)
{
    return payloadList(payload, "trades");
}

template <class Value> RefsOf<ObjectOf<Value>> payloadPositions(const Value &payload)
{
    return payloadList(payload, "open_positions");
}

template <class Value> RefsOf<ObjectOf<Value>> payloadIssues(const Value &payload)
{
    return payloadList(payload, "issues");
}

// Looks the id up as sent: only a missing id gives an empty text, while a null id is left to
// valueText.
template <class Object> QString idShown(const Object &record)
{
    const auto *id = valueAsSent(record, "id");
    return id ? valueText(*id) : QString();
}

// The prefix keeps ids of different kinds apart: the string "7" becomes "s7" and the number 7
// becomes "i7". Signed and unsigned integers share "i", so a number has one key however it is
// stored. Null, fractional numbers and other kinds give none.
template <class Object> std::optional<std::string> idKey(const Object &record)
{
    const auto *id = valueAsSent(record, "id");
    if (!id) return std::nullopt;
    if (id->is_string()) return "s" + std::string(id->get_string());
    if (id->is_int64()) return "i" + std::to_string(id->get_int64());
    if (id->is_uint64()) return "i" + std::to_string(id->get_uint64());
    return std::nullopt;
}

// Uses the record's own id when it has one. Otherwise the key is put together from the account,
// the position id (or the symbol without one) and the opening time, with "null" for a part that is
// missing: account A1 and symbol EURUSD alone give position:A1:EURUSD:null.
template <class Object> QString tradeKey(const Object &record)
{
    if (const std::optional<QString> id = recordText(record, "id")) return *id;
    const QString position = recordText(record, "source_position_id").value_or(textOrNull(record, "symbol"));
    // The parts go into one arg() call, which fills all places in a single pass. With chained
    // calls, a part that itself contains "%2" would be filled in again.
    return QStringLiteral("position:%1:%2:%3")
        .arg(textOrNull(record, "account_id"), position, textOrNull(record, "opened_at"));
}

// False also covers a missing direction, so it does not by itself mean that the record is short.
template <class Object> bool isLong(const Object &record)
{
    return textIs(record, "direction", u"long");
}

// The average entry is preferred, and entry_price is used only when it is missing or null.
// currentPrice follows the same rule with mark_price as its second choice.
template <class Object> const ValueOf<Object> *entryPrice(const Object &record)
{
    return firstPresent(record, "average_entry", "entry_price");
}

template <class Object> const ValueOf<Object> *currentPrice(const Object &position)
{
    return firstPresent(position, "current_price", "mark_price");
}

template <class Object> bool isLiveTrade(const Object &trade)
{
    return textIs(trade, "environment", u"live");
}

template <class Object> bool isBrokerReported(const Object &trade)
{
    return textIs(trade, "pnl_basis", u"broker_reported");
}

template <class Object> bool isFromMt5Deals(const Object &trade)
{
    return textIs(trade, "pnl_basis", u"mt5_deals");
}

// Has three outcomes: none without a net_pnl member, true below zero and false otherwise. A value
// that readNumber cannot read counts as 0, so it is present but not a loss; -12.5 gives true, and
// 0 gives false.
template <class Object> std::optional<bool> netIsLoss(const Object &trade)
{
    const auto *net = trade.if_contains("net_pnl");
    if (!net) return std::nullopt;
    return readNumber(*net).value_or(0) < 0;
}

template <class Object> RefsOf<Object> tradeFills(const Object &trade)
{
    return recordObjects(trade, "fills");
}

template <class Object> QStringList unavailableReasons(const Object &trade)
{
    return recordTexts(trade, "unavailable_reasons");
}

template <class Object> const Object *tradeReview(const Object &trade)
{
    return recordObject(trade, "review");
}

// The tests go from strongest to weakest. Without a review object the trade is still to review; a
// status that was sent is returned as it is, whatever it says; without one, signs of work make the
// review a draft. So a review with only lessons filled in is "draft", while one holding nothing
// but tags is "to_review".
template <class Object> QString reviewState(const Object &trade)
{
    const Object *review = tradeReview(trade);
    if (!review) return QStringLiteral("to_review");
    if (std::optional<QString> status = recordText(*review, "status")) return *status;
    // updated_at counts by being there at all, but the two texts must not be empty, since an empty
    // text shows no work done.
    if (recordValue(*review, "updated_at") || !textUnder(*review, "entry_reason").isEmpty() ||
        !textUnder(*review, "lessons").isEmpty())
        return QStringLiteral("draft");
    return QStringLiteral("to_review");
}

// Takes the review, not the trade: callers get it from tradeReview first and check it for nullptr.
// checklistAnswers and playbookSnapshot expect the same.
template <class Object> QStringList reviewTags(const Object &review)
{
    return recordTexts(review, "tags");
}

template <class Object> const Object *checklistAnswers(const Object &review)
{
    return recordObject(review, "checklist_answers");
}

template <class Object> const Object *playbookSnapshot(const Object &review)
{
    return recordObject(review, "playbook_snapshot");
}

template <class Object> const Object *snapshotDocument(const Object &snapshot)
{
    return recordObject(snapshot, "document");
}

// Follows trade, review, playbook_snapshot and document_key, and gives false as soon as a link is
// missing. The key is read from the snapshot itself, not from the document inside it, and must be
// a string equal to the one asked for.
template <class Object> bool reviewedWithPlaybook(const Object &trade, boost::json::string_view documentKey)
{
    const Object *review = tradeReview(trade);
    const Object *snapshot = review ? playbookSnapshot(*review) : nullptr;
    const auto *key = snapshot ? snapshot->if_contains("document_key") : nullptr;
    return key && key->is_string() && key->get_string() == documentKey;
}

// The checklist sits one level down, in the snapshot's document. No document and no checklist both
// give an empty list.
template <class Object> RefsOf<Object> snapshotChecklist(const Object &snapshot)
{
    const Object *document = snapshotDocument(snapshot);
    return document ? recordObjects(*document, "checklist") : RefsOf<Object>();
}

// Both forms of every reader: the journal's compact records and Boost.JSON objects.
#define AMBREL_RECORD_READERS(Object)                                                                        \
    template const ValueOf<Object> *recordValue(const Object &, boost::json::string_view);                   \
    template const ValueOf<Object> &valueOrNull(const Object &, boost::json::string_view);                   \
    template std::optional<QString> recordText(const Object &, boost::json::string_view);                    \
    template QString textUnder(const Object &, boost::json::string_view);                                    \
    template std::size_t textUnderHash(const Object &, boost::json::string_view);                            \
    template QString textFormUnder(const Object &, boost::json::string_view);                                \
    template bool recordIsTrue(const Object &, boost::json::string_view);                                    \
    template bool textIs(const Object &, boost::json::string_view, QStringView);                             \
    template const ValueOf<Object> *valueAsSent(const Object &, boost::json::string_view);                   \
    template bool valueIs(const Object &, boost::json::string_view, const boost::json::value &);             \
    template std::optional<QString> textOnly(const Object &, boost::json::string_view);                      \
    template std::optional<std::string_view> textBytes(const Object &, boost::json::string_view);            \
    template QString textOrNull(const Object &, boost::json::string_view);                                   \
    template std::optional<QString> scalarText(const Object &, boost::json::string_view);                    \
    template std::optional<QString> numberText(const Object &, boost::json::string_view);                    \
    template bool isZeroInteger(const Object &, boost::json::string_view);                                   \
    template std::optional<double> recordNumber(const Object &, boost::json::string_view);                   \
    template std::optional<UtcTime> recordTime(const Object &, boost::json::string_view);                    \
    template std::optional<UtcTime> recordZonedTime(const Object &, boost::json::string_view);               \
    template QString shownPlain(const Object &, boost::json::string_view);                                   \
    template const Object *recordObject(const Object &, boost::json::string_view);                           \
    template RefsOf<Object> recordObjects(const Object &, boost::json::string_view);                         \
    template QStringList recordTexts(const Object &, boost::json::string_view);                              \
    template RefsOf<Object> payloadTrades(const ValueOf<Object> &);                                          \
    template RefsOf<Object> payloadPositions(const ValueOf<Object> &);                                       \
    template RefsOf<Object> payloadIssues(const ValueOf<Object> &);                                          \
    template QString tradeKey(const Object &);                                                               \
    template QString idShown(const Object &);                                                                \
    template std::optional<std::string> idKey(const Object &);                                               \
    template bool isLong(const Object &);                                                                    \
    template const ValueOf<Object> *entryPrice(const Object &);                                              \
    template const ValueOf<Object> *currentPrice(const Object &);                                            \
    template bool isLiveTrade(const Object &);                                                               \
    template bool isBrokerReported(const Object &);                                                          \
    template bool isFromMt5Deals(const Object &);                                                            \
    template std::optional<bool> netIsLoss(const Object &);                                                  \
    template RefsOf<Object> tradeFills(const Object &);                                                      \
    template QStringList unavailableReasons(const Object &);                                                 \
    template const Object *tradeReview(const Object &);                                                      \
    template QString reviewState(const Object &);                                                            \
    template QStringList reviewTags(const Object &);                                                         \
    template const Object *checklistAnswers(const Object &);                                                 \
    template const Object *playbookSnapshot(const Object &);                                                 \
    template const Object *snapshotDocument(const Object &);                                                 \
    template bool reviewedWithPlaybook(const Object &, boost::json::string_view);                            \
    template RefsOf<Object> snapshotChecklist(const Object &);

// These come last because an explicit instantiation needs the template's definition before it. A
// reader added above also needs a line in the macro, or other files that use it may fail to link.
// Both record types go through the same list, so each reader has to compile for both.
AMBREL_RECORD_READERS(RecordObject)
AMBREL_RECORD_READERS(boost::json::object)
#undef AMBREL_RECORD_READERS

} // namespace ambrel

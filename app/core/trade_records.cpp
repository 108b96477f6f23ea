#include "core/trade_records.h"

#include "core/formatting.h"

#include <boost/json/array.hpp>

#include <cmath>

namespace ambrel {
namespace {

RecordRefs objectsOf(const boost::json::value *list)
{
    RecordRefs found;
    if (!list || !list->is_array()) return found;
    for (const boost::json::value &element : list->get_array()) {
        if (element.is_object()) found.push_back(&element.get_object());
    }
    return found;
}

RecordRefs payloadList(const JournalPayload &payload, boost::json::string_view key)
{
    if (!payload.is_object()) return {};
    return objectsOf(recordValue(payload.get_object(), key));
}

QString textOrNull(const boost::json::object &record, boost::json::string_view key)
{
    return recordText(record, key).value_or(QStringLiteral("null"));
}

const boost::json::value *firstPresent(const boost::json::object &record, boost::json::string_view key,
                                       boost::json::string_view fallback)
{
    if (const boost::json::value *value = recordValue(record, key)) return value;
    return recordValue(record, fallback);
}

} // namespace

const boost::json::value *recordValue(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = record.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

const boost::json::value &orNull(const boost::json::value *value)
{
    static const boost::json::value absent(nullptr);
    return value ? *value : absent;
}

const boost::json::value &valueOrNull(const boost::json::object &record, boost::json::string_view key)
{
    return orNull(recordValue(record, key));
}

std::optional<QString> recordText(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = recordValue(record, key);
    if (!value) return std::nullopt;
    return plainText(*value);
}

bool textIs(const boost::json::object &record, boost::json::string_view key, QStringView expected)
{
    const std::optional<QString> text = recordText(record, key);
    return text && QStringView(*text) == expected;
}

std::optional<double> recordNumber(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = recordValue(record, key);
    if (!value) return std::nullopt;
    const std::optional<double> number = readNumber(*value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<UtcTime> recordTime(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = recordValue(record, key);
    if (!value || !value->is_string()) return std::nullopt;
    return parseIsoDateTime(plainText(*value));
}

std::optional<UtcTime> recordZonedTime(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = recordValue(record, key);
    if (!value || !value->is_string()) return std::nullopt;
    const boost::json::string_view text = value->get_string();
    return parseZonedIsoDateTime(std::string_view(text.data(), text.size()));
}

QString shownPlain(const boost::json::object &record, boost::json::string_view key)
{
    return valueText(valueOrNull(record, key));
}

const boost::json::object *recordObject(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = recordValue(record, key);
    return value && value->is_object() ? &value->get_object() : nullptr;
}

RecordRefs recordObjects(const boost::json::object &record, boost::json::string_view key)
{
    return objectsOf(recordValue(record, key));
}

QStringList recordTexts(const boost::json::object &record, boost::json::string_view key)
{
    QStringList texts;
    const boost::json::value *list = recordValue(record, key);
    if (!list || !list->is_array()) return texts;
    for (const boost::json::value &element : list->get_array())
        texts.append(plainText(element));
    return texts;
}

RecordRefs payloadTrades(const JournalPayload &payload)
{
    return payloadList(payload, "trades");
}

RecordRefs payloadPositions(const JournalPayload &payload)
{
    return payloadList(payload, "open_positions");
}

RecordRefs payloadIssues(const JournalPayload &payload)
{
    return payloadList(payload, "issues");
}

QString tradeKey(const boost::json::object &record)
{
    if (const std::optional<QString> id = recordText(record, "id")) return *id;
    const QString position = recordText(record, "source_position_id").value_or(textOrNull(record, "symbol"));
    return QStringLiteral("position:%1:%2:%3")
        .arg(textOrNull(record, "account_id"), position, textOrNull(record, "opened_at"));
}

bool isLong(const boost::json::object &record)
{
    return textIs(record, "direction", u"long");
}

const boost::json::value *entryPrice(const boost::json::object &record)
{
    return firstPresent(record, "average_entry", "entry_price");
}

const boost::json::value *currentPrice(const PositionRecord &position)
{
    return firstPresent(position, "current_price", "mark_price");
}

bool isLiveTrade(const TradeRecord &trade)
{
    return textIs(trade, "environment", u"live");
}

bool isBrokerReported(const TradeRecord &trade)
{
    return textIs(trade, "pnl_basis", u"broker_reported");
}

bool isFromMt5Deals(const TradeRecord &trade)
{
    return textIs(trade, "pnl_basis", u"mt5_deals");
}

RecordRefs tradeFills(const TradeRecord &trade)
{
    return recordObjects(trade, "fills");
}

QStringList unavailableReasons(const TradeRecord &trade)
{
    return recordTexts(trade, "unavailable_reasons");
}

const ReviewRecord *tradeReview(const TradeRecord &trade)
{
    return recordObject(trade, "review");
}

QStringList reviewTags(const ReviewRecord &review)
{
    return recordTexts(review, "tags");
}

const boost::json::object *checklistAnswers(const ReviewRecord &review)
{
    return recordObject(review, "checklist_answers");
}

const PlaybookSnapshot *playbookSnapshot(const ReviewRecord &review)
{
    return recordObject(review, "playbook_snapshot");
}

const boost::json::object *snapshotDocument(const PlaybookSnapshot &snapshot)
{
    return recordObject(snapshot, "document");
}

RecordRefs snapshotChecklist(const PlaybookSnapshot &snapshot)
{
    const boost::json::object *document = snapshotDocument(snapshot);
    return document ? recordObjects(*document, "checklist") : RecordRefs();
}

} // namespace ambrel

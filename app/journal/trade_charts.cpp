/*
 * Turns chart captures into evidence rows and rows into captions. deviceChartRows() filters the
 * notes of a trade and writes each remaining one in the shape that snapshotLabel() and
 * chartPhase() read, with the phase inside document.capture and the terminal in source_kind. The
 * two sides must therefore agree on field names and values. Missing or unreadable fields lead to
 * fallbacks or skipped notes.
 */
#include "journal/trade_charts.h"

#include "core/api.h"
#include "core/device_notes.h"
#include "core/json.h"
#include "core/note_fields.h"
#include "core/trade_records.h"

namespace ambrel {
namespace {

const QString kSeparator = QStringLiteral(" · ");

// The MT4 period codes are minutes.
QString mt4Timeframe(qlonglong minutes)
{
    // Day, week and month are tested before the hour rule, which would turn 1440 into H24. Below
    // them 15 gives M15 and 240 gives H4.
    if (minutes == 1440) return QStringLiteral("D1");
    if (minutes == 10080) return QStringLiteral("W1");
    if (minutes == 43200) return QStringLiteral("MN1");
    if (minutes < 60) return QStringLiteral("M%1").arg(minutes);
    return QStringLiteral("H%1").arg(minutes / 60);
}

// The MT5 terminal's own period codes: minutes below an hour, then flagged values.
QString mt5Timeframe(qlonglong code)
{
    if (code < 60) return QStringLiteral("M%1").arg(code);
    // Hours are stored as 16384 plus their count, so 16388 is H4 and 16396 is H12.
    if (code >= 16385 && code <= 16396) return QStringLiteral("H%1").arg(code - 16384);
    if (code == 16408) return QStringLiteral("D1");
    if (code == 32769) return QStringLiteral("W1");
    if (code == 49153) return QStringLiteral("MN1");
    return QStringLiteral("Chart");
}

// The value's text read as a whole number; none when it is not one.
std::optional<qlonglong> wholeNumber(const boost::json::object &record, boost::json::string_view key)
{
    const std::optional<QString> text = recordText(record, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const qlonglong number = text->toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

const boost::json::object *captureOf(const boost::json::object &row)
{
    const boost::json::object *document = recordObject(row, "document");
    return document ? recordObject(*document, "capture") : nullptr;
}

std::optional<QString> captureText(const boost::json::object &row, boost::json::string_view key)
{
    const boost::json::object *capture = captureOf(row);
    return capture ? recordText(*capture, key) : std::nullopt;
}

template <class Object>
std::optional<qint64> epochMilliseconds(const Object &record, boost::json::string_view key)
{
    const std::optional<UtcTime> time = recordTime(record, key);
    if (!time) return std::nullopt;
    // Cut to whole milliseconds, the unit in which devicePhase() and deviceChartRows() compare it
    // with deal times.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

// The capture's phase, else the first part of the note's caption; a reversal or
// execution that happened at the trade's close or opening is its exit or entry.
QString devicePhase(const boost::json::object *capture, const boost::json::object &note,
                    std::optional<qlonglong> dealTime, std::optional<qint64> opened,
                    std::optional<qint64> closed)
{
    // The result is one of entry, exit and attached. A caption starting "Entry · " gives entry
    // through its first part in lower case. The close is tested before the opening, so a deal at a
    // moment that is both counts as exit, and a reversal matching neither ends as attached.
    if (!capture) return QStringLiteral("attached");
    QString phase;
    if (const std::optional<QString> own = recordText(*capture, "phase")) {
        phase = *own;
    } else {
        const QString text = recordText(note, "text").value_or(QString());
        phase = text.section(kSeparator, 0, 0);
    }
    phase = phase.toLower();
    if ((phase == u"reversal" || phase == u"execution") && dealTime) {
        if (closed && *dealTime == *closed)
            phase = QStringLiteral("exit");
        else if (opened && *dealTime == *opened)
            phase = QStringLiteral("entry");
    }
    if (phase != u"entry" && phase != u"exit") phase = QStringLiteral("attached");
    return phase;
}

boost::json::value jsonText(const QString &text)
{
    // The value copies the characters, so it does not depend on the temporary string, which is
    // gone after this statement.
    return boost::json::value(boost::json::string_view(text.toStdString()));
}

boost::json::value copied(const boost::json::object &record, boost::json::string_view key)
{
    return valueOrNull(record, key);
}

} // namespace

QString chartPhase(const boost::json::object &row)
{
    return captureText(row, "phase").value_or(QStringLiteral("attached"));
}

QString snapshotLabel(const boost::json::object &row)
{
    const std::optional<QString> sourceKind = recordText(row, "source_kind");
    // deviceChartRows() leaves source_kind out when a note has no capture, which is how such a row
    // is told from a captured chart.
    if (row.contains("device_file") && !sourceKind) return QStringLiteral("Earlier device chart");
    const qlonglong timeframe = wholeNumber(row, "timeframe").value_or(0);
    if (sourceKind == u"mt4_auto_chart") {
        // Captures without a phase are read as the execution itself, as for MT5.
        return QStringLiteral("Exact MT4 chart") + kSeparator +
               captureText(row, "phase").value_or(QStringLiteral("execution")) + kSeparator +
               mt4Timeframe(timeframe);
    }
    if (sourceKind == u"mt5_auto_chart") {
        // Both failure states are answered first, since they replace the usual caption. Otherwise
        // a broker candle row with phase entry and timeframe 16388 reads "Broker candles (no
        // indicators) · entry · H4".
        if (textIs(row, "status", u"no_chart")) return QStringLiteral("No matching MT5 chart was open");
        if (textIs(row, "status", u"failed")) return QStringLiteral("MT5 could not capture this chart");
        const bool candles = captureText(row, "kind") == u"broker_candle_chart";
        return (candles ? QStringLiteral("Broker candles (no indicators)")
                        : QStringLiteral("Exact MT5 chart")) +
               kSeparator + captureText(row, "phase").value_or(QStringLiteral("execution")) + kSeparator +
               mt5Timeframe(timeframe);
    }
    return QStringLiteral("Saved record · ") +
           recordText(row, "document_sha256").value_or(QString()).left(12);
}

template <class Object>
std::vector<boost::json::object> deviceChartRows(const DeviceNotes *notes, const Object &trade)
{
    std::vector<boost::json::object> rows;
    if (!notes) return rows;
    const std::optional<qint64> opened = epochMilliseconds(trade, "opened_at");
    const std::optional<qint64> closed = epochMilliseconds(trade, "closed_at");
    for (const NoteRecord &note : notes->forTrade(trade)) {
        const std::optional<QString> file = noteString(*note, "file");
        if (!textIs(*note, "kind", u"image") || !isSavedNote(*note) || !file) continue;
        const boost::json::object *capture = recordObject(*note, "capture");
        const std::optional<qlonglong> dealTime =
            capture ? wholeNumber(*capture, "deal_time_msc") : std::optional<qlonglong>();
        // Both ends belong to the trade: opened at 1000 and closed at 5000, a deal at 5000 stays
        // and one at 5001 is dropped. An unknown end sets no limit, and a capture without a deal
        // time stays, as nothing shows it to be foreign.
        if (dealTime && ((opened && *dealTime < *opened) || (closed && *dealTime > *closed))) continue;
        QString path;
        // A file that cannot be resolved costs just its own row; the remaining notes are still
        // listed.
        try {
            path = notes->file(*file);
        } catch (const ApiFailure &) {
            continue;
        }
        boost::json::object document;
        // A copy is changed, so the stored note keeps its own phase and kind.
        boost::json::object captureCopy = capture ? *capture : boost::json::object();
        captureCopy["phase"] = jsonText(devicePhase(capture, *note, dealTime, opened, closed));
        if (capture && textIs(*capture, "chart_origin", u"broker_candles"))
            captureCopy["kind"] = "broker_candle_chart";
        document["capture"] = std::move(captureCopy);

        boost::json::object row;
        row["id"] = copied(*note, "id");
        row["device_file"] = jsonText(path);
        row["has_image"] = true;
        row["captured_at"] = copied(*note, "created");
        row["status"] = "captured";
        row["timeframe"] = capture ? copied(*capture, "timeframe") : boost::json::value(nullptr);
        if (capture) {
            // The presence of a deal ticket decides the terminal, and with it which table of
            // period codes snapshotLabel() applies to the timeframe.
            row["source_kind"] = recordValue(*capture, "deal_ticket") ? "mt5_auto_chart" : "mt4_auto_chart";
        }
        row["document"] = std::move(document);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. A further trade type needs its own line.
template std::vector<boost::json::object> deviceChartRows(const DeviceNotes *, const boost::json::object &);
template std::vector<boost::json::object> deviceChartRows(const DeviceNotes *, const RecordObject &);

} // namespace ambrel

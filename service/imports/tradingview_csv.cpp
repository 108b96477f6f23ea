#include "imports/tradingview_csv.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace ambrel::service {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kNotOrderHistory =
    "This file is not a TradingView Paper Trading order history. In TradingView open the Paper Trading "
    "panel, choose the History tab (order history) and export it as CSV.";
constexpr std::string_view kEmptyFile =
    "The CSV is empty. In TradingView open the Paper Trading panel, choose the History tab (order "
    "history) and export it as CSV.";
constexpr std::string_view kListOfTrades =
    "This is a TradingView strategy \"List of trades\" export. Export the Paper Trading order history "
    "instead: open the Paper Trading panel, choose the History tab and export it as CSV.";

// The columns read, each with the header names real exports use for it.
enum Column {
    kSymbol,
    kSide,
    kQuantity,
    kFilledQuantity,
    kFillPrice,
    kStatus,
    kCommission,
    kClosingTime,
    kPlacingTime,
    kOrderId,
    kColumnCount
};

constexpr std::array<std::array<std::string_view, 3>, kColumnCount> kHeaderNames{{
    {"symbol", "", ""},
    {"side", "", ""},
    {"qty", "quantity", ""},
    {"filled qty", "filled quantity", ""},
    {"fill price", "avg fill price", "average fill price"},
    {"status", "", ""},
    {"commission", "", ""},
    {"closing time", "close time", "fill time"},
    {"placing time", "place time", ""},
    {"order id", "", ""},
}};

using ColumnIndex = std::array<std::optional<std::size_t>, kColumnCount>;

ColumnIndex columnsOf(const std::vector<std::string> &header)
{
    ColumnIndex index;
    for (std::size_t at = 0; at < header.size(); ++at) {
        const std::string name = lowered(trimmed(header[at]));
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            for (const std::string_view known : kHeaderNames[column])
                if (!known.empty() && name == known && !index[column]) index[column] = at;
        }
    }
    return index;
}

bool hasHeader(const std::vector<std::string> &header, std::string_view name)
{
    for (const std::string &field : header)
        if (lowered(trimmed(field)) == name) return true;
    return false;
}

void requireOrderHistory(const std::vector<std::string> &header, const ColumnIndex &index)
{
    if (hasHeader(header, "trade #") || (hasHeader(header, "signal") && hasHeader(header, "date/time")))
        throw WrongFileKind(std::string(kListOfTrades));
    for (const Column needed : {kSymbol, kSide, kQuantity, kFillPrice, kStatus, kOrderId})
        if (!index[needed]) throw WrongFileKind(std::string(kNotOrderHistory));
    if (!index[kClosingTime] && !index[kPlacingTime]) throw WrongFileKind(std::string(kNotOrderHistory));
}

std::string_view fieldOf(const std::vector<std::string> &fields, const std::optional<std::size_t> &column)
{
    if (!column || *column >= fields.size()) return {};
    return trimmed(fields[*column]);
}

// "BINANCE:TRXUSDT.P" is shown as "TRXUSDT.P"; the exchange only says where.
std::string symbolOf(std::string_view text)
{
    const std::size_t colon = text.find(':');
    return std::string(trimmed(colon == std::string_view::npos ? text : text.substr(colon + 1)));
}

// The instrument a fill is matched by: the symbol with its exchange, as the export names it, so
// BINANCE:BTCUSDT and BYBIT:BTCUSDT stay two positions.
std::string instrumentOf(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::string(trimmed(text));
    return std::string(trimmed(text.substr(0, colon))) + ":" + std::string(trimmed(text.substr(colon + 1)));
}

// The statuses an order history gives its orders; only "Filled" (and a filled quantity) bring a fill.
bool knownStatus(std::string_view word)
{
    static constexpr std::array<std::string_view, 8> kStatuses{"filled",  "cancelled", "canceled", "rejected",
                                                               "expired", "inactive",  "working",  "placing"};
    return word.starts_with("partially") ||
           std::find(kStatuses.begin(), kStatuses.end(), word) != kStatuses.end();
}

bool blank(const CsvRecord &record)
{
    for (const std::string &field : record.fields)
        if (!trimmed(field).empty()) return false;
    return true;
}

bool sameFill(const TradingViewFill &a, const TradingViewFill &b)
{
    return a.instrument == b.instrument && a.buy == b.buy && a.quantity == b.quantity && a.price == b.price &&
           a.commission == b.commission && a.occurredAt == b.occurredAt;
}

struct RowReader {
    const ColumnIndex &index;
    const SourceZone &zone;
    TradingViewOrders &out;
    std::map<std::string, std::size_t> seenOrders; // each order's fill in out.fills
    double total = 0;                              // of the fills' values, quantities and commissions

    void error(int row, std::string text)
    {
        if (out.errors.size() < kMaxListedErrors) out.errors.push_back({row, std::move(text)});
        ++out.errorCount;
    }

    // The filled quantity of the row, none when the row brings no fill (then it is noted as skipped)
    // or cannot be read (an error).
    std::optional<double> filledQuantity(int row, const std::vector<std::string> &fields, double ordered)
    {
        const std::string_view status = fieldOf(fields, index[kStatus]);
        const std::string word = lowered(status);
        // Only a word of the export is a status: anything else is a row read from the wrong columns
        // or of another file, and could hide a fill.
        if (status.empty()) {
            error(row, "The order has no status.");
            return std::nullopt;
        }
        if (!knownStatus(word)) {
            error(row, "Status \"" + std::string(status) + "\" is not an order status.");
            return std::nullopt;
        }
        const std::string_view filledText = fieldOf(fields, index[kFilledQuantity]);
        const std::optional<double> filled = readAmount(filledText);
        if (index[kFilledQuantity] && !filledText.empty() && (!filled || *filled < 0)) {
            error(row, "Filled quantity \"" + std::string(filledText) + "\" is not a number.");
            return std::nullopt;
        }
        if (word == "filled") return filled && *filled > 0 ? *filled : ordered;
        if (filled && *filled > 0) return filled; // a partly filled order, cancelled or not
        if (word.starts_with("partially"))
            out.skipped.push_back(
                {row, "Partially filled order: the export does not give the filled quantity."});
        else
            out.skipped.push_back({row, std::string(status) + " order, not filled."});
        return std::nullopt;
    }

    std::optional<std::int64_t> timeOf(int row, const std::vector<std::string> &fields)
    {
        std::string_view text = fieldOf(fields, index[kClosingTime]);
        const char *name = "Closing time";
        if (text.empty()) {
            text = fieldOf(fields, index[kPlacingTime]);
            name = "Placing time";
        }
        const std::optional<LocalTime> local = readLocalTime(text);
        if (!local) {
            error(row, text.empty()
                           ? std::string("The order has no time.")
                           : std::string(name) + " \"" + std::string(text) + "\" is not a date and time.");
            return std::nullopt;
        }
        return zone.toUtc(*local);
    }

    void read(int row, const std::vector<std::string> &fields)
    {
        const std::string_view quantityText = fieldOf(fields, index[kQuantity]);
        const std::optional<double> ordered = readAmount(quantityText);
        if (!ordered || *ordered <= 0)
            return error(row, "Quantity \"" + std::string(quantityText) + "\" is not a positive number.");
        const std::optional<double> quantity = filledQuantity(row, fields, *ordered);
        if (!quantity) return;
        TradingViewFill fill;
        fill.row = row;
        fill.quantity = *quantity;
        fill.status = std::string(fieldOf(fields, index[kStatus]));
        fill.orderId = std::string(fieldOf(fields, index[kOrderId]));
        if (fill.orderId.empty()) return error(row, "The order has no Order ID.");
        fill.symbol = symbolOf(fieldOf(fields, index[kSymbol]));
        if (fill.symbol.empty()) return error(row, "The order has no symbol.");
        fill.instrument = instrumentOf(fieldOf(fields, index[kSymbol]));
        const std::string side = lowered(fieldOf(fields, index[kSide]));
        if (side != "buy" && side != "sell")
            return error(row, "Side \"" + std::string(fieldOf(fields, index[kSide])) +
                                  "\" is neither Buy nor Sell.");
        fill.buy = side == "buy";
        const std::string_view priceText = fieldOf(fields, index[kFillPrice]);
        const std::optional<double> price = readAmount(priceText);
        if (!price || *price <= 0)
            return error(row, priceText.empty() ? std::string("The filled order has no fill price.")
                                                : "Fill price \"" + std::string(priceText) +
                                                      "\" is not a positive number.");
        fill.price = *price;
        const std::string_view commissionText = fieldOf(fields, index[kCommission]);
        const std::optional<double> commission = readAmount(commissionText);
        if (!commissionText.empty() && !commission)
            return error(row, "Commission \"" + std::string(commissionText) + "\" is not a number.");
        fill.commission = commission.value_or(0);
        const std::optional<std::int64_t> at = timeOf(row, fields);
        if (!at) return;
        fill.occurredAt = *at;
        if (const auto seen = seenOrders.find(fill.orderId); seen != seenOrders.end()) {
            // The same order twice (a file pasted twice) is one fill; two orders of one id, as rows of
            // two files can be, would leave one of them out.
            const TradingViewFill &first = out.fills[seen->second];
            const std::string where =
                "Order " + fill.orderId + " already appears in row " + std::to_string(first.row);
            if (!sameFill(first, fill)) return error(row, where + " with other values.");
            out.skipped.push_back({row, where + "."});
            return;
        }
        // Trades, averages and results are made of sums of these: the file's whole value is kept
        // well within the range of numbers, so none of them can overflow.
        const double value =
            std::abs(fill.price * fill.quantity) + std::abs(fill.quantity) + std::abs(fill.commission);
        if (!withinSums(total + value))
            return error(row, "The amounts of the file up to this row are too large to add up.");
        total += value;
        seenOrders.emplace(fill.orderId, out.fills.size());
        out.fills.push_back(std::move(fill));
    }
};

} // namespace

bool CsvReader::next(CsvRecord &record)
{
    record.fields.clear();
    record.unclosed = false;
    record.strayText = false;
    if (at_ >= content_.size()) return false;
    std::string field;
    bool quoted = false;
    bool closed = false; // the field's quotes are closed: only spaces may follow
    while (at_ < content_.size()) {
        const char c = content_[at_];
        if (quoted) {
            if (c == '"' && at_ + 1 < content_.size() && content_[at_ + 1] == '"') {
                field += '"';
                at_ += 2;
                continue;
            }
            if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                field += c;
            }
            ++at_;
            continue;
        }
        if (closed && c != ',' && c != '\r' && c != '\n' && c != ' ' && c != '\t') record.strayText = true;
        if (c == '"' && !closed && trimmed(field).empty()) {
            field.clear();
            quoted = true;
        } else if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
            closed = false;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && at_ + 1 < content_.size() && content_[at_ + 1] == '\n') ++at_;
            ++at_;
            record.fields.push_back(std::move(field));
            return true;
        } else {
            field += c;
        }
        ++at_;
    }
    record.unclosed = quoted;
    record.fields.push_back(std::move(field));
    return true;
}

std::vector<CsvRecord> csvRecords(std::string_view content)
{
    std::vector<CsvRecord> records;
    CsvReader reader(content);
    CsvRecord record;
    while (reader.next(record))
        records.push_back(record);
    return records;
}

TradingViewOrders readTradingViewOrders(std::string_view content, const SourceZone &zone)
{
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    // One record at a time: a file of many short rows costs no more than its own size.
    CsvReader records(content);
    CsvRecord header;
    int row = 0;
    do {
        if (!records.next(header)) throw WrongFileKind(std::string(kEmptyFile));
        ++row;
    } while (blank(header));
    const ColumnIndex index = columnsOf(header.fields);
    requireOrderHistory(header.fields, index);
    TradingViewOrders orders;
    RowReader reader{index, zone, orders, {}, 0};
    const std::size_t width = header.fields.size();
    CsvRecord record;
    while (records.next(record)) {
        ++row;
        if (record.unclosed) {
            reader.error(row, "A quoted field is not closed.");
            continue;
        }
        if (record.strayText) {
            reader.error(row, "A quoted field has text after its closing quote.");
            continue;
        }
        // A blank line holds no order; pasted text may carry spaces on one.
        if (record.fields.size() == 1 && blank(record)) continue;
        // Columns are taken by their place: a row of another width would be read from the wrong ones.
        if (record.fields.size() != width) {
            const std::size_t count = record.fields.size();
            reader.error(row, "The row has " + std::to_string(count) + (count == 1 ? " field" : " fields") +
                                  "; the header has " + std::to_string(width) + ".");
            continue;
        }
        if (blank(record)) continue; // a row of empty fields, as spreadsheets save
        reader.read(row, record.fields);
    }
    return orders;
}

} // namespace ambrel::service

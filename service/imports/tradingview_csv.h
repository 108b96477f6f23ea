#pragma once

#include "imports/import_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

// A filled order of a TradingView Paper Trading order-history export.
struct TradingViewFill {
    int row = 0; // the file's row, the header being row 1
    std::string orderId;
    std::string symbol;     // as shown, without the exchange prefix: "BINANCE:TRXUSDT.P" is "TRXUSDT.P"
    std::string instrument; // what fills are matched by: with the exchange, "BINANCE:TRXUSDT.P"
    bool buy = true;
    double quantity = 0;
    double price = 0;
    double commission = 0;       // as reported
    std::int64_t occurredAt = 0; // milliseconds since the epoch (UTC)
    std::string status;          // the export's own word, such as "Filled"
};

// A row that is read but brings no fill, or one that cannot be read; text says why.
struct RowNote {
    int row = 0;
    std::string text;
};

// Readers keep the first this many errors of a file and count the rest.
inline constexpr std::size_t kMaxListedErrors = 100;

struct TradingViewOrders {
    std::vector<TradingViewFill> fills;
    std::vector<RowNote> skipped;
    std::vector<RowNote> errors; // the first kMaxListedErrors
    std::size_t errorCount = 0;  // of all errors, listed or not
};

// Reads the CSV (a leading byte-order mark, CRLF or LF line ends, quoted fields). Columns are found by
// their header names, whatever their case and order; a row of another width than the header, or of a
// status the export does not use, is an error. Throws WrongFileKind when the file is not an order
// history (for example a strategy's "List of trades").
TradingViewOrders readTradingViewOrders(std::string_view content, const SourceZone &zone);

// One record of a CSV text; unclosed when a quoted field runs to the end of the text, strayText when
// a quoted field is followed by more than spaces before its separator (the text is kept in the field).
struct CsvRecord {
    std::vector<std::string> fields;
    bool unclosed = false;
    bool strayText = false;
};

// Reads a CSV text one record at a time, one per row (a blank line is a record with one empty field).
class CsvReader {
public:
    explicit CsvReader(std::string_view content) : content_(content) {}
    // The next record into record (its storage reused); false after the last.
    bool next(CsvRecord &record);

private:
    std::string_view content_;
    std::size_t at_ = 0;
};

// Every record of a CSV text.
std::vector<CsvRecord> csvRecords(std::string_view content);

} // namespace ambrel::service

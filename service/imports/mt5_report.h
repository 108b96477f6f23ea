#pragma once

#include "imports/import_text.h"
#include "imports/tradingview_csv.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

// One line of a position in the Positions table: a close of part or all of it.
struct Mt5Close {
    int row = 0;
    std::int64_t closedAt = 0; // milliseconds since the epoch (UTC)
    double volume = 0;
};

// A closed position of an MT5 history report, its money as the report gives it (commission and fee
// signed, negative for a cost). Rows of the same position, as partial closes may be listed, are one.
struct Mt5Position {
    int row = 0; // the report's row of the position's first line, counting every table row from 1
    std::string positionId;
    std::string symbol; // with the broker's suffix, such as "EURUSD.Z"
    bool buy = true;
    double volume = 0;
    double openPrice = 0;
    double closePrice = 0;
    std::int64_t openedAt = 0; // milliseconds since the epoch (UTC)
    std::int64_t closedAt = 0;
    double commission = 0;
    double swap = 0;
    double profit = 0;
    double fee = 0; // from the Deals table: the fees of the deals that opened and closed the position
    std::vector<Mt5Close> closes; // its lines, in the report's order
};

struct Mt5Report {
    std::string login;    // the account number
    std::string name;     // the account holder's name, as the report gives it
    std::string currency; // the account currency the report names, empty when it names none
    std::string server;   // the server the report names, empty when it names none
    std::vector<Mt5Position> positions;
    std::vector<RowNote> errors; // the first kMaxListedErrors
    std::size_t errorCount = 0;  // of all errors, listed or not
};

// Reads the HTML "Trade History Report" of the MT5 desktop terminal (English): its header lines and
// its Positions table, with fees from its Deals table. A position whose amounts cannot be added up,
// or a line of either table covering other columns than its header, is an error, not a position. Times are
// read in zone. Throws WrongFileKind for a Strategy Tester report, an MT4 statement, a report without a
// Positions table or a file that is not such a report.
Mt5Report readMt5Report(std::string_view html, const SourceZone &zone);

// A cell of an HTML table row: its text and the columns it spans (at least 1, at most the table's
// width: its widest row, counting each cell once).
struct HtmlCell {
    std::string text;
    int span = 1;
};
using HtmlRow = std::vector<HtmlCell>;

// The rows of the HTML tables, hidden cells left out as a browser shows them. Exposed for the fuzz
// harness.
std::vector<HtmlRow> htmlTableRows(std::string_view html);

} // namespace ambrel::service

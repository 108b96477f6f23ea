/*
 * Reads an HTML account report into positions, with their fees and a list of rows that could not
 * be used. htmlTableRows flattens all tables into one list of rows; readMt5Report cuts that list
 * into sections by their title rows, maps the Positions header to columns and lets PositionReader
 * turn each line into a position, joining lines with the same id. addDealFees then adds fees from
 * the Deals section, and dropUnsummable runs last because it sums those fees too. A file of the
 * wrong kind throws, while a bad row is noted through noteError and skipped.
 */
#include "imports/mt5_report.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace ambrel::service {

namespace {

// HTML allows no wider span.
constexpr int kMaxSpan = 1000;

constexpr std::string_view kExportHint =
    "In desktop MT5, open Toolbox → History, choose Positions and All History, then right-click → "
    "Report → HTML.";

std::string withHint(std::string_view first)
{
    return std::string(first) + " " + std::string(kExportHint);
}

// Both texts must be lower-cased already; the search itself does not fold case.
bool contains(std::string_view lowerText, std::string_view lowerWord)
{
    return lowerText.find(lowerWord) != std::string_view::npos;
}

void appendUtf8(std::string &out, std::uint32_t code)
{
    // Zero, surrogates and values past the Unicode range become U+FFFD, so the output stays valid
    // UTF-8 and gains no zero bytes.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC gives E2 82 AC: the top four bits go into the lead byte, then six bits into each
        // byte after it.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the entity at text[0] == '&'; returns how many characters it took (0: not an entity).
std::size_t decodeEntity(std::string_view text, std::string &out)
{
    // The longest entity read is "&#x10FFFF;": the ';' is looked for only that far, so a text of many
    // '&' is read in one pass.
    const std::size_t end = text.substr(0, 11).find(';');
    if (end == std::string_view::npos) return 0;
    const std::string_view name = text.substr(1, end - 1);
    // Names match in their exact case, since the text comes from the original document. nbsp
    // becomes a plain space, so a cell holding only that counts as empty once collapsed.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed{
        {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
    for (const auto &[known, text] : kNamed) {
        if (name != known) continue;
        out += text;
        return end + 1;
    }
    if (name.size() < 2 || name[0] != '#') return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    // "&#65;" has the digits "65" and gives "A", 5 characters taken; "&#x41;" gives the same in
    // base 16. An empty or partly numeric run is not an entity, and the caller keeps the '&' as
    // text.
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto [ptr, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (error != std::errc() || ptr != digits.data() + digits.size()) return 0;
    appendUtf8(out, code);
    return end + 1;
}

// The value of attribute name in a tag's text (lower-cased already), empty when it has none.
std::string attribute(std::string_view tag, std::string_view name)
{
    // An occurrence counts only after whitespace and with '=' following: "data-class" and
    // "classic" are both passed over when looking for "class". The search goes on behind each
    // rejected one, so the loop ends.
    std::size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                       tag[at - 1] == '\r');
        std::size_t rest = at + name.size();
        at = rest;
        if (!starts) continue;
        while (rest < tag.size() && tag[rest] == ' ')
            ++rest;
        if (rest >= tag.size() || tag[rest] != '=') continue;
        ++rest;
        while (rest < tag.size() && tag[rest] == ' ')
            ++rest;
        if (rest >= tag.size()) return {};
        const char quote = tag[rest];
        if (quote == '"' || quote == '\'') {
            const std::size_t close = tag.find(quote, rest + 1);
            return std::string(tag.substr(rest + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                    : close - rest - 1));
        }
        std::size_t end = rest;
        while (end < tag.size() && tag[end] != ' ' && tag[end] != '>' && tag[end] != '/')
            ++end;
        return std::string(tag.substr(rest, end - rest));
    }
    return {};
}

std::string collapsed(std::string_view text)
{
    // A space is written only once a further character follows it and something stands before it,
    // so both ends come out trimmed: " a \n b " gives "a b".
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Builds rows from the tags and text that htmlTableRows feeds it. cell has a value only between a
// cell's start and its end, and that is when text is collected; row gathers the finished cells,
// and rows those of all tables so far. Spans are as written until endTable has run, so the caller
// must end with it.
struct TableReader {
    std::vector<HtmlRow> rows;
    HtmlRow row;
    std::optional<std::string> cell;
    bool inRow = false;
    bool hidden = false;
    int span = 1;
    std::size_t tableStart = 0; // the first row of the table being read

    void endCell()
    {
        if (!cell) return;
        // A hidden cell is dropped whole and takes no column, so columns are counted over visible
        // cells only.
        if (!hidden) row.push_back({collapsed(*cell), span});
        cell.reset();
    }

    void endRow()
    {
        endCell();
        // A row without cells is kept as well: the row numbers in error messages count positions
        // in this list.
        if (inRow) rows.push_back(std::move(row));
        row.clear();
        inRow = false;
    }

    // A span reaches no further than the table is wide: its widest row, counting each cell once.
    void endTable()
    {
        endRow();
        // With 13 cells in the widest row, a title spanning 1000 is cut to 13, and a row with
        // spans 10 and 10 becomes 10 and 3. A cell beyond the width still gets 1, so no span is
        // ever 0.
        std::size_t width = 1;
        for (std::size_t at = tableStart; at < rows.size(); ++at)
            width = std::max(width, rows[at].size());
        for (std::size_t at = tableStart; at < rows.size(); ++at) {
            std::size_t used = 0;
            for (HtmlCell &spanned : rows[at]) {
                const std::size_t room = width > used ? width - used : 1;
                spanned.span =
                    static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(spanned.span), room));
                used += static_cast<std::size_t>(spanned.span);
            }
        }
        // The next table is measured from its own first row.
        tableStart = rows.size();
    }

    void tag(std::string_view name, std::string_view whole)
    {
        // HTML lets closing tags be left out, so a new row, cell or table also ends the one that
        // is open.
        if (name == "tr") {
            endRow();
            inRow = true;
        } else if (name == "/table" || name == "table") {
            endTable();
        } else if (name == "/tr") {
            endRow();
        } else if (name == "td" || name == "th") {
            endCell();
            if (!inRow) inRow = true;
            cell.emplace();
            hidden = contains(attribute(whole, "class"), "hidden") ||
                     contains(attribute(whole, "style"), "display:none") ||
                     contains(attribute(whole, "style"), "display: none");
            // Stays 1 when colspan is missing, not a number or too large for an int; a 0 or
            // negative value is raised to 1 below.
            int parsed = 1;
            const std::string spanText = attribute(whole, "colspan");
            std::from_chars(spanText.data(), spanText.data() + spanText.size(), parsed);
            span = std::clamp(parsed, 1, kMaxSpan);
        } else if (name == "/td" || name == "/th") {
            endCell();
        } else if (name == "br" || name == "br/" || name == "div" || name == "/div" || name == "p") {
            // Keeps the words on both sides of a break apart; collapsed later reduces repeated
            // spaces.
            if (cell) *cell += ' ';
        }
    }
};

// Skips what is between <tag ...> and </tag>, for script and style blocks.
std::size_t skipBlock(std::string_view lower, std::size_t from, std::string_view name)
{
    // Stops at the end tag itself, which the main loop then reads as any other tag. A block that
    // is never closed swallows the rest.
    const std::size_t end = lower.find("</" + std::string(name), from);
    return end == std::string_view::npos ? lower.size() : end;
}

} // namespace

std::vector<HtmlRow> htmlTableRows(std::string_view html)
{
    // lowered keeps every byte in its place, so one index serves both texts: tags are matched in
    // lower, while cell text is copied from html with its case.
    const std::string lower = lowered(html);
    TableReader reader;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            // Comments go first, as a '>' inside one would otherwise be taken for the end of a
            // tag.
            if (lower.compare(i, 4, "<!--") == 0) {
                const std::size_t end = lower.find("-->", i + 4);
                i = end == std::string::npos ? html.size() : end + 3;
                continue;
            }
            const std::size_t end = lower.find('>', i);
            // A '<' with no '>' after it ends the reading; what was collected up to there is kept.
            if (end == std::string::npos) break;
            const std::string_view whole = std::string_view(lower).substr(i + 1, end - i - 1);
            std::size_t nameEnd = 0;
            while (nameEnd < whole.size() && whole[nameEnd] != ' ' && whole[nameEnd] != '\t' &&
                   whole[nameEnd] != '\n' && whole[nameEnd] != '\r')
                ++nameEnd;
            const std::string_view name = whole.substr(0, nameEnd);
            i = end + 1;
            if (name == "script" || name == "style") {
                i = skipBlock(lower, i, name);
                continue;
            }
            reader.tag(name, whole);
            continue;
        }
        if (c == '&' && reader.cell) {
            // Nothing taken means a literal '&', which falls through to the copy below.
            const std::size_t taken = decodeEntity(html.substr(i), *reader.cell);
            if (taken > 0) {
                i += taken;
                continue;
            }
        }
        if (reader.cell) *reader.cell += c;
        ++i;
    }
    // Flushes a cell, row or table that the document left open, and settles the last table's
    // spans.
    reader.endTable();
    // A member of a local is not moved on return by itself, so without std::move all rows would be
    // copied.
    return std::move(reader.rows);
}

namespace {

// The fields of a position line, used as indexes into ColumnIndex. kColumnCount is its size and,
// in positionColumns, stands for "no second column".
enum Column {
    kOpenTime,
    kPosition,
    kSymbol,
    kType,
    kVolume,
    kOpenPrice,
    kCloseTime,
    kClosePrice,
    kCommission,
    kSwap,
    kProfit,
    kColumnCount
};

using ColumnIndex = std::array<std::optional<std::size_t>, kColumnCount>;

// The cell that covers the column, the columns counted with each cell's span.
const HtmlCell *cellAt(const HtmlRow &row, std::size_t column)
{
    // With spans 1, 2, 1 the second cell covers columns 1 and 2, so both give that cell; a column
    // past the end gives null.
    std::size_t first = 0;
    for (const HtmlCell &cell : row) {
        const std::size_t next = first + static_cast<std::size_t>(cell.span);
        if (column < next) return &cell;
        first = next;
    }
    return nullptr;
}

// Each cell with the first column it covers.
template <class Fn> void eachColumn(const HtmlRow &row, Fn fn)
{
    std::size_t first = 0;
    for (const HtmlCell &cell : row) {
        fn(first, cell);
        first += static_cast<std::size_t>(cell.span);
    }
}

// The Positions header names its two times and two prices alike: the first is the opening one.
ColumnIndex positionColumns(const HtmlRow &header)
{
    ColumnIndex index;
    eachColumn(header, [&](std::size_t at, const HtmlCell &cell) {
        const std::string name = lowered(trimmed(cell.text));
        // The first header of a name fills first and the next one fills second; later repeats are
        // ignored. kColumnCount must be tested before index[second] is read, as it lies outside
        // the array.
        auto set = [&](Column first, Column second) {
            if (!index[first])
                index[first] = at;
            else if (second != kColumnCount && !index[second] && at != *index[first])
                index[second] = at;
        };
        if (name == "time") set(kOpenTime, kCloseTime);
        if (name == "price") set(kOpenPrice, kClosePrice);
        if (name == "position" || name == "ticket") set(kPosition, kColumnCount);
        if (name == "symbol") set(kSymbol, kColumnCount);
        if (name == "type") set(kType, kColumnCount);
        if (name == "volume") set(kVolume, kColumnCount);
        if (name == "commission") set(kCommission, kColumnCount);
        if (name == "swap") set(kSwap, kColumnCount);
        if (name == "profit") set(kProfit, kColumnCount);
    });
    return index;
}

void noteError(Mt5Report &report, int row, std::string text)
{
    // Only the list is capped; errorCount goes on counting, so it can exceed the number of texts.
    if (report.errors.size() < kMaxListedErrors) report.errors.push_back({row, std::move(text)});
    ++report.errorCount;
}

// How many columns the row covers, each cell by its span.
std::size_t widthOf(const HtmlRow &row)
{
    std::size_t width = 0;
    for (const HtmlCell &cell : row)
        width += static_cast<std::size_t>(cell.span);
    return width;
}

bool blankRow(const HtmlRow &row)
{
    return std::ranges::all_of(row, [](const HtmlCell &cell) { return trimmed(cell.text).empty(); });
}

// Cells are taken by their columns: a row of another width would be read from the wrong ones.
bool fitsHeader(Mt5Report &report, int row, const HtmlRow &cells, std::size_t width)
{
    // Notes the error itself, so a caller only has to skip the row on false.
    const std::size_t count = widthOf(cells);
    if (count == width) return true;
    noteError(report, row,
              "The row has " + std::to_string(count) + (count == 1 ? " column" : " columns") +
                  "; the table's header has " + std::to_string(width) + ".");
    return false;
}

bool headerRow(const HtmlRow &row, std::string_view first)
{
    return !row.empty() && lowered(trimmed(row.front().text)) == first;
}

// A section title row: one text, once or spread over the row by its span.
std::string sectionTitle(const HtmlRow &row)
{
    // Empty cells are passed over and a text repeated in several cells counts once; two different
    // texts give an empty title. A data row with a single text gives that text, so the caller
    // still compares against its known titles.
    std::string_view title;
    for (const HtmlCell &cell : row) {
        if (cell.text.empty()) continue;
        if (!title.empty() && cell.text != title) return {};
        title = cell.text;
    }
    return lowered(title);
}

std::string_view cellOf(const HtmlRow &row, const std::optional<std::size_t> &column)
{
    // A column the header lacks, a row too short and a blank cell all come out as empty text, so
    // callers need a single test.
    if (!column) return {};
    const HtmlCell *cell = cellAt(row, *column);
    return cell ? trimmed(cell->text) : std::string_view();
}

// "0.1", or "0.1 / 0.1" as volumes are sometimes written (the first is the volume).
std::optional<double> volumeOf(std::string_view text)
{
    const std::size_t slash = text.find('/');
    return readAmount(slash == std::string_view::npos ? text : text.substr(0, slash));
}

// "5012345 (USD, MetaQuotes-Demo, demo, Hedge)": the login, then the currency and server.
void readAccountLine(std::string_view text, Mt5Report &report)
{
    text = trimmed(text);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Stays empty when the line does not start with a digit, which makes readMt5Report try the
    // next row.
    report.login = std::string(text.substr(0, digits));
    const std::size_t open = text.find('(');
    // Searching from the '(' keeps close behind open, so the length below cannot wrap around.
    const std::size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return;
    std::string_view inside = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> parts;
    while (!inside.empty()) {
        const std::size_t comma = std::min(inside.find(','), inside.size());
        parts.push_back(trimmed(inside.substr(0, comma)));
        // The last part has no comma after it: the min stops remove_prefix from going past the
        // end.
        inside.remove_prefix(std::min(comma + 1, inside.size()));
    }
    if (!parts.empty() && parts[0].size() == 3) report.currency = std::string(parts[0]);
    if (parts.size() > 1) report.server = std::string(parts[1]);
}

// The value after a "Name:"-style label in the report's head.
std::string labelled(const HtmlRow &row, std::string_view label)
{
    // Returns the first cell after the label that is neither blank nor the label again. A label in
    // the last cell has no value and gives empty text.
    for (std::size_t at = 0; at + 1 < row.size(); ++at) {
        if (lowered(trimmed(row[at].text)) != label) continue;
        for (std::size_t value = at + 1; value < row.size(); ++value)
            if (!trimmed(row[value].text).empty() && lowered(trimmed(row[value].text)) != label)
                return std::string(trimmed(row[value].text));
    }
    return {};
}

void requireHistoryReport(const std::string &lowerHtml, bool hasPositions)
{
    // The order picks the message: the specific wrong kinds are named before the general refusal.
    // A Positions table is enough even without the report's usual title. On return the table is
    // known to exist, which readMt5Report depends on.
    if (contains(lowerHtml, "strategy tester report"))
        throw WrongFileKind(withHint("This is a Strategy Tester report, not an account history."));
    if (contains(lowerHtml, "closed transactions:") ||
        (contains(lowerHtml, "<title>statement") && !contains(lowerHtml, "trade history report")))
        throw WrongFileKind(withHint("This is a MetaTrader 4 statement. Use an MT5 account history report."));
    if (!contains(lowerHtml, "trade history report") && !hasPositions)
        throw WrongFileKind(withHint("This file is not an MT5 HTML history report."));
    if (!hasPositions)
        throw WrongFileKind(withHint("This report has no Positions table (an Orders or Deals report)."));
}

// Turns the lines of the Positions table into report.positions, one call of read per line. byId
// gives the place of each id in that vector, not a pointer, because push_back may move the
// elements; nothing may be removed or reordered while the reader is in use.
struct PositionReader {
    const ColumnIndex &index;
    const SourceZone &zone;
    Mt5Report &report;
    std::map<std::string, std::size_t> byId;

    void error(int row, std::string text) { noteError(report, row, std::move(text)); }

    // The table's closing line of totals: money only, no position, time, symbol, type, volume or price.
    bool totalsLine(const HtmlRow &cells) const
    {
        for (const Column column :
             {kOpenTime, kPosition, kSymbol, kType, kVolume, kOpenPrice, kCloseTime, kClosePrice})
            if (!cellOf(cells, index[column]).empty()) return false;
        return true;
    }

    std::optional<double> amount(int row, const HtmlRow &cells, Column column, const char *name,
                                 bool required)
    {
        const std::string_view text = cellOf(cells, index[column]);
        // Commission and swap may be blank, or their columns missing, and count as 0; a blank
        // required amount falls through and is noted as an error.
        if (text.empty() && !required) return 0.0;
        const std::optional<double> value = readAmount(text);
        if (!value) error(row, std::string(name) + " \"" + std::string(text) + "\" is not a number.");
        return value;
    }

    std::optional<std::int64_t> time(int row, const HtmlRow &cells, Column column, const char *name)
    {
        const std::string_view text = cellOf(cells, index[column]);
        const std::optional<LocalTime> local = readLocalTime(text);
        if (!local) {
            error(row, std::string(name) + " \"" + std::string(text) + "\" is not a date and time.");
            return std::nullopt;
        }
        return zone.toUtc(*local);
    }

    void read(int row, const HtmlRow &cells)
    {
        Mt5Position position;
        position.row = row;
        position.positionId = std::string(cellOf(cells, index[kPosition]));
        if (position.positionId.empty()) return error(row, "The position has no ticket.");
        position.symbol = std::string(cellOf(cells, index[kSymbol]));
        if (position.symbol.empty()) return error(row, "The position has no symbol.");
        const std::string type = lowered(cellOf(cells, index[kType]));
        if (type != "buy" && type != "sell")
            return error(row, "Type \"" + std::string(cellOf(cells, index[kType])) +
                                  "\" is neither buy nor sell.");
        position.buy = type == "buy";
        const std::optional<double> volume = volumeOf(cellOf(cells, index[kVolume]));
        if (!volume || *volume <= 0)
            return error(row, "Volume \"" + std::string(cellOf(cells, index[kVolume])) +
                                  "\" is not a positive number.");
        position.volume = *volume;
        // These fields are all read before any result is tested, so one pass notes every bad time
        // and amount of a line. A line with any error adds nothing to report.positions.
        const auto opened = time(row, cells, kOpenTime, "Open time");
        const auto closed = time(row, cells, kCloseTime, "Close time");
        const auto openPrice = amount(row, cells, kOpenPrice, "Open price", true);
        const auto closePrice = amount(row, cells, kClosePrice, "Close price", true);
        const auto commission = amount(row, cells, kCommission, "Commission", false);
        const auto swap = amount(row, cells, kSwap, "Swap", false);
        const auto profit = amount(row, cells, kProfit, "Profit", true);
        if (!opened || !closed || !openPrice || !closePrice || !commission || !swap || !profit) return;
        position.openedAt = *opened;
        position.closedAt = *closed;
        position.openPrice = *openPrice;
        position.closePrice = *closePrice;
        position.commission = *commission;
        position.swap = *swap;
        position.profit = *profit;
        // The line's own time and volume are kept apart, since add joins the totals but
        // addDealFees matches deals line by line.
        position.closes.push_back({row, *closed, *volume});
        add(std::move(position));
    }

    // A second line of the same position is a further partial close: volumes, money and the close
    // price (weighted by volume) are joined.
    void add(Mt5Position position)
    {
        // emplace is given the index the position will have if it is new, so it must run before
        // push_back; for a known id it changes nothing and returns the held entry.
        const auto [found, added] = byId.emplace(position.positionId, report.positions.size());
        if (added) {
            report.positions.push_back(std::move(position));
            return;
        }
        Mt5Position &held = report.positions[found->second];
        const double volume = held.volume + position.volume;
        // Must come before held.volume is overwritten. 0.1 closed at 1.10 and 0.3 at 1.20 give
        // (0.11 + 0.36) / 0.4 = 1.175. The divisor is above zero because read refuses other
        // volumes.
        held.closePrice = (held.closePrice * held.volume + position.closePrice * position.volume) / volume;
        held.volume = volume;
        held.openedAt = std::min(held.openedAt, position.openedAt);
        held.closedAt = std::max(held.closedAt, position.closedAt);
        held.commission += position.commission;
        held.swap += position.swap;
        held.profit += position.profit;
        held.closes.push_back(position.closes.front());
    }
};

// A volume as a whole number of hundred-millionths, so a deal and a position line compare exactly.
std::int64_t volumeKey(double volume)
{
    // 0.1 becomes 10000000. The clamp keeps the product at 9e18 or less, within an int64.
    return std::llround(std::clamp(volume, 0.0, 9e10) * 1e8);
}

// The fees of the Deals table given to the positions they belong to: an opening deal ("in") by its
// order, which has the position's ticket; a closing deal ("out") by the symbol, time and volume of
// the position's line it closed.
void addDealFees(const std::vector<HtmlRow> &rows, std::size_t header, std::size_t end,
                 const SourceZone &zone, Mt5Report &report)
{
    // Call it once all positions are read: it matches against their ids and closes.
    std::vector<Mt5Position> &positions = report.positions;
    const std::size_t width = widthOf(rows[header]);
    std::optional<std::size_t> order;
    std::optional<std::size_t> fee;
    std::optional<std::size_t> direction;
    std::optional<std::size_t> symbol;
    std::optional<std::size_t> time;
    std::optional<std::size_t> volume;
    eachColumn(rows[header], [&](std::size_t at, const HtmlCell &cell) {
        const std::string name = lowered(trimmed(cell.text));
        for (auto [known, column] : {std::pair{"order", &order},
                                     {"fee", &fee},
                                     {"direction", &direction},
                                     {"symbol", &symbol},
                                     {"time", &time},
                                     {"volume", &volume}})
            if (name == known && !*column) *column = at;
    });
    if (!order || !fee) return;
    std::map<std::string, double> openingFees;
    using CloseKey = std::tuple<std::string, std::int64_t, std::int64_t>;
    // A multimap, because two deals may share symbol, time and volume; each is then used for a
    // line of its own.
    std::multimap<CloseKey, double> closingFees;
    for (std::size_t at = header + 1; at < end; ++at) {
        const HtmlRow &row = rows[at];
        // Every deal has a time first; the totals line and what follows the table have none.
        if (!readLocalTime(cellOf(row, std::size_t(0)))) continue;
        const int number = static_cast<int>(at + 1);
        if (!fitsHeader(report, number, row, width)) continue;
        const std::string_view feeText = cellOf(row, fee);
        const std::optional<double> value = readAmount(feeText);
        if (!value) {
            if (!feeText.empty())
                noteError(report, number, "Fee \"" + std::string(feeText) + "\" is not a number.");
            continue;
        }
        const std::string way = lowered(cellOf(row, direction));
        // With no direction column, every fee is filed under its order, and only one whose order
        // equals a position's id has an effect.
        if (!direction || way == "in") {
            const std::string_view id = cellOf(row, order);
            if (!id.empty()) openingFees[std::string(id)] += *value;
            continue;
        }
        if (way != "out" && way != "out by") continue;
        const std::optional<LocalTime> local = readLocalTime(cellOf(row, time));
        const std::optional<double> dealVolume = volumeOf(cellOf(row, volume));
        if (!local || !dealVolume || cellOf(row, symbol).empty()) continue;
        closingFees.emplace(
            CloseKey{std::string(cellOf(row, symbol)), zone.toUtc(*local), volumeKey(*dealVolume)}, *value);
    }
    for (Mt5Position &position : positions) {
        if (const auto found = openingFees.find(position.positionId); found != openingFees.end())
            position.fee += found->second;
        for (const Mt5Close &close : position.closes) {
            // Found only when symbol, moment and volume key are all equal; both times went through
            // the same zone.
            const auto found = closingFees.find({position.symbol, close.closedAt, volumeKey(close.volume)});
            if (found == closingFees.end()) continue;
            position.fee += found->second;
            closingFees.erase(found); // each deal closes one line
        }
    }
}

bool finite(std::initializer_list<double> values)
{
    return std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

// A position whose joined amounts or result, or whose result added to those before it, leave the range
// of numbers is an error: it could be neither shown nor stored.
void dropUnsummable(Mt5Report &report)
{
    std::vector<Mt5Position> kept;
    kept.reserve(report.positions.size());
    double total = 0; // of the magnitudes of every amount kept
    for (Mt5Position &position : report.positions) {
        const double result = position.profit + position.commission + position.swap + position.fee;
        // Magnitudes are summed so that large gains and losses cannot cancel out and hide an
        // overflow on the way.
        const double magnitude = std::abs(position.profit) + std::abs(position.commission) +
                                 std::abs(position.swap) + std::abs(position.fee);
        if (!finite({position.volume, position.openPrice, position.closePrice, result}) ||
            !withinSums(total + magnitude)) {
            noteError(report, position.row,
                      "The position's amounts are too large to add up. Export the report again.");
            continue;
        }
        // Only kept positions count, so one oversized position does not push out those after it.
        total += magnitude;
        kept.push_back(std::move(position));
    }
    report.positions = std::move(kept);
}

} // namespace

Mt5Report readMt5Report(std::string_view html, const SourceZone &zone)
{
    if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
    // A UTF-16 file without its byte-order mark, read as UTF-8, has a zero after every character.
    if (html.find('\0') != std::string_view::npos)
        throw WrongFileKind(
            "The report's text holds zero characters, as a UTF-16 file without its byte-order "
            "mark does. Use the original UTF-8 or UTF-16 HTML report exported by MT5.");
    const std::vector<HtmlRow> rows = htmlTableRows(html);
    // Each section: its title's row, and the rows up to the next title.
    std::map<std::string, std::pair<std::size_t, std::size_t>> sections;
    std::string current;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const std::string title = sectionTitle(rows[at]);
        static constexpr std::array<std::string_view, 7> kTitles{
            "positions", "orders", "deals", "open positions", "working orders", "results", "summary"};
        if (std::find(kTitles.begin(), kTitles.end(), title) != kTitles.end()) {
            // A title closes the section before it. Where a title occurs twice, the later one
            // replaces the earlier.
            if (!current.empty()) sections[current].second = at;
            current = title;
            sections[current] = {at, rows.size()};
        }
    }
    if (!current.empty()) sections[current].second = rows.size();
    // Has to come before the lookups of "positions" below: operator[] would quietly add an empty
    // section for a missing one.
    requireHistoryReport(lowered(html), sections.contains("positions"));

    Mt5Report report;
    for (std::size_t at = 0; at < rows.size() && at < sections["positions"].first; ++at) {
        // Only rows above the Positions title are searched, and the first login and name found
        // stay.
        if (report.login.empty()) readAccountLine(labelled(rows[at], "account:"), report);
        if (report.name.empty()) report.name = labelled(rows[at], "name:");
    }
    if (report.login.empty()) throw WrongFileKind(withHint("The report does not show its account number."));

    const auto [title, end] = sections["positions"];
    std::size_t header = title + 1;
    while (header < end && !headerRow(rows[header], "time"))
        ++header;
    if (header >= end) throw WrongFileKind(withHint("The report's Positions table has no header."));
    const ColumnIndex index = positionColumns(rows[header]);
    // Commission and swap are left out of this list, as amount reads them as 0 when absent.
    for (const Column needed :
         {kOpenTime, kPosition, kSymbol, kType, kVolume, kOpenPrice, kCloseTime, kClosePrice, kProfit})
        if (!index[needed]) throw WrongFileKind(withHint("The report's Positions table lacks columns."));
    const std::size_t width = widthOf(rows[header]);
    PositionReader reader{index, zone, report, {}};
    for (std::size_t at = header + 1; at < end; ++at) {
        const HtmlRow &cells = rows[at];
        // Spacer rows, and the closing line of totals, hold no position.
        if (blankRow(cells) || reader.totalsLine(cells)) continue;
        // Counted from 1 over the rows of every table in the file, not within this table.
        const int row = static_cast<int>(at + 1);
        if (fitsHeader(report, row, cells, width)) reader.read(row, cells);
    }

    if (sections.contains("deals")) {
        const auto [dealsTitle, dealsEnd] = sections["deals"];
        std::size_t dealsHeader = dealsTitle + 1;
        while (dealsHeader < dealsEnd && !headerRow(rows[dealsHeader], "time"))
            ++dealsHeader;
        // A Deals section without a header adds no fees and notes nothing.
        if (dealsHeader < dealsEnd) addDealFees(rows, dealsHeader, dealsEnd, zone, report);
    }
    // After the fees, which are part of the sums it checks.
    dropUnsummable(report);
    return report;
}

} // namespace ambrel::service

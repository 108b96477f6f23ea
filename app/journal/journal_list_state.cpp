/*
 * Turns the records of a journal answer into searchable row indexes and runs the list's filters,
 * order and paging over them. The constructor of JournalRowIndex reads the rows in stretches side
 * by side and joins them back in row order; after that, select works on row numbers alone. A build
 * first makes sure that both the closed and the open index fit the given sources, then refilters
 * only if something it filtered by has changed, and last cuts out one page. The kept filter result
 * stays in newest-first order, and the oldest-first view reads it from the back. filteredRows
 * depends on that kept result, so it has rows to give only after a build for the same section.
 */
#include "journal/journal_list_state.h"

#include "core/formatting.h"
#include "core/stretches.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <set>
#include <unordered_map>

namespace ambrel {
namespace {

// Numbers start at 1, so the default serial 0 of a Filtered matches no index. A serial is compared
// instead of an address because a new index may be allocated where a freed one was.
std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> serial = 0; // indexes are made on workers too
    return ++serial;
}

// A value's text form as UTF-8: a text unchanged, a number as its decimal text; none when absent.
bool appendText(const RecordValue *value, std::string &out)
{
    // False tells absent from an empty text, which appends nothing either but returns true.
    if (!value) return false;
    if (value->is_string()) {
        out.append(value->get_string().data(), value->get_string().size());
    } else {
        out += plainText(*value).toStdString();
    }
    return true;
}

// Lower-cases what was appended from `from` on: ASCII at once, anything else through Qt's case rules.
void lowerFrom(std::string &text, std::size_t from)
{
    // The ASCII loop changes letters in place and stops at the first byte of a multi-byte
    // character. The Qt pass then redoes the whole part, which does no harm to letters already
    // lowered.
    bool ascii = true;
    for (std::size_t i = from; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') text[i] = char(c + 32);
    }
    if (ascii) return;
    const QByteArray lowered =
        QString::fromUtf8(text.data() + from, qsizetype(text.size() - from)).toLower().toUtf8();
    // Lower-casing can change the byte length, so everything to the end is replaced. The part must
    // therefore be the last thing in the text, and offsets behind it may only be taken afterwards.
    text.replace(from, std::string::npos, lowered.constData(), std::size_t(lowered.size()));
}

// Numbers are given in order of first sight: "long", "short", "long" become 0, 1, 0. An absent
// value is -1 and takes no number, while an empty text is a name like any other. -1 differs from
// kAny and kNone, so such a row passes only when that field is not filtered.
int intern(std::unordered_map<std::string, int> &names, const RecordValue *value)
{
    if (!value) return -1;
    std::string text;
    appendText(value, text);
    const auto found = names.find(text);
    if (found != names.end()) return found->second;
    const int id = int(names.size());
    names.emplace(std::move(text), id);
    return id;
}

// The values a row's index entry reads, found in one pass over its keys (null reads as absent).
struct RowValues {
    const RecordValue *symbol = nullptr;
    const RecordValue *account = nullptr;
    const RecordValue *direction = nullptr;
    const RecordValue *currency = nullptr;
    const RecordValue *time = nullptr;
    const RecordValue *entryReason = nullptr;
    const RecordValue *lessons = nullptr;
    const RecordArray *tags = nullptr;
};

// The pointers lead into `row` and hold only as long as the record does. The review object is
// remembered and read after the loop, so its place among the keys does not matter; a review that
// is no object, or tags that are no array, count as absent.
RowValues rowValues(const RecordObject &row, std::string_view timeKey)
{
    RowValues out;
    const RecordObject *review = nullptr;
    for (const auto &member : row) {
        const RecordValue &value = member.value();
        if (value.is_null()) continue;
        const std::string_view key(member.key().data(), member.key().size());
        if (key == "symbol")
            out.symbol = &value;
        else if (key == "account_name")
            out.account = &value;
        else if (key == "direction")
            out.direction = &value;
        else if (key == "currency")
            out.currency = &value;
        else if (key == timeKey)
            out.time = &value;
        else if (key == "review" && value.is_object())
            review = &value.get_object();
    }
    if (!review) return out;
    for (const auto &member : *review) {
        const RecordValue &value = member.value();
        if (value.is_null()) continue;
        const std::string_view key(member.key().data(), member.key().size());
        if (key == "entry_reason")
            out.entryReason = &value;
        else if (key == "lessons")
            out.lessons = &value;
        else if (key == "tags" && value.is_array())
            out.tags = &value.get_array();
    }
    return out;
}

// The first 16 bytes of a time text, for ordering most rows without comparing the whole text.
struct TimeKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::string_view text;
    int row = 0;
};

// The first byte lands in the highest bits and missing bytes count as 0, so comparing two numbers
// gives the same order as comparing the bytes. "AB" becomes 0x4142000000000000.
std::uint64_t packed(std::string_view text, std::size_t from)
{
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = from + i;
        out = (out << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
    }
    return out;
}

// The list's order: newest first, rows of the same time in the journal's order (std::sort alone
// leaves those in any order, which another answer may change).
bool newer(const TimeKey &a, const TimeKey &b)
{
    // For "2024-05-01T10:30:00", `high` holds "2024-05-", `low` holds "01T10:30", and only rows
    // equal in both compare the whole text. A row without a time has zeros and an empty text, so
    // it sorts last.
    if (a.high != b.high) return a.high > b.high;
    if (a.low != b.low) return a.low > b.low;
    if (const int order = a.text.compare(b.text); order != 0) return order > 0;
    // Row numbers are unique, so no two different keys compare as equal and the sorted order is
    // fully determined.
    return a.row < b.row;
}

} // namespace

// The result keeps the address of `data`, so it must not be used once that object is gone.
JournalSources JournalSources::of(const JournalData &data)
{
    return {data.journalTrades(), data.positions(), data.journal(), data.accountId(), &data};
}

namespace {

// What one stretch of rows gives the index: its texts and tags, and its names numbered in the
// order the stretch first meets them (numbered for the whole index when the stretches are joined).
struct IndexStretch {
    std::string texts;
    std::vector<std::uint32_t> textStart; // from the stretch's own texts
    std::vector<int> side;
    std::vector<int> currency;
    std::vector<int> tagIds;
    std::vector<std::uint32_t> tagStart; // from the stretch's own tag list
    std::unordered_map<std::string, int> sides;
    std::unordered_map<std::string, int> currencies;
    std::unordered_map<std::string, int> tagNames;
    std::vector<std::string_view> currencyTexts; // the distinct ones, a handful
    // The time keys hold views of these texts. A deque leaves its elements in place when it grows
    // at the end; a vector would move them and leave the views dangling.
    std::deque<std::string> numberTimes;         // the text forms of times the service sent as numbers
};

// Fills `out` with offsets and name numbers that count from the stretch's own start, so stretches
// need nothing from each other while they are read. `times` is shared, but each call writes only
// the slots from `from` up to `to`.
void readStretch(const TradeList &rows, std::string_view timeKey, std::size_t from, std::size_t to,
                 IndexStretch &out, std::vector<TimeKey> &times)
{
    const std::size_t count = to - from;
    out.textStart.reserve(count);
    out.side.reserve(count);
    out.currency.reserve(count);
    out.tagStart.reserve(count);
    out.texts.reserve(count * 96);
    for (std::size_t i = from; i < to; ++i) {
        const RowValues values = rowValues(*rows.items[i], timeKey);
        // Only texts that are not empty are offered as currency choices. The numbering further
        // down also covers numbers and empty texts, since those rows need an entry too.
        if (values.currency && values.currency->is_string() && !values.currency->get_string().empty()) {
            const std::string_view text(values.currency->get_string().data(),
                                        values.currency->get_string().size());
            if (std::ranges::find(out.currencyTexts, text) == out.currencyTexts.end())
                out.currencyTexts.push_back(text);
        }
        out.textStart.push_back(std::uint32_t(out.texts.size()));
        out.tagStart.push_back(std::uint32_t(out.tagIds.size()));
        const std::size_t textFrom = out.texts.size();
        // The four fields and the tags are parted by spaces, which are added even for absent
        // fields. A query with a space in it can thus match across neighbouring fields.
        appendText(values.symbol, out.texts);
        out.texts += ' ';
        appendText(values.account, out.texts);
        out.texts += ' ';
        appendText(values.entryReason, out.texts);
        out.texts += ' ';
        appendText(values.lessons, out.texts);
        out.texts += ' ';
        if (values.tags) {
            bool first = true;
            for (const RecordValue &element : *values.tags) {
                std::string tag;
                if (element.is_string())
                    tag.assign(element.get_string().data(), element.get_string().size());
                else
                    tag = plainText(element).toStdString();
                if (!first) out.texts += ' ';
                first = false;
                out.texts += tag;
                // The tag is numbered in its original case, before the row's text is lowered.
                // Filtering by tag is therefore case-sensitive, while the search finds the tag in
                // either case.
                auto found = out.tagNames.find(tag);
                if (found == out.tagNames.end())
                    found = out.tagNames.emplace(tag, int(out.tagNames.size())).first;
                out.tagIds.push_back(found->second);
            }
        }
        lowerFrom(out.texts, textFrom);
        // The NUL comes after the lower-casing and is counted in the next row's start; searchText
        // takes it off again.
        out.texts += '\0';
        out.side.push_back(intern(out.sides, values.direction));
        out.currency.push_back(intern(out.currencies, values.currency));

        const RecordValue *time = values.time;
        std::string_view text;
        if (time && time->is_string()) {
            text = std::string_view(time->get_string().data(), time->get_string().size());
        } else if (time) {
            text = out.numberTimes.emplace_back(plainText(*time).toStdString());
        }
        // `i` is the position in the whole list, not in the stretch, so the keys need no
        // renumbering when the stretches are joined.
        times[i] = {packed(text, 0), packed(text, 8), text, int(i)};
    }
}

// The stretch's numbers of `local` as the whole index's: names new to `names` are numbered on,
// in the order the stretch met them, so the numbers are those of one pass over all rows.
std::vector<int> joinNames(const std::unordered_map<std::string, int> &local,
                           std::unordered_map<std::string, int> &names)
{
    // A hash map has no useful order, so the names are first laid out by their local number. Those
    // numbers run from 0 without gaps, which fills every slot.
    std::vector<const std::string *> inOrder(local.size());
    for (const auto &[name, id] : local)
        inOrder[std::size_t(id)] = &name;
    std::vector<int> global(local.size());
    // With local "long" 0 and "short" 1, and "short" already 0 in `names`, "long" gets 1 and the
    // result is {1, 0}. The size is read before the insertion, so a new name gets the next free
    // number; a known name keeps its own.
    for (std::size_t id = 0; id < inOrder.size(); ++id)
        global[id] = names.try_emplace(*inOrder[id], int(names.size())).first->second;
    return global;
}

} // namespace

JournalRowIndex::JournalRowIndex(TradeList rows, std::string_view timeKey)
    : rows_(std::move(rows)), serial_(nextSerial())
{
    // An empty index matches the empty list of every later answer and stays: holding its answer
    // would keep that alive as long as the page.
    if (rows_.items.empty()) rows_.owner = nullptr;
    const std::size_t count = rows_.size();
    // Sized up front so that the stretches can write their own slots side by side without a lock.
    std::vector<TimeKey> times(count);
    // Read in stretches side by side (100,000 rows take tens of milliseconds on one thread), then
    // joined in order into what one pass would have made.
    std::vector<IndexStretch> stretches(stretchesOf(count));
    // `timeKey` and the views in `times` are used only inside this constructor. `stretches` has to
    // outlive the sort below, because it owns the texts of times sent as numbers.
    inStretches(count, [&](std::size_t part, std::size_t from, std::size_t to) {
        readStretch(rows_, timeKey, from, to, stretches[part], times);
    });

    std::size_t textSize = 0;
    std::size_t tagCount = 0;
    for (const IndexStretch &stretch : stretches) {
        textSize += stretch.texts.size();
        tagCount += stretch.tagIds.size();
    }
    texts_.reserve(textSize);
    textStart_.reserve(count + 1);
    side_.reserve(count);
    currency_.reserve(count);
    tagIds_.reserve(tagCount);
    tagStart_.reserve(count + 1);
    std::vector<std::string_view> currencyTexts;
    for (const IndexStretch &stretch : stretches) {
        // Both bases must be taken before the stretch's texts and tags are appended: they are what
        // turns its local offsets into offsets of the whole index.
        const auto textBase = std::uint32_t(texts_.size());
        const auto tagBase = std::uint32_t(tagIds_.size());
        texts_ += stretch.texts;
        for (const std::uint32_t start : stretch.textStart)
            textStart_.push_back(textBase + start);
        for (const std::uint32_t start : stretch.tagStart)
            tagStart_.push_back(tagBase + start);
        const std::vector<int> sides = joinNames(stretch.sides, sides_);
        const std::vector<int> currencies = joinNames(stretch.currencies, currencies_);
        const std::vector<int> tags = joinNames(stretch.tagNames, tagNames_);
        // Negative numbers mean absent and are passed on as they are; they have no slot in the
        // translation table.
        for (const int side : stretch.side)
            side_.push_back(side < 0 ? side : sides[std::size_t(side)]);
        for (const int currency : stretch.currency)
            currency_.push_back(currency < 0 ? currency : currencies[std::size_t(currency)]);
        for (const int tag : stretch.tagIds)
            tagIds_.push_back(tags[std::size_t(tag)]);
        for (const std::string_view text : stretch.currencyTexts)
            if (std::ranges::find(currencyTexts, text) == currencyTexts.end()) currencyTexts.push_back(text);
    }
    // One closing entry past the last row lets every row, the last included, find its end at `row
    // + 1`.
    textStart_.push_back(std::uint32_t(texts_.size()));
    tagStart_.push_back(std::uint32_t(tagIds_.size()));

    std::sort(times.begin(), times.end(), newer);
    newestFirst_.reserve(count);
    for (const TimeKey &key : times)
        newestFirst_.push_back(key.row);

    // The set gives both the sorting and the removal of doubles.
    std::set<QString> tags;
    for (const auto &name : tagNames_)
        tags.insert(QString::fromStdString(name.first));
    tags_ = QStringList(tags.begin(), tags.end());
    std::set<QString> currencies;
    for (const std::string_view text : currencyTexts)
        currencies.insert(QString::fromUtf8(text.data(), qsizetype(text.size())));
    currencyNames_ = QStringList(currencies.begin(), currencies.end());
}

// A text unknown to the index gives kNone, which no row carries, so the filter selects nothing. It
// must not fall back to kAny, which would show every row.
int JournalRowIndex::idOf(const Names &names, const QString &text)
{
    if (text.isEmpty()) return kAny;
    const auto found = names.find(text.toStdString());
    return found == names.end() ? kNone : found->second;
}

JournalRowIndex::Filter JournalRowIndex::filterFor(const QString &query, const QString &side,
                                                   const QString &tag, const QString &currency) const
{
    // "all" is a reserved word for the side only; a tag or currency of that name is looked up like
    // any other. The names are matched in their original case.
    return {query.toStdString(), side == QLatin1String("all") ? kAny : idOf(sides_, side),
            idOf(tagNames_, tag), idOf(currencies_, currency)};
}

std::string_view JournalRowIndex::searchText(int row) const
{
    const std::uint32_t start = textStart_[std::size_t(row)];
    // With the texts "ab", NUL, "cde", NUL the starts are 0, 3, 7. Row 1 begins at 3 and is 7 - 3
    // - 1 = 3 bytes long: "cde".
    return std::string_view(texts_).substr(start, textStart_[std::size_t(row) + 1] - start - 1);
}

bool JournalRowIndex::passes(int row, const Filter &filter) const
{
    // The plain number comparisons come first, and the row's span of tags is scanned only if they
    // pass. A row without tags has an empty span and fails any tag filter.
    const std::size_t at = std::size_t(row);
    if (filter.currency != kAny && currency_[at] != filter.currency) return false;
    if (filter.side != kAny && side_[at] != filter.side) return false;
    if (filter.tag == kAny) return true;
    return std::find(tagIds_.begin() + tagStart_[at], tagIds_.begin() + tagStart_[at + 1], filter.tag) !=
           tagIds_.begin() + tagStart_[at + 1];
}

std::vector<int> JournalRowIndex::select(const Filter &filter, const std::vector<int> *from) const
{
    std::vector<int> out;
    const std::string_view query = filter.query;
    // The order of `from` is carried over. It must hold rows of this same index, chosen by a
    // filter that let through at least all the rows this one does. An empty query is found in
    // every text.
    if (from) {
        for (int row : *from)
            if (passes(row, filter) && searchText(row).find(query) != std::string_view::npos)
                out.push_back(row);
        return out;
    }
    out.reserve(newestFirst_.size());
    if (query.empty()) {
        for (int row : newestFirst_)
            if (passes(row, filter)) out.push_back(row);
        return out;
    }
    // One pass over all texts marks the rows that hold the query; no text holds a NUL, so no hit spans two
    // rows.
    std::vector<bool> hit(newestFirst_.size(), false);
    const std::string_view all(texts_);
    std::size_t row = 0;
    for (std::size_t at = all.find(query); at != std::string_view::npos;) {
        // Hits come in rising order, so `row` only moves forward. With the starts 0, 3, 7 a hit at
        // 4 skips row 0, as 3 <= 4, and stops at row 1, as 7 > 4.
        while (textStart_[row + 1] <= at)
            ++row;
        hit[row] = true;
        // Going on at the next row's start skips further hits in the same row. After the last row
        // that is the end of the texts, where a query that is not empty finds nothing and the loop
        // ends.
        at = all.find(query, textStart_[row + 1]);
    }
    // The hits were marked in row order; walking newestFirst_ puts the answer into the list's
    // order.
    for (int row : newestFirst_)
        if (hit[std::size_t(row)] && passes(row, filter)) out.push_back(row);
    return out;
}

QString JournalListState::Build::pagerText() const
{
    // `page` counts from 0: page 2 of 25 rows gives first 21 and last min(30, 25) = 25.
    const int first = page * kPageSize + 1;
    const int last = std::min(page * kPageSize + kPageSize, total);
    return QStringLiteral("%1\u2013%2 of %3 trades").arg(first).arg(last).arg(total);
}

// Any text other than "open" becomes "closed", so `section` starts with one of two values.
JournalListState::JournalListState(const QString &pageSection)
    : section(pageSection == QLatin1String("open") ? QStringLiteral("open") : QStringLiteral("closed"))
{
}

void JournalListState::filter(const std::function<void(JournalListState &)> &change)
{
    // The change runs before the reset, so a page or selection it sets is dropped as well.
    change(*this);
    page = 0;
    selectedKey.reset();
}

void JournalListState::applyView(const boost::json::object &view)
{
    // A missing search becomes empty, a missing side "all", and any section but "open" is closed.
    // Tag, sort and currency keep what the page had.
    filter([&view](JournalListState &state) {
        state.search = recordText(view, "search").value_or(QString());
        state.side = recordText(view, "side").value_or(QStringLiteral("all"));
        state.section = textIs(view, "section", u"open") ? QStringLiteral("open") : QStringLiteral("closed");
    });
}

void JournalListState::clearFilters()
{
    // Going through filter also brings back the first page and drops the selection.
    filter([](JournalListState &state) {
        state.search.clear();
        state.side = QStringLiteral("all");
        state.tag.clear();
        state.sort = QStringLiteral("recent");
    });
}

namespace {

// The preparer and rowIndex must both build their keys here, or a prepared index would not be
// found under the name the list asks for. Without an account the key ends in "all", as in "journal
// rows closed_at all".
std::string rowIndexKey(const char *timeKey, const std::optional<QString> &accountId)
{
    return std::string("journal rows ") + timeKey + ' ' +
           accountId.value_or(QStringLiteral("all")).toStdString();
}

// Both indexes of each new journal answer are made on a worker before the list asks for them.
const bool kRowIndexesPrepared =
    (addJournalPreparer([](const JournalReading &reading) {
         // The pairing of lists and time keys has to match the one in indexFor: closed trades by
         // "closed_at", positions by "opened_at".
         return DerivedValues{
             derivedValue(rowIndexKey("closed_at", reading.accountId),
                          std::make_shared<const JournalRowIndex>(reading.journalTrades, "closed_at")),
             derivedValue(rowIndexKey("opened_at", reading.accountId),
                          std::make_shared<const JournalRowIndex>(reading.positions, "opened_at"))};
     }),
     true);

// The index of `rows`, kept by the journal data (when there is one) for the next list of the same scope.
std::shared_ptr<const JournalRowIndex> rowIndex(const JournalSources &sources, const TradeList &rows,
                                                const char *timeKey)
{
    // Wrapped in a function so that the costly reading of the rows can be left out when a kept
    // index is used.
    const auto make = [&rows, timeKey] { return JournalRowIndex(rows, timeKey); };
    if (!sources.data) return std::make_shared<const JournalRowIndex>(make());
    const std::string key = rowIndexKey(timeKey, sources.accountId);
    // The key names only the time key and the scope, not the answer; sameRows tells whether a kept
    // index belongs to these very rows.
    return sources.data->derived<JournalRowIndex>(
        key, make, [&rows](const JournalRowIndex &index) { return index.sameRows(rows); });
}

} // namespace

std::size_t JournalRowIndex::bytes() const
{
    // Capacity is counted rather than size, since it is what the vector really holds. sizeof does
    // not evaluate values[0], so an empty vector is fine here.
    const auto vectorBytes = [](const auto &values) { return values.capacity() * sizeof(values[0]); };
    // A hashed name: its node, its text and its bucket.
    const auto namesBytes = [](const Names &names) {
        std::size_t total = names.bucket_count() * sizeof(void *);
        for (const auto &[name, id] : names)
            total += 48 + name.capacity();
        return total;
    };
    const auto textsBytes = [](const QStringList &texts) {
        std::size_t total = std::size_t(texts.capacity()) * sizeof(QString);
        for (const QString &text : texts)
            total += std::size_t(text.size()) * sizeof(QChar);
        return total;
    };
    return sizeof(*this) + vectorBytes(rows_.items) + texts_.capacity() + vectorBytes(textStart_) +
           vectorBytes(side_) + vectorBytes(currency_) + vectorBytes(tagIds_) + vectorBytes(tagStart_) +
           namesBytes(sides_) + namesBytes(currencies_) + namesBytes(tagNames_) + vectorBytes(newestFirst_) +
           textsBytes(tags_) + textsBytes(currencyNames_);
}

// Both indexes are brought up to date whichever section is shown, because the currencies come from
// both and build takes its tags from the closed one. The returned reference holds until a later
// call replaces that index.
const JournalRowIndex &JournalListState::indexFor(const JournalSources &sources)
{
    if (!closed_ || !closed_->sameRows(sources.trades)) {
        // The old index is handed to replaced_ before the pointer is overwritten; otherwise it
        // could be freed right here, in the middle of a build.
        if (closed_) replaced_.push_back(std::move(closed_));
        closed_ = rowIndex(sources, sources.trades, "closed_at");
        currenciesFresh_ = false;
    }
    if (!openRows_ || !openRows_->sameRows(sources.positions)) {
        if (openRows_) replaced_.push_back(std::move(openRows_));
        openRows_ = rowIndex(sources, sources.positions, "opened_at");
        currenciesFresh_ = false;
    }
    if (!currenciesFresh_) {
        // Read from the kept indexes: walking every record again would cost as much as the page.
        std::set<QString> currencies(closed_->currencyNames().begin(), closed_->currencyNames().end());
        currencies.insert(openRows_->currencyNames().begin(), openRows_->currencyNames().end());
        currencies_ = QStringList(currencies.begin(), currencies.end());
        currenciesFresh_ = true;
    }
    return open() ? *openRows_ : *closed_;
}

void JournalListState::refilter(const JournalRowIndex &index, const QString &query,
                                const QString &effectiveCurrency)
{
    // The tag filter does not apply to open positions. The chosen tag stays in the state and works
    // again when the closed list is back.
    const QString shownTag = open() ? QString() : tag;
    if (filtered_ && filtered_->serial == index.serial() && filtered_->query == query &&
        filtered_->side == side && filtered_->tag == shownTag && filtered_->currency == effectiveCurrency)
        return;
    // A longer query only narrows what the shorter one kept, so typing filters the kept rows.
    const bool narrowing = filtered_ && filtered_->serial == index.serial() && filtered_->side == side &&
                           filtered_->tag == shownTag && filtered_->currency == effectiveCurrency &&
                           query.contains(filtered_->query);
    const auto filter = index.filterFor(query, side, shownTag, effectiveCurrency);
    // The old rows are read here and must stay until select has returned; only then is filtered_
    // overwritten.
    std::vector<int> rows = index.select(filter, narrowing ? &filtered_->rows : nullptr);
    filtered_ = Filtered{index.serial(), query, side, shownTag, effectiveCurrency, std::move(rows)};
}

JournalListState::Build JournalListState::build(const JournalSources &sources)
{
    replaced_.clear(); // those nobody took go now
    const JournalRowIndex &index = indexFor(sources);
    Build out;
    out.currencies = currencies_;
    // A currency that no row has at the moment counts as no filter. `currency` itself is left
    // alone, so the choice takes effect again once such rows return.
    out.effectiveCurrency = currencies_.contains(currency) ? currency : QString();
    out.tags = closed_->tags();
    out.sourceCount = int(index.rows().size());
    // The index texts are lower-cased, so the query must be too; `search` keeps the text as typed.
    refilter(index, search.trimmed().toLower(), out.effectiveCurrency);
    ascending_ = sort == QLatin1String("oldest");

    const auto &rows = filtered_->rows;
    out.total = int(rows.size());
    // 25 rows give 24 / 10 = 2 and 20 rows give 19 / 10 = 1, counted from 0. An empty list has
    // page 0. Only out.page is clamped, the state's own `page` is not changed.
    const int lastPage = std::max(0, (out.total - 1) / kPageSize);
    out.page = std::clamp(page, 0, lastPage);
    const int first = out.page * kPageSize;
    const int end = std::min(first + kPageSize, out.total);
    for (int i = first; i < end; ++i) {
        // For oldest first with 25 rows, i = 0 reads rows[24]. Rows of the same time come out in
        // reverse journal order as well.
        const int row = ascending_ ? rows[std::size_t(out.total - 1 - i)] : rows[std::size_t(i)];
        out.pageRows.push_back(index.rows().items[std::size_t(row)]);
    }
    // The selection is looked for on the shown page only. If it is not there, the first row of the
    // page is shown as selected while selectedKey stays as it was.
    if (selectedKey) {
        for (const auto *row : out.pageRows)
            if (tradeKey(*row) == *selectedKey) out.selected = row;
    }
    if (!out.selected && !out.pageRows.empty()) out.selected = out.pageRows.front();

    const RecordRefs issues = sources.journal ? payloadIssues(*sources.journal) : RecordRefs();
    for (const auto *issue : issues) {
        // Without an account in the sources, the issues of all accounts are shown.
        if (!sources.accountId || textIs(*issue, "account_id", *sources.accountId))
            out.issues.push_back(issue);
    }
    return out;
}

TradeList JournalListState::filteredRows() const
{
    TradeList out;
    const JournalRowIndex *index = open() ? openRows_.get() : closed_.get();
    // After a switch of section the kept result carries the other index's serial, so the answer is
    // empty until the next build.
    if (!index || !filtered_ || filtered_->serial != index->serial()) return out;
    // Passing on the owner keeps the records alive for as long as the caller holds the list.
    out.owner = index->rows().owner;
    const auto &rows = filtered_->rows;
    out.items.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Uses the direction of the last build, not the current `sort`, so the rows match what
        // that build showed.
        const int row = ascending_ ? rows[rows.size() - 1 - i] : rows[i];
        out.items.push_back(index->rows().items[std::size_t(row)]);
    }
    return out;
}

// Writes the three fields that applyView reads back, plus the name. Tag, sort and currency are not
// part of a saved view.
boost::json::object journalViewDocument(const QString &name, const JournalListState &state)
{
    return {{"name", name.toStdString()},
            {"search", state.search.toStdString()},
            {"side", state.side.toStdString()},
            {"section", state.section.toStdString()}};
}

} // namespace ambrel

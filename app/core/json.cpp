#include "core/json.h"

#include "core/record_builder.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include <QThreadPool>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>

namespace ambrel {
namespace {

void appendJson(std::string &out, const boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto &entry : value.get_object()) {
            if (!first) out.push_back(',');
            first = false;
            out += boost::json::serialize(boost::json::string_view(entry.key()));
            out.push_back(':');
            appendJson(out, entry.value());
        }
        out.push_back('}');
        return;
    }
    case boost::json::kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto &item : value.get_array()) {
            if (!first) out.push_back(',');
            first = false;
            appendJson(out, item);
        }
        out.push_back(']');
        return;
    }
    case boost::json::kind::double_:
        out += doubleText(value.get_double());
        return;
    default:
        out += boost::json::serialize(value);
    }
}

// How the parser handlers read numbers: each real number is read again from its text, as
// Boost.JSON 1.81 misreads some 16- and 17-digit texts by an ulp or two; integers as Boost reads them.
struct ExactNumbers {
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();
    using error_code = boost::system::error_code;
    using string_view = boost::json::string_view;

    std::string number; // the text of a number split across pieces

    bool on_number_part(string_view part, error_code &)
    {
        number.append(part.data(), part.size());
        return true;
    }

    // The correctly rounded value of the number's text; Boost's own reading where the text is
    // out of a double's range (it gives the infinity or zero JSON texts like 1e400 stand for).
    double exactly(double boostValue, string_view last)
    {
        const char *begin = last.data();
        const char *end = begin + last.size();
        if (!number.empty()) {
            number.append(last.data(), last.size());
            begin = number.data();
            end = begin + number.size();
        }
        double value = boostValue;
        const auto [ptr, error] = std::from_chars(begin, end, value);
        number.clear();
        // Boost reads a zero with a huge exponent ("0e400") as 0 times infinity; it is zero.
        if (error != std::errc() || ptr != end) return std::isnan(boostValue) ? 0.0 : boostValue;
        return value;
    }
};

// Builds values as Boost.JSON's own parser does, except for the reading of real numbers.
struct ExactHandler : ExactNumbers {
    boost::json::value_stack stack;

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }
    bool on_object_begin(error_code &) { return true; }
    bool on_object_end(std::size_t size, error_code &)
    {
        stack.push_object(size);
        return true;
    }
    bool on_array_begin(error_code &) { return true; }
    bool on_array_end(std::size_t size, error_code &)
    {
        stack.push_array(size);
        return true;
    }
    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        stack.push_chars(part);
        return true;
    }
    bool on_key(string_view last, std::size_t, error_code &)
    {
        stack.push_key(last);
        return true;
    }
    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        stack.push_chars(part);
        return true;
    }
    bool on_string(string_view last, std::size_t, error_code &)
    {
        stack.push_string(last);
        return true;
    }
    bool on_int64(std::int64_t value, string_view, error_code &)
    {
        number.clear();
        stack.push_int64(value);
        return true;
    }
    bool on_uint64(std::uint64_t value, string_view, error_code &)
    {
        number.clear();
        stack.push_uint64(value);
        return true;
    }
    bool on_double(double value, string_view last, error_code &)
    {
        stack.push_double(exactly(value, last));
        return true;
    }
    bool on_bool(bool value, error_code &)
    {
        stack.push_bool(value);
        return true;
    }
    bool on_null(error_code &)
    {
        stack.push_null();
        return true;
    }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }
};

using ExactParser = boost::json::basic_parser<ExactHandler>;

// Writes the parse events of one batch into a tape for RecordBuilder, numbers read as
// ExactHandler reads them. Texts without escapes stay in the parsed text; the others are copied
// into the tape. Each object and list learns its size and end when it closes.
struct TapeHandler : ExactNumbers {
    using Kind = RecordTape::Kind;
    using Entry = RecordTape::Entry;

    TapeHandler(RecordTape &tape_, std::size_t inputSize) : tape(tape_), inputEnd(tape_.input + inputSize) {}

    RecordTape &tape;
    const char *inputEnd;
    std::vector<std::size_t> open; // the entries of the objects and lists not yet closed
    bool inParts = false;          // a text's first parts are in tape.chars, from partsFrom
    std::size_t partsFrom = 0;

    void push(Kind kind, std::uint64_t payload)
    {
        Entry &entry = tape.entries.emplace_back();
        entry.kind = kind;
        entry.payload = payload;
    }
    void begin(Kind kind)
    {
        open.push_back(tape.entries.size());
        push(kind, 0);
    }
    void end(std::size_t size)
    {
        Entry &entry = tape.entries[open.back()];
        open.pop_back();
        entry.size = static_cast<std::uint32_t>(size);
        entry.payload = tape.entries.size();
        tape.nodes += sizeof(RecordValue) * (1 + size);
    }
    void part(string_view part)
    {
        if (!inParts) partsFrom = tape.chars.size();
        inParts = true;
        tape.chars.append(part.data(), part.size());
    }
    void text(Kind kind, string_view last)
    {
        Entry &entry = tape.entries.emplace_back();
        entry.kind = kind;
        if (!inParts && last.data() >= tape.input && last.data() + last.size() <= inputEnd) {
            entry.payload = static_cast<std::uint64_t>(last.data() - tape.input);
        } else {
            part(last);
            entry.copied = true;
            entry.payload = partsFrom;
        }
        inParts = false;
        entry.size =
            static_cast<std::uint32_t>(entry.copied ? tape.chars.size() - entry.payload : last.size());
        if (kind == Kind::Text && entry.size > RecordValue::kShortText) tape.texts += entry.size;
    }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }
    bool on_object_begin(error_code &)
    {
        begin(Kind::Object);
        return true;
    }
    bool on_object_end(std::size_t size, error_code &)
    {
        end(size);
        return true;
    }
    bool on_array_begin(error_code &)
    {
        begin(Kind::Array);
        return true;
    }
    bool on_array_end(std::size_t size, error_code &)
    {
        end(size);
        return true;
    }
    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        this->part(part);
        return true;
    }
    bool on_key(string_view last, std::size_t, error_code &)
    {
        text(Kind::Key, last);
        return true;
    }
    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        this->part(part);
        return true;
    }
    bool on_string(string_view last, std::size_t, error_code &)
    {
        text(Kind::Text, last);
        return true;
    }
    bool on_int64(std::int64_t value, string_view, error_code &)
    {
        number.clear();
        push(Kind::Int64, static_cast<std::uint64_t>(value));
        return true;
    }
    bool on_uint64(std::uint64_t value, string_view, error_code &)
    {
        number.clear();
        push(Kind::Uint64, value);
        return true;
    }
    bool on_double(double value, string_view last, error_code &)
    {
        const double exact = exactly(value, last);
        std::uint64_t bits;
        std::memcpy(&bits, &exact, sizeof bits);
        push(Kind::Double, bits);
        return true;
    }
    bool on_bool(bool value, error_code &)
    {
        push(Kind::Bool, value ? 1 : 0);
        return true;
    }
    bool on_null(error_code &)
    {
        push(Kind::Null, 0);
        return true;
    }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }
};

using TapeParser = boost::json::basic_parser<TapeHandler>;

// Feeds one piece; false when the text is no JSON (text after a complete value included).
template <class Parser> bool feedParser(Parser &parser, const char *data, std::size_t size)
{
    boost::system::error_code error;
    try {
        const std::size_t used = parser.write_some(true, data, size, error);
        return !error && used == size;
    } catch (const std::exception &) {
        return false; // out of memory for this answer
    }
}

// True when every piece was fed and made one complete JSON text.
template <class Parser> bool parserDone(Parser &parser)
{
    boost::system::error_code error;
    try {
        if (!parser.done()) parser.write_some(false, nullptr, 0, error);
        return !error && parser.done();
    } catch (const std::exception &) {
        return false;
    }
}

// The value once every piece was fed; none when the text ended early or is no JSON.
std::optional<boost::json::value> finishParser(ExactParser &parser)
{
    boost::system::error_code error;
    try {
        if (!parser.done()) parser.write_some(false, nullptr, 0, error);
        if (error || !parser.done()) return std::nullopt;
        return parser.handler().stack.release();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void appendIndented(std::string &out, const boost::json::value &value, int indent, int depth)
{
    const auto newline = [&out, indent](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    if (value.is_object() && !value.get_object().empty()) {
        out += '{';
        bool first = true;
        for (const auto &member : value.get_object()) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            out += boost::json::serialize(boost::json::string_view(member.key()));
            out += ": ";
            appendIndented(out, member.value(), indent, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    if (value.is_array() && !value.get_array().empty()) {
        out += '[';
        bool first = true;
        for (const auto &item : value.get_array()) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            appendIndented(out, item, indent, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    appendJson(out, value);
}

} // namespace

// The arena of one decoded document, or of one batch of it decoded on a worker thread. All the
// arenas of one document count as one memory resource, so a batch's values move into the
// document's tree without a copy. Each keeps its own count of users, so worker threads never
// share one; the document holds every batch arena until its tree is gone.
namespace json_arenas {

class DocumentArena final : public boost::json::memory_resource {
public:
    DocumentArena(std::uint64_t family, std::size_t initialSize) : family_(family), arena_(initialSize) {}
    std::uint64_t family() const { return family_; }

private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        return arena_.allocate(bytes, alignment);
    }
    void do_deallocate(void *, std::size_t, std::size_t) override {}
    bool do_is_equal(const memory_resource &other) const noexcept override { return this == &other; }

    std::uint64_t family_;
    boost::json::monotonic_resource arena_;
};

} // namespace json_arenas
} // namespace ambrel

// Boost.JSON's counted wrapper of a resource says no two wrapped resources are equal, which would
// make every move between a document's arenas a deep copy; this one knows the document.
namespace boost::json::detail {
template <> class shared_resource_impl<ambrel::json_arenas::DocumentArena> final : public shared_resource {
public:
    template <class... Args>
    explicit shared_resource_impl(Args &&...args) : arena_(std::forward<Args>(args)...)
    {
    }

    void *do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        return arena_.allocate(bytes, alignment);
    }
    void do_deallocate(void *at, std::size_t bytes, std::size_t alignment) override
    {
        arena_.deallocate(at, bytes, alignment);
    }
    bool do_is_equal(const memory_resource &other) const noexcept override
    {
        const auto *arena = dynamic_cast<const shared_resource_impl *>(&other);
        return arena && arena->arena_.family() == arena_.family();
    }

private:
    ambrel::json_arenas::DocumentArena arena_;
};
} // namespace boost::json::detail

namespace ambrel {
namespace {

using json_arenas::DocumentArena;

boost::json::storage_ptr newArena(std::uint64_t family, std::size_t initialSize)
{
    return boost::json::make_shared_resource<DocumentArena>(family, initialSize);
}

std::uint64_t newFamily()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// A run of consecutive items of one list, decoded on a worker thread as the list "[...]".
struct Batch {
    bool records = false; // built into `store` as compact records, with no Boost values
    std::string text;
    std::size_t count = 0;                   // items the scanner saw; the decode must give exactly these
    boost::json::storage_ptr arena;          // of the Boost values, when not records
    std::optional<boost::json::array> items; // none when the text is no list of `count` items
    std::shared_ptr<RecordStore> store;
    std::vector<RecordValue> built; // the items in the compact form
    std::promise<void> decoded;
    std::future<void> ready = decoded.get_future(); // taken here, before a worker may set it
};

// The items sit one level deeper in the whole text than in their own list.
boost::json::parse_options batchOptions()
{
    boost::json::parse_options options;
    options.max_depth -= 1;
    return options;
}

// A batch parsed into this worker's tape, then built from it into records in a store of its own.
void decodeRecords(Batch &batch)
{
    // Kept by the worker for its next batch (a batch of the journal takes a few hundred KiB);
    // let go when one huge item made it larger.
    thread_local RecordTape tape;
    constexpr std::size_t kKeptEntries = (1 << 20) / sizeof(RecordTape::Entry);
    constexpr std::size_t kKeptChars = 1 << 20;
    tape.clear();
    tape.input = batch.text.data();
    bool parsed = false;
    {
        TapeParser parser{batchOptions(), tape, batch.text.size()};
        parsed = feedParser(parser, batch.text.data(), batch.text.size()) && parserDone(parser);
    }
    const RecordTape::Entry *list = tape.entries.empty() ? nullptr : &tape.entries.front();
    if (parsed && list->kind == RecordTape::Kind::Array && list->size == batch.count) {
        try {
            batch.store = std::make_shared<RecordStore>();
            RecordBuilder builder(*batch.store);
            builder.reserveFor(tape);
            batch.built.reserve(batch.count);
            std::size_t at = 1;
            for (std::size_t i = 0; i < batch.count; ++i)
                batch.built.push_back(builder.build(tape, at));
            batch.items.emplace(); // decoded: an empty list marks it
        } catch (const std::exception &) {
            batch.store.reset(); // out of memory for this answer
        }
    }
    std::string().swap(batch.text);
    tape.clear();
    if (tape.entries.capacity() > kKeptEntries) std::vector<RecordTape::Entry>().swap(tape.entries);
    if (tape.chars.capacity() > kKeptChars) std::string().swap(tape.chars);
}

void decodeBatch(Batch &batch)
{
    if (batch.records) {
        decodeRecords(batch);
        return;
    }
    ExactParser parser{batchOptions()};
    parser.handler().stack.reset(batch.arena);
    std::optional<boost::json::value> list;
    if (feedParser(parser, batch.text.data(), batch.text.size())) list = finishParser(parser);
    std::string().swap(batch.text);
    if (!list || !list->is_array() || list->get_array().size() != batch.count) return;
    batch.items.emplace(std::move(list->get_array()));
}

// What the whole tree keeps alive: the tree first goes, then the arenas of its batches.
struct DocumentParts {
    // The tree keeps its own arena: it is moved in, never copied into another.
    DocumentParts(std::vector<boost::json::storage_ptr> arenas_, boost::json::value &&root_)
        : arenas(std::move(arenas_)), root(std::move(root_))
    {
    }

    std::vector<boost::json::storage_ptr> arenas;
    boost::json::value root;
};

bool isBlankByte(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

constexpr std::array<bool, 256> kStructure = [] {
    std::array<bool, 256> structure{};
    for (const char c : {'"', '{', '}', '[', ']', ','})
        structure[static_cast<unsigned char>(c)] = true;
    return structure;
}();

// The first '"' or '\\' at or after `at`, or `size`: most of a journal's bytes are inside texts.
std::size_t nextQuoteOrEscape(const char *data, std::size_t at, std::size_t size)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (at + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t escapes = word ^ (kOnes * '\\');
        const std::uint64_t found =
            ((quotes - kOnes) & ~quotes & kHighs) | ((escapes - kOnes) & ~escapes & kHighs);
        if (found) break;
        at += 8;
    }
    while (at < size && data[at] != '"' && data[at] != '\\')
        ++at;
    return at;
}

bool allBlank(const char *data, std::size_t size)
{
    return std::all_of(data, data + size, isBlankByte);
}

// How a stretch of text reads from outside any text at the level of a list's items.
struct RunShape {
    bool items = false; // whole items, with commas at this level between them only
    bool leadingComma = false;
    std::size_t count = 0;
};

// Whole items end the stretch only when its last byte that is no blank closes a value at this
// level: a number or a word there may go on in the next stretch, and a comma would leave the last
// item to it.
RunShape runShape(const char *data, std::size_t size)
{
    if (size == 0) return {};
    int depth = 0;
    std::size_t commas = 0;
    char last = 0; // the last byte outside texts that is no blank
    for (std::size_t at = 0; at < size; ++at) {
        const char c = data[at];
        if (c == '"') {
            for (at = nextQuoteOrEscape(data, at + 1, size); at < size && data[at] == '\\';)
                at = nextQuoteOrEscape(data, at + 2, size);
            if (at >= size) return {}; // it ends inside a text
            last = c;
        } else if (c == '{' || c == '[') {
            ++depth;
            last = c;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return {}; // the list itself ends here
            --depth;
            last = c;
        } else if (c == ',') {
            if (depth == 0) ++commas;
            last = c;
        } else if (!isBlankByte(c)) {
            last = c;
        }
    }
    if (depth != 0 || (last != '}' && last != ']' && last != '"')) return {};
    const bool leadingComma = data[0] == ',';
    return {true, leadingComma, leadingComma ? commas : commas + 1};
}

} // namespace

struct JsonStreamDecoder::Run {
    bool leadingComma = false;
    std::shared_ptr<Batch> batch; // none when the stretch is no run of whole items
};

// The whole text goes through one parser, except the items of lists held directly in the root
// object: a light scanner cuts those into batches for worker threads and gives this parser one
// null in place of each item. The decoded batches then replace the nulls. The text is JSON
// exactly when every part is (the scanner follows the structure as the parser does), so a
// broken text fails as it fails whole.
struct JsonStreamDecoder::Parser {
    Parser(std::size_t batchBytes_, Form form_) : batchBytes(batchBytes_), form(form_)
    {
        // The arena is reference-counted by every value that uses it, so a copy
        // taken from the document stays valid after the document is gone.
        main.handler().stack.reset(newArena(family, 1024));
    }

    // A member of the root object: its key as sent, and the list it holds when that was cut.
    struct Member {
        std::string key;
        std::vector<std::shared_ptr<Batch>> batches;
        std::size_t items = 0;
    };

    void scan(const char *data, std::size_t size);
    bool fits(const Run &run) const;
    void take(const Run &run);
    bool afterRun(const char *data, std::size_t at, std::size_t &from);
    void structure(const char *data, std::size_t at, std::size_t &from);
    std::size_t scanBlocks(const char *data, std::size_t size, std::size_t at, std::size_t &from);
    void enterList();
    void ship();
    void endList();
    void pass(const char *data, std::size_t size)
    {
        if (!failed) failed = !feedParser(main, data, size);
    }
    std::optional<boost::json::value> finishRoot();
    bool batchesDecoded();
    std::optional<JsonDocument> finish();
    std::optional<RecordDocument> finishRecords();
    bool placeBatches(boost::json::value &root, std::vector<boost::json::storage_ptr> &arenas);
    // The root member whose list was cut, or none: the last member of that key, as Boost keeps.
    const Member *cutMember(boost::json::string_view key) const;

    std::size_t batchBytes;
    Form form;
    std::uint64_t family = newFamily();
    ExactParser main{boost::json::parse_options()};
    bool failed = false;
    bool done = false;

    // Where the scanner is in the text.
    enum class Root { Unknown, Object, Other } root = Root::Unknown;
    int depth = 0;
    bool inText = false;
    bool escaped = false;
    bool keyNext = false;   // in the root object, before a member's key
    bool valueNext = false; // in the root object, after a member's colon
    bool inKey = false;
    bool inList = false; // among the items of a list held by a root member
    std::string list;    // the items read since the last batch, after a '['
    std::size_t commas = 0;
    bool afterTakenRun = false; // the list's last item came in a run: a comma comes next
    std::size_t runsTaken = 0;
    std::size_t blockless = 0; // the piece's bytes before this are read one at a time
    std::vector<Member> members;
};

// One of { } [ ] , outside a text.
void JsonStreamDecoder::Parser::structure(const char *data, std::size_t at, std::size_t &from)
{
    switch (data[at]) {
    case '{':
    case '[':
        if (++depth == 1) keyNext = true;
        return;
    case '}':
    case ']':
        if (inList && depth == 2 && afterTakenRun) {
            if (!afterRun(data, at, from)) return;
            inList = false; // every item came in runs
            std::string().swap(list);
        } else if (inList && depth == 2) {
            list.append(data + from, at - from);
            from = at;
            endList();
        }
        --depth;
        return;
    default: // ','
        if (inList && depth == 2) {
            if (afterTakenRun) {
                if (!afterRun(data, at, from)) return;
                pass(data + at, 1);
                from = at + 1;
                return;
            }
            if (list.size() + (at - from) < batchBytes) {
                ++commas;
                return;
            }
            list.append(data + from, at - from);
            ship();
            pass(data + at, 1);
            from = at + 1;
        } else if (depth == 1) {
            keyNext = true;
        }
    }
}

// The comma or the end of the list after a taken run: only blanks may come between them.
bool JsonStreamDecoder::Parser::afterRun(const char *data, std::size_t at, std::size_t &from)
{
    afterTakenRun = false;
    if (!allBlank(list.data() + 1, list.size() - 1) || !allBlank(data + from, at - from)) {
        failed = true;
        return false;
    }
    list.resize(1);
    from = at;
    return true;
}

// The text so far stops just inside a cut list, or just after one of its items.
bool JsonStreamDecoder::Parser::fits(const Run &run) const
{
    return run.batch && form == Form::Records && root == Root::Object && inList && depth == 2 && !inText &&
           !escaped && !inKey && list.size() == 1 && commas == 0 && run.leadingComma == afterTakenRun;
}

// The run's items as one batch, already decoded, with a null for each to the parser.
void JsonStreamDecoder::Parser::take(const Run &run)
{
    Member &member = members.back();
    member.items += run.batch->count;
    member.batches.push_back(run.batch);
    std::string nulls = run.leadingComma ? ",null" : "null";
    nulls.reserve(run.batch->count * 5 + 1);
    for (std::size_t i = 1; i < run.batch->count; ++i)
        nulls += ",null";
    pass(nulls.data(), nulls.size());
    afterTakenRun = true;
    ++runsTaken;
}

#ifdef __SSE2__
namespace {

// Bit i of each mask stands for byte i of the 64 at `data`.
struct Block {
    std::uint64_t quotes = 0;
    std::uint64_t escapes = 0;
    std::uint64_t structure = 0;
};

Block classify(const char *data)
{
    Block block;
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * part));
        const auto bits = [&bytes](char c) {
            return static_cast<std::uint64_t>(
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))));
        };
        const int shift = 16 * part;
        block.quotes |= bits('"') << shift;
        block.escapes |= bits('\\') << shift;
        block.structure |= (bits('{') | bits('}') | bits('[') | bits(']') | bits(',')) << shift;
    }
    return block;
}

// Bit i set when an odd number of the bits 0..i are set: the bytes inside a text, given its quotes.
std::uint64_t prefixXor(std::uint64_t bits)
{
    for (int shift = 1; shift < 64; shift *= 2)
        bits ^= bits << shift;
    return bits;
}

} // namespace

// Below the root object's members the scanner reads 64 bytes at a time: a mask of the bytes
// inside texts, then each bit of structure outside them. A block holding a backslash is left to
// the byte loop. Gives the next byte the byte loop reads.
std::size_t JsonStreamDecoder::Parser::scanBlocks(const char *data, std::size_t size, std::size_t at,
                                                  std::size_t &from)
{
    while (depth >= 2 && at + 64 <= size) {
        const Block block = classify(data + at);
        if (block.escapes) {
            blockless = at + 64;
            return at;
        }
        const std::uint64_t inside = prefixXor(block.quotes) ^ (inText ? ~std::uint64_t(0) : 0);
        std::uint64_t outside = block.structure & ~inside;
        while (outside) {
            const std::size_t here = at + static_cast<std::size_t>(__builtin_ctzll(outside));
            outside &= outside - 1;
            structure(data, here, from);
            if (depth < 2) {
                inText = false;
                return here + 1;
            }
        }
        inText = (inside >> 63) != 0;
        at += 64;
    }
    return at;
}
#endif

void JsonStreamDecoder::Parser::scan(const char *data, std::size_t size)
{
    std::size_t from = 0; // the first byte not yet handed on
    std::size_t keyFrom = 0;
    blockless = 0;
    for (std::size_t at = 0; at < size; ++at) {
#ifdef __SSE2__
        if (depth >= 2 && !escaped && at >= blockless) {
            at = scanBlocks(data, size, at, from);
            if (at == size) break;
        }
#endif
        if (inText) {
            if (escaped) {
                escaped = false;
                continue;
            }
            at = nextQuoteOrEscape(data, at, size);
            if (at == size) break;
            if (data[at] == '\\') {
                escaped = true;
                continue;
            }
            inText = false;
            if (inKey) {
                inKey = false;
                members.back().key.append(data + keyFrom, at + 1 - keyFrom);
            }
            continue;
        }
        // Inside a list only the structure counts; the rest of the bytes are skipped fast.
        if (depth >= 2) {
            while (at < size && !kStructure[static_cast<unsigned char>(data[at])])
                ++at;
            if (at == size) break;
        }
        const char c = data[at];
        if (isBlankByte(c)) continue;
        if (root == Root::Unknown) root = c == '{' ? Root::Object : Root::Other;
        if (root == Root::Other) break; // nothing to cut: the parser reads it all
        if (depth == 1 && valueNext) {
            valueNext = false;
            if (c == '[') {
                pass(data + from, at + 1 - from);
                from = at + 1;
                depth = 2;
                enterList();
                continue;
            }
        }
        if (c == '"') {
            inText = true;
            if (depth == 1 && keyNext) {
                keyNext = false;
                inKey = true;
                keyFrom = at;
                members.emplace_back();
            }
        } else if (c == ':') {
            if (depth == 1) valueNext = true;
        } else if (kStructure[static_cast<unsigned char>(c)]) {
            structure(data, at, from);
        }
    }
    if (inKey) members.back().key.append(data + keyFrom, size - keyFrom);
    if (inList)
        list.append(data + from, size - from);
    else
        pass(data + from, size - from);
}

void JsonStreamDecoder::Parser::enterList()
{
    inList = true;
    afterTakenRun = false;
    list.assign(1, '[');
    commas = 0;
    if (members.empty()) members.emplace_back(); // a text that is no JSON: the parser fails it
}

// Hands the items read so far to a worker thread, and the parser a null for each.
void JsonStreamDecoder::Parser::ship()
{
    auto batch = std::make_shared<Batch>();
    batch->records = form == Form::Records;
    batch->count = commas + 1;
    list.push_back(']');
    if (form == Form::Json) batch->arena = newArena(family, list.size() * 3);
    batch->text = std::move(list);
    Member &member = members.back();
    member.items += batch->count;
    member.batches.push_back(batch);
    QThreadPool::globalInstance()->start([batch] {
        decodeBatch(*batch);
        batch->decoded.set_value();
    });
    std::string nulls = "null";
    nulls.reserve(batch->count * 5);
    for (std::size_t i = 1; i < batch->count; ++i)
        nulls += ",null";
    pass(nulls.data(), nulls.size());
    list.assign(1, '[');
    list.reserve(batchBytes + batchBytes / 4);
    commas = 0;
}

// A list that was cut goes out as a last batch; a short one goes to the parser as it is.
void JsonStreamDecoder::Parser::endList()
{
    inList = false;
    if (!members.back().batches.empty())
        ship();
    else
        pass(list.data() + 1, list.size() - 1);
    std::string().swap(list);
}

std::optional<boost::json::value> JsonStreamDecoder::Parser::finishRoot()
{
    if (failed || done) return std::nullopt;
    done = true;
    if (inList) return std::nullopt; // the text ended inside a list
    std::optional<boost::json::value> root = finishParser(main);
    if (!root || !batchesDecoded()) return std::nullopt;
    return root;
}

// Every batch must decode, those of a key sent twice too. Each member's key is read as text here,
// for cutMember.
bool JsonStreamDecoder::Parser::batchesDecoded()
{
    for (Member &member : members) {
        boost::system::error_code error;
        const boost::json::value key = boost::json::parse(member.key, error);
        member.key = !error && key.is_string() ? std::string(key.get_string()) : std::string();
        for (const auto &batch : member.batches) {
            batch->ready.wait();
            if (!batch->items) return false;
        }
    }
    return true;
}

const JsonStreamDecoder::Parser::Member *
JsonStreamDecoder::Parser::cutMember(boost::json::string_view key) const
{
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        if (member->key == std::string_view(key.data(), key.size()))
            return member->batches.empty() ? nullptr : &*member;
    }
    return nullptr;
}

std::optional<JsonDocument> JsonStreamDecoder::Parser::finish()
{
    std::optional<boost::json::value> root = finishRoot();
    std::vector<boost::json::storage_ptr> arenas;
    if (!root || !placeBatches(*root, arenas)) return std::nullopt;
    auto parts = std::make_shared<DocumentParts>(std::move(arenas), std::move(*root));
    return JsonDocument(parts, &parts->root);
}

// Puts each batch's items in place of their nulls. Of a key sent twice the root object keeps
// the last member, so only that one's batches are placed.
bool JsonStreamDecoder::Parser::placeBatches(boost::json::value &root,
                                             std::vector<boost::json::storage_ptr> &arenas)
{
    for (const Member &member : members) {
        for (const auto &batch : member.batches)
            arenas.push_back(batch->arena);
    }
    if (!root.is_object()) return true;
    for (auto &entry : root.get_object()) {
        const Member *member = cutMember(entry.key());
        if (!member) continue;
        if (!entry.value().is_array() || entry.value().get_array().size() != member->items) return false;
        boost::json::array &items = entry.value().get_array();
        std::size_t at = 0;
        for (const auto &batch : member->batches) {
            for (boost::json::value &item : *batch->items)
                items[at++] = std::move(item);
        }
    }
    return true;
}

// The root in the compact form: its members built into the document's first store, each cut
// list made of its batches' items (built into the batches' own stores on the workers).
std::optional<RecordDocument> JsonStreamDecoder::Parser::finishRecords()
{
    std::optional<boost::json::value> root = finishRoot();
    if (!root) return std::nullopt;
    if (!root->is_object()) return recordDocumentOf(*root); // only a root object's lists are cut
    auto tree = std::make_shared<RecordTree>();
    auto store = std::make_shared<RecordStore>();
    tree->stores.push_back(store);
    RecordBuilder builder(*store);
    builder.reserveFor(*root);
    std::vector<boost::json::string_view> keys;
    std::vector<RecordValue> values;
    for (const auto &entry : root->get_object()) {
        keys.push_back(entry.key());
        const Member *member = cutMember(entry.key());
        if (!member) {
            values.push_back(builder.build(entry.value()));
            continue;
        }
        if (!entry.value().is_array() || entry.value().get_array().size() != member->items)
            return std::nullopt;
        std::vector<const std::vector<RecordValue> *> parts;
        for (const auto &batch : member->batches) {
            parts.push_back(&batch->built);
            tree->stores.push_back(batch->store);
        }
        values.push_back(builder.list(parts));
    }
    tree->root = builder.object(keys, values);
    return RecordTree::document(std::move(tree));
}

JsonStreamDecoder::JsonStreamDecoder(std::size_t batchBytes, Form form)
    : parser_(std::make_unique<Parser>(std::max<std::size_t>(batchBytes, 1), form))
{
}

JsonStreamDecoder::~JsonStreamDecoder() = default;

bool JsonStreamDecoder::feed(const char *data, std::size_t size)
{
    if (parser_->failed || parser_->done) return false;
    if (parser_->root == Parser::Root::Other)
        parser_->pass(data, size);
    else
        parser_->scan(data, size);
    return !parser_->failed;
}

std::shared_ptr<const JsonStreamDecoder::Run> JsonStreamDecoder::readRun(const char *data, std::size_t size)
{
    auto run = std::make_shared<Run>();
    const RunShape shape = runShape(data, size);
    if (!shape.items) return run;
    try {
        auto batch = std::make_shared<Batch>();
        batch->records = true;
        batch->count = shape.count;
        const std::size_t skip = shape.leadingComma ? 1 : 0;
        batch->text.reserve(size - skip + 2);
        batch->text.push_back('[');
        batch->text.append(data + skip, size - skip);
        batch->text.push_back(']');
        decodeBatch(*batch);
        batch->decoded.set_value();
        run->leadingComma = shape.leadingComma;
        run->batch = std::move(batch);
    } catch (const std::exception &) {
        // Out of memory here: the stretch is read again as plain text.
    }
    return run;
}

bool JsonStreamDecoder::feedRun(const Run &run, const char *data, std::size_t size)
{
    if (parser_->failed || parser_->done) return false;
    if (!parser_->fits(run)) return feed(data, size);
    parser_->take(run);
    return !parser_->failed;
}

std::size_t JsonStreamDecoder::runsTaken() const
{
    return parser_->runsTaken;
}

bool JsonStreamDecoder::takesRun(const Run &run) const
{
    return !parser_->failed && !parser_->done && parser_->fits(run);
}

std::optional<JsonStreamDecoder::RunPlace> JsonStreamDecoder::placeOf(const Run &run) const
{
    if (!run.batch || !parser_->done) return std::nullopt;
    for (const Parser::Member &member : parser_->members) {
        std::size_t from = 0;
        for (const auto &batch : member.batches) {
            if (batch == run.batch) {
                if (parser_->cutMember(member.key) != &member) return std::nullopt;
                return RunPlace{member.key, from};
            }
            from += batch->count;
        }
    }
    return std::nullopt;
}

std::size_t JsonStreamDecoder::runItems(const Run &run)
{
    return run.batch ? run.batch->count : 0;
}

bool JsonStreamDecoder::runLeadsWithComma(const Run &run)
{
    return run.leadingComma;
}

std::shared_ptr<RecordStore> JsonStreamDecoder::runStore(const Run &run)
{
    return run.batch ? run.batch->store : nullptr;
}

std::shared_ptr<const JsonStreamDecoder::Run> JsonStreamDecoder::heldRun(const RecordDocument &document,
                                                                         const RunPlace &place,
                                                                         std::size_t count, bool leadingComma,
                                                                         std::shared_ptr<RecordStore> store)
{
    if (!document || !store || count == 0) return nullptr;
    const RecordObject *root = document->if_object();
    const RecordValue *member = root ? root->if_contains(place.key) : nullptr;
    const RecordArray *items = member ? member->if_array() : nullptr;
    if (!items || place.from > items->size() || count > items->size() - place.from) return nullptr;
    auto batch = std::make_shared<Batch>();
    batch->records = true;
    batch->count = count;
    batch->store = std::move(store);
    batch->built.assign(items->begin() + place.from, items->begin() + place.from + count);
    batch->items.emplace();
    batch->decoded.set_value();
    auto run = std::make_shared<Run>();
    run->leadingComma = leadingComma;
    run->batch = std::move(batch);
    return run;
}

std::optional<JsonDocument> JsonStreamDecoder::finish()
{
    return parser_->finish();
}

std::optional<RecordDocument> JsonStreamDecoder::finishRecords()
{
    return parser_->finishRecords();
}

std::string toIndentedJsonText(const boost::json::value &value, int indent)
{
    std::string out;
    appendIndented(out, value, indent, 0);
    return out;
}

std::string doubleText(double value)
{
    if (!std::isfinite(value)) return "null"; // JSON has no NaN or infinity
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::optional<JsonDocument> parseJsonDocument(const QByteArray &text)
{
    JsonStreamDecoder decoder;
    if (!decoder.feed(text)) return std::nullopt;
    return decoder.finish();
}

std::optional<boost::json::value> parseJson(const QByteArray &text)
{
    ExactParser parser{boost::json::parse_options()};
    parser.handler().stack.reset(boost::json::storage_ptr());
    if (!feedParser(parser, text.constData(), static_cast<std::size_t>(text.size()))) return std::nullopt;
    return finishParser(parser);
}

std::string toJsonText(const boost::json::value &value)
{
    std::string out;
    appendJson(out, value);
    return out;
}

QByteArray toJsonBytes(const boost::json::value &value)
{
    const std::string text = toJsonText(value);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ambrel

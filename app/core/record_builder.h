#pragma once

// How the compact journal records are made: the stores that own their bytes, and the builder
// that copies a decoded Boost.JSON value, or the parse events of a batch, into one. Only the
// decoder and record.cpp use this.
#include "core/record.h"

#include <boost/json/array.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambrel {

struct RecordShape {
    std::uint32_t size = 0;
    const boost::json::string_view *keys = nullptr;
    // With many keys: an open-addressing table of key index + 1 (0 = empty), `mask` + 1 slots.
    const std::uint32_t *table = nullptr;
    std::uint32_t mask = 0;
};

// The bytes of the values built into it, its keys (each once) and its key lists (each once).
// A document holds every store its values point into.
class RecordStore {
public:
    boost::json::string_view key(boost::json::string_view text);
    const RecordShape *shape(const std::vector<boost::json::string_view> &keys);
    char *allocate(std::size_t bytes);

private:
    // Looked up by a view, without making a string for each lookup.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    struct Shape {
        std::vector<boost::json::string_view> keys;
        std::vector<std::uint32_t> table;
        RecordShape shape;
    };
    std::unordered_set<std::string, TextHash, std::equal_to<>> keys_; // nodes: a key's bytes never move
    std::unordered_map<std::string, Shape, TextHash, std::equal_to<>> shapes_;
    std::string signature_;
    std::vector<std::unique_ptr<char[]>> blocks_;
};

// The parse events of one batch of the journal in order, as the decoder's handler writes them: a
// flat list the builder reads straight into records, with no Boost.JSON tree in between. A
// member is its key's entry followed by its value's; an object's or a list's entry comes before
// its contents and says where they end. One tape is reused for batch after batch.
struct RecordTape {
    enum class Kind : std::uint8_t { Null, Bool, Int64, Uint64, Double, Text, Key, Object, Array };
    struct Entry {
        Kind kind = Kind::Null;
        bool copied = false;    // a text held in `chars`, not in the parsed input
        std::uint32_t size = 0; // an object's members, a list's items, a text's bytes
        // The bits of a number or bool; where a text starts; the entry after an object or list.
        std::uint64_t payload = 0;
    };

    std::vector<Entry> entries;
    std::string chars;           // texts that held escapes or came in parts
    const char *input = nullptr; // the parsed text, which the other texts point into
    // What RecordBuilder::reserveFor measures for the same value; more when a key is repeated
    // in an object (the values Boost.JSON drops are counted too).
    std::size_t nodes = 0;
    std::size_t texts = 0;

    void clear()
    {
        entries.clear();
        chars.clear();
        input = nullptr;
        nodes = texts = 0;
    }
    boost::json::string_view text(const Entry &entry) const
    {
        return {(entry.copied ? chars.data() : input) + entry.payload, entry.size};
    }
    // The entry after the value at `at`.
    std::size_t next(std::size_t at) const
    {
        const Entry &entry = entries[at];
        return entry.kind == Kind::Object || entry.kind == Kind::Array ? entry.payload : at + 1;
    }
};

// Copies values into a store. reserveFor sizes one block for a whole value, so a batch of the
// journal takes one allocation of exactly its size.
class RecordBuilder {
public:
    explicit RecordBuilder(RecordStore &store);
    void reserveFor(const boost::json::value &value);
    // The same for the values of a tape, from the sizes it measured.
    void reserveFor(const RecordTape &tape) { reserve(tape.nodes, tape.texts); }
    RecordValue build(const boost::json::value &value);
    // The value at `at` of a tape, as build() makes it from the Boost.JSON value of the same text
    // (of a key sent twice, the last value where the key first came); `at` moves past it.
    RecordValue build(const RecordTape &tape, std::size_t &at);
    // A list of the values of several parts, in order (values built into other stores of the
    // same document), and an object of the given members.
    RecordValue list(const std::vector<const std::vector<RecordValue> *> &parts);
    RecordValue object(const std::vector<boost::json::string_view> &keys,
                       const std::vector<RecordValue> &values);

private:
    // A key list as it came in a tape: the shape of its objects, and when a key repeats, where
    // each member's value goes (-1 for a value a later one of the same key replaces).
    struct TapeShape {
        std::uint64_t hash = 0;
        std::size_t from = 0; // its keys in tapeKeys_
        std::size_t size = 0;
        const RecordShape *shape = nullptr;
        std::vector<std::int32_t> places; // empty when no key repeats
    };

    // A text in an open-addressing table of texts by content; `at` null in an empty slot.
    struct Seen {
        const char *at = nullptr;
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
    };

    void reserve(std::size_t nodes, std::size_t texts);
    char *take(std::size_t bytes);
    const char *text(boost::json::string_view text);
    RecordValue textValue(boost::json::string_view text);
    boost::json::string_view tapeKey(boost::json::string_view text);
    std::size_t tapeShape(std::uint64_t hash); // the index in tapeShapes_ of keys_' list
    const RecordObject *buildObject(const RecordTape &tape, std::size_t &at);
    const RecordArray *buildArray(const RecordTape &tape, std::size_t &at);
    // The header of an object of the keys in keys_ (interned), or of a list; what follows is the caller's.
    RecordObject *newObject();
    RecordArray *newArray(std::size_t count);
    const RecordObject *buildObject(const boost::json::object &object);
    const RecordArray *buildArray(const boost::json::array &array);

    RecordStore &store_;
    char *next_ = nullptr; // values, objects and lists
    char *end_ = nullptr;
    char *textNext_ = nullptr; // long texts, each kept once
    char *textEnd_ = nullptr;
    std::vector<Seen> texts_; // long texts already kept, each kept once
    std::size_t textCount_ = 0;
    std::vector<boost::json::string_view> keys_; // of the object being made, interned
    // Of tapes: each key seen, interned, and each key list seen.
    std::vector<Seen> tapeKeyTable_;
    std::size_t tapeKeyCount_ = 0;
    std::vector<std::int32_t> shapeTable_; // index + 1 into tapeShapes_, 0 = empty
    std::vector<TapeShape> tapeShapes_;
    std::vector<boost::json::string_view> tapeKeys_;
    // The key list last seen at each depth and member count (index + 1 into tapeShapes_): the
    // items of a journal mostly repeat it, which a comparison of the key texts confirms.
    std::array<std::int32_t, 256> predicted_{};
    std::size_t depth_ = 0;
};

// A whole document: the root and the stores of everything under it.
struct RecordTree {
    std::vector<std::shared_ptr<RecordStore>> stores;
    RecordValue root;
    static RecordDocument document(std::shared_ptr<RecordTree> tree);
};

} // namespace ambrel

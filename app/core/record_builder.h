#pragma once

// How the compact journal records are made: the stores that own their bytes, and the builder
// that copies a decoded Boost.JSON value into one. Only the decoder and record.cpp use this.
#include "core/record.h"

#include <boost/json/array.hpp>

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

// Copies values into a store. reserveFor sizes one block for a whole value, so a batch of the
// journal takes one allocation of exactly its size.
class RecordBuilder {
public:
    explicit RecordBuilder(RecordStore &store);
    void reserveFor(const boost::json::value &value);
    RecordValue build(const boost::json::value &value);
    // A list of the values of several parts, in order (values built into other stores of the
    // same document), and an object of the given members.
    RecordValue list(const std::vector<const std::vector<RecordValue> *> &parts);
    RecordValue object(const std::vector<boost::json::string_view> &keys,
                       const std::vector<RecordValue> &values);

private:
    char *take(std::size_t bytes);
    const char *text(boost::json::string_view text);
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
    std::unordered_map<std::string_view, const char *> texts_;
    std::vector<boost::json::string_view> keys_; // of the object being made, interned
};

// A whole document: the root and the stores of everything under it.
struct RecordTree {
    std::vector<std::shared_ptr<RecordStore>> stores;
    RecordValue root;
    static RecordDocument document(std::shared_ptr<RecordTree> tree);
};

} // namespace ambrel

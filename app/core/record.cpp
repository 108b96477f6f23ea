/*
 * Builds and reads compact, read-only trees of JSON-like values. A RecordBuilder takes a
 * Boost.JSON value or a decoder's tape and writes headers, values and long texts into blocks owned
 * by a RecordStore, while objects with the same keys in the same order share one RecordShape.
 * Values point into those blocks, so the stores must live as long as the values; a RecordTree
 * holds both and a RecordDocument keeps the tree. Keys are interned, and much of the building code
 * compares them by address. The end of the code turns records back into Boost.JSON and compares
 * the two forms.
 */
#include "core/record.h"

#include "core/record_builder.h"

#include "core/json.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <cstring>
#include <stdexcept>

namespace ambrel {
namespace {

// Returned and not thrown here, so that the throw stands visibly in each reader.
std::invalid_argument wrongKind(const char *wanted)
{
    return std::invalid_argument(std::string("the record value is not ") + wanted);
}

// FNV-1a: short keys, hashed once per lookup in an object of many keys.
std::uint32_t keyHash(boost::json::string_view key)
{
    // RecordStore::shape() places keys by this hash and RecordObject::indexOf() finds them by it,
    // so a change here serves both. The cast to unsigned char keeps bytes of 128 and up from being
    // sign-extended where char is signed.
    std::uint32_t hash = 2166136261u;
    for (const char c : key)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

constexpr std::size_t kLinearKeys = 8; // up to this many keys a scan beats hashing

} // namespace

// The as_ readers check the kind and throw std::invalid_argument on a mismatch, before the
// matching get_ reader is used.
bool RecordValue::as_bool() const
{
    if (!is_bool()) throw wrongKind("a bool");
    return get_bool();
}

std::int64_t RecordValue::as_int64() const
{
    if (!is_int64()) throw wrongKind("an int64");
    return get_int64();
}

std::uint64_t RecordValue::as_uint64() const
{
    if (!is_uint64()) throw wrongKind("a uint64");
    return get_uint64();
}

// Nothing is converted: a number stored as an int64 throws here even though a double could hold
// it.
double RecordValue::as_double() const
{
    if (!is_double()) throw wrongKind("a double");
    return get_double();
}

boost::json::string_view RecordValue::as_string() const
{
    if (!is_string()) throw wrongKind("a string");
    return get_string();
}

const RecordObject &RecordValue::as_object() const
{
    if (!is_object()) throw wrongKind("an object");
    return get_object();
}

const RecordArray &RecordValue::as_array() const
{
    if (!is_array()) throw wrongKind("an array");
    return get_array();
}

// Two failures are possible: std::invalid_argument when this is not an object, std::out_of_range
// when the object lacks the key.
const RecordValue &RecordValue::at(boost::json::string_view key) const
{
    return as_object().at(key);
}

const RecordValue &RecordValue::at(std::size_t index) const
{
    return as_array().at(index);
}

// Covers the kinds without children. Objects and arrays fall to the default and would come out as
// null, which is why toJsonValue() handles them before calling this.
boost::json::value RecordValue::scalar() const
{
    switch (kind_) {
    case boost::json::kind::bool_:
        return get_bool();
    case boost::json::kind::int64:
        return get_int64();
    case boost::json::kind::uint64:
        return get_uint64();
    case boost::json::kind::double_:
        return get_double();
    case boost::json::kind::string:
        // Copies the text, so the result does not depend on the store.
        return boost::json::string(get_string());
    default:
        return nullptr;
    }
}

// The key comes from the shared shape and the value from this object's own slots, paired by
// position. The index is not checked.
RecordObject::Member RecordObject::member(std::size_t index) const
{
    return {shape_->keys[index], values() + index};
}

// Returns the number of keys when the key is absent; find() turns that into the position past the
// last member and if_contains() into null. Small shapes have no table and are scanned.
std::size_t RecordObject::indexOf(boost::json::string_view key) const noexcept
{
    const std::size_t count = shape_->size;
    if (!shape_->table) {
        for (std::size_t i = 0; i < count; ++i) {
            if (shape_->keys[i] == key) return i;
        }
        return count;
    }
    // Linear probing that wraps at the end of the table: after slot 31 of 32 comes slot 0. It ends
    // for an absent key because shape() leaves at least half of the slots empty.
    for (std::uint32_t at = keyHash(key) & shape_->mask;; at = (at + 1) & shape_->mask) {
        const std::uint32_t slot = shape_->table[at];
        if (slot == 0) return count;
        // Slots hold the key's position plus one, since 0 marks an empty slot.
        if (shape_->keys[slot - 1] == key) return slot - 1;
    }
}

const RecordValue *RecordObject::if_contains(boost::json::string_view key) const noexcept
{
    const std::size_t index = indexOf(key);
    return index < size_ ? values() + index : nullptr;
}

RecordObject::iterator RecordObject::find(boost::json::string_view key) const noexcept
{
    return {this, indexOf(key)};
}

const RecordValue &RecordObject::at(boost::json::string_view key) const
{
    const RecordValue *value = if_contains(key);
    if (!value) throw std::out_of_range("the record has no such key");
    return *value;
}

const RecordValue &RecordArray::at(std::size_t index) const
{
    if (index >= size_) throw std::out_of_range("the record list has no such item");
    return items()[index];
}

// --- Building

boost::json::string_view RecordStore::key(boost::json::string_view text)
{
    auto found = keys_.find(std::string_view(text.data(), text.size()));
    if (found == keys_.end()) found = keys_.emplace(text.data(), text.size()).first;
    return {found->data(), found->size()};
}

// The order of the keys counts: a,b and b,a make two shapes. Keys must come from key() of this
// same store, or equal texts would have different addresses and miss the known shape.
const RecordShape *RecordStore::shape(const std::vector<boost::json::string_view> &keys)
{
    // Keys are interned, so a key list is known by the addresses of its keys.
    signature_.resize(keys.size() * sizeof(const char *));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const char *at = keys[i].data();
        // The raw address bytes form the lookup text; with 8-byte pointers, three keys give 24
        // bytes.
        std::memcpy(signature_.data() + i * sizeof at, &at, sizeof at);
    }
    if (const auto found = shapes_.find(std::string_view(signature_)); found != shapes_.end())
        return &found->second.shape;

    // Filled in place because the shape points into the key and table vectors of its own entry,
    // and objects keep the address returned from here.
    Shape &made = shapes_[signature_];
    made.keys = keys;
    made.shape.size = static_cast<std::uint32_t>(keys.size());
    made.shape.keys = made.keys.data();
    if (keys.size() > kLinearKeys) {
        // The size is a power of two so that a mask can replace a division. Nine keys need at
        // least 18 slots and so get 32, with a mask of 31.
        std::uint32_t table = 16;
        while (table < keys.size() * 2)
            table *= 2;
        made.table.assign(table, 0);
        made.shape.mask = table - 1;
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            std::uint32_t at = keyHash(keys[i]) & made.shape.mask;
            while (made.table[at] != 0)
                at = (at + 1) & made.shape.mask;
            made.table[at] = i + 1;
        }
        made.shape.table = made.table.data();
    }
    return &made.shape;
}

// The memory is left uninitialized and is freed with the store. Growth of the block list moves
// only the owning pointers, so addresses handed out earlier stay valid.
char *RecordStore::allocate(std::size_t bytes)
{
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    return blocks_.back().get();
}

namespace {

// Headers take a whole slot too, which keeps the values behind them aligned and at a fixed offset.
// The assertion stops a build in which a header no longer fits.
constexpr std::size_t kSlot = sizeof(RecordValue);
static_assert(sizeof(RecordObject) <= kSlot && sizeof(RecordArray) <= kSlot);

bool isLongText(std::size_t size)
{
    return size > RecordValue::kShortText;
}

// The bytes a value needs in its store beyond its own 16: headers, members and items, and texts
// too long to be held in a value.
void measure(const boost::json::value &value, std::size_t &nodes, std::size_t &texts)
{
    switch (value.kind()) {
    case boost::json::kind::string:
        if (isLongText(value.get_string().size())) texts += value.get_string().size();
        return;
    case boost::json::kind::object:
        // One slot for the header and one per member. For {"a":[1,2]} that is 2 slots for the
        // object and 3 for the array, 80 bytes in all. Keys are not counted, as the store keeps
        // them apart.
        nodes += kSlot * (1 + value.get_object().size());
        for (const auto &member : value.get_object())
            measure(member.value(), nodes, texts);
        return;
    case boost::json::kind::array:
        nodes += kSlot * (1 + value.get_array().size());
        for (const auto &item : value.get_array())
            measure(item, nodes, texts);
        return;
    default:
        return;
    }
}

constexpr std::size_t kBlock = 64 << 10; // what a store grows by past its reservation

// A quick hash of a text's bytes, eight at a time (keys and long texts of a batch).
std::uint64_t textHash(boost::json::string_view text)
{
    // The length goes into the start value because the last bytes are padded with zeros: without
    // it, a text and the same text plus a zero byte could hash alike.
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
    const char *at = text.data();
    std::size_t left = text.size();
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
        hash ^= hash >> 29;
    };
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        // Copied through memcpy because the text may start at any address. A text of 11 bytes
        // gives one full word here and 3 bytes for the tail below.
        std::memcpy(&word, at, 8);
        mix(word);
    }
    if (left) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, left);
        mix(word);
    }
    // Folds the upper half into the lower one, since the callers keep only the low 32 bits.
    return hash ^ (hash >> 32);
}

// Used for lists of interned keys. Each step works on the previous result, so the same keys in
// another order give another hash.
std::uint64_t mixPointer(std::uint64_t hash, const void *pointer)
{
    hash = (hash ^ reinterpret_cast<std::uintptr_t>(pointer)) * 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 31);
}

// The slot of `text` in an open-addressing table of texts (kept at most half full, grown here):
// the slot that holds it, or the empty one where it goes.
template <class Slot>
Slot &slotOf(std::vector<Slot> &table, std::size_t count, boost::json::string_view text, std::uint32_t hash)
{
    // Checked before the search, so the first call creates the 64 slots. Those hold up to 32
    // texts; the next call with a count of 32 doubles the table to 128.
    if ((count + 1) * 2 > table.size()) {
        std::vector<Slot> grown(std::max<std::size_t>(64, table.size() * 2));
        for (const Slot &slot : table) {
            if (!slot.at) continue;
            // The stored hash is enough to place a slot again, and as the texts are already
            // distinct, no comparison is needed.
            for (std::size_t at = slot.hash & (grown.size() - 1);; at = (at + 1) & (grown.size() - 1)) {
                if (!grown[at].at) {
                    grown[at] = slot;
                    break;
                }
            }
        }
        table.swap(grown);
    }
    const std::size_t mask = table.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot &slot = table[at];
        // Hash and length are compared first, so the bytes are read only for a likely match. For
        // an empty slot the caller fills it and raises its count; the reference holds until the
        // table next grows.
        if (!slot.at || (slot.hash == hash && slot.size == text.size() &&
                         std::memcmp(slot.at, text.data(), text.size()) == 0))
            return slot;
    }
}

} // namespace

// The store is only referenced and must outlive the builder.
RecordBuilder::RecordBuilder(RecordStore &store) : store_(store)
{
}

// Walks the whole value once before building, so that one block can hold it all. Repeated long
// texts are counted each time, which makes the text part an upper bound.
void RecordBuilder::reserveFor(const boost::json::value &value)
{
    std::size_t nodes = 0;
    std::size_t texts = 0;
    measure(value, nodes, texts);
    reserve(nodes, texts);
}

void RecordBuilder::reserve(std::size_t nodes, std::size_t texts)
{
    // One block: values from the front, texts after them. A text sent again is kept once, so the
    // end of the text part may stay untouched (and so never takes memory).
    char *block = nodes + texts ? store_.allocate(nodes + texts) : nullptr;
    next_ = block;
    // This is both the end of the value part and the start of the texts. With 80 bytes of nodes
    // and 20 of texts, values fill bytes 0 to 79 and texts start at 80.
    end_ = block + nodes;
    textNext_ = end_;
    textEnd_ = end_ + texts;
}

// Hands out the next bytes of the current block. Requests are whole numbers of slots, which keeps
// every result aligned. When the room is short a new block starts and the rest of the old one
// stays unused; a request above kBlock gets a block of its own size.
char *RecordBuilder::take(std::size_t bytes)
{
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        const std::size_t size = std::max(bytes, kBlock);
        next_ = store_.allocate(size);
        end_ = next_ + size;
    }
    char *at = next_;
    next_ += bytes;
    return at;
}

// Keeps one copy of each distinct text per builder. No closing zero is written, so the length has
// to travel with the pointer.
const char *RecordBuilder::text(boost::json::string_view text)
{
    const auto hash = static_cast<std::uint32_t>(textHash(text));
    Seen &seen = slotOf(texts_, textCount_, text, hash);
    if (seen.at) return seen.at;
    if (static_cast<std::size_t>(textEnd_ - textNext_) < text.size()) {
        const std::size_t size = std::max(text.size(), kBlock);
        textNext_ = store_.allocate(size);
        textEnd_ = textNext_ + size;
    }
    char *at = textNext_;
    std::memcpy(at, text.data(), text.size());
    textNext_ += text.size();
    // `seen` still refers to the table's slot because nothing since slotOf() has touched the
    // table.
    seen = {at, static_cast<std::uint32_t>(text.size()), hash};
    ++textCount_;
    return at;
}

RecordValue RecordBuilder::textValue(boost::json::string_view text)
{
    RecordValue made;
    made.kind_ = boost::json::kind::string;
    if (!isLongText(text.size())) {
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) std::memcpy(made.data_, text.data(), text.size());
        // The size plus one, so that an empty text is stored as 1 and not as 0. The branch for
        // long texts leaves this field alone.
        made.short_ = static_cast<std::uint8_t>(text.size() + 1);
    } else {
        made.write(this->text(text));
        // The length goes to byte 8, behind the pointer.
        made.write(static_cast<std::uint32_t>(text.size()), 8);
    }
    return made;
}

// Scalars are written into the value itself, while objects and arrays become a pointer to a node
// built by recursion, one call level per level of nesting.
RecordValue RecordBuilder::build(const boost::json::value &value)
{
    RecordValue made;
    made.kind_ = value.kind();
    switch (value.kind()) {
    case boost::json::kind::null:
        break;
    case boost::json::kind::bool_:
        made.write(value.get_bool());
        break;
    case boost::json::kind::int64:
        made.write(value.get_int64());
        break;
    case boost::json::kind::uint64:
        made.write(value.get_uint64());
        break;
    case boost::json::kind::double_:
        made.write(value.get_double());
        break;
    case boost::json::kind::string:
        return textValue(value.get_string());
    case boost::json::kind::object:
        made.write(buildObject(value.get_object()));
        break;
    case boost::json::kind::array:
        made.write(buildArray(value.get_array()));
        break;
    }
    return made;
}

namespace {

// Where the values of an object or the items of a list go: right after its header.
RecordValue *slotsAfter(void *header)
{
    return reinterpret_cast<RecordValue *>(static_cast<char *>(header) + kSlot);
}

} // namespace

// Takes its keys from keys_, so the caller fills that list just before. The slots behind the
// header are still raw memory that the caller must fill.
RecordObject *RecordBuilder::newObject()
{
    const RecordShape *shape = store_.shape(keys_);
    return new (take(kSlot * (1 + shape->size))) RecordObject(shape, shape->size);
}

// The items are not constructed here; the caller must write exactly `count` of them.
RecordArray *RecordBuilder::newArray(std::size_t count)
{
    return new (take(kSlot * (1 + count))) RecordArray(count);
}

const RecordObject *RecordBuilder::buildObject(const boost::json::object &object)
{
    keys_.clear();
    for (const auto &member : object)
        keys_.push_back(store_.key(member.key()));
    // The shape must be settled before any member is built, because a nested object clears and
    // refills the shared keys_.
    RecordObject *made = newObject();
    RecordValue *values = slotsAfter(made);
    // The values follow the same order as the keys above, which is what ties a slot to its key.
    for (const auto &member : object)
        new (values++) RecordValue(build(member.value()));
    return made;
}

const RecordArray *RecordBuilder::buildArray(const boost::json::array &array)
{
    RecordArray *made = newArray(array.size());
    RecordValue *items = slotsAfter(made);
    for (const auto &item : array)
        new (items++) RecordValue(build(item));
    return made;
}

// --- Building from a tape

RecordValue RecordBuilder::build(const RecordTape &tape, std::size_t &at)
{
    using Kind = RecordTape::Kind;
    const RecordTape::Entry &entry = tape.entries[at];
    RecordValue made;
    switch (entry.kind) {
    case Kind::Null:
        break;
    case Kind::Bool:
        made.kind_ = boost::json::kind::bool_;
        made.write(entry.payload != 0);
        break;
    case Kind::Int64:
        made.kind_ = boost::json::kind::int64;
        made.write(static_cast<std::int64_t>(entry.payload));
        break;
    case Kind::Uint64:
        made.kind_ = boost::json::kind::uint64;
        made.write(entry.payload);
        break;
    case Kind::Double: {
        double value;
        // The payload carries the bits of the double, so they are copied and not converted as a
        // number.
        std::memcpy(&value, &entry.payload, sizeof value);
        made.kind_ = boost::json::kind::double_;
        made.write(value);
        break;
    }
    case Kind::Text:
    case Kind::Key:
        made = textValue(tape.text(entry));
        break;
    case Kind::Object:
        made.kind_ = boost::json::kind::object;
        made.write(buildObject(tape, at));
        // Returns at once because buildObject() has already moved `at` behind the whole object;
        // the increment below is for values of a single entry.
        return made;
    case Kind::Array:
        made.kind_ = boost::json::kind::array;
        made.write(buildArray(tape, at));
        return made;
    }
    ++at;
    return made;
}

// Keys are interned through a table of the builder's own, so the store's is asked once per key.
boost::json::string_view RecordBuilder::tapeKey(boost::json::string_view text)
{
    const auto hash = static_cast<std::uint32_t>(textHash(text));
    Seen &seen = slotOf(tapeKeyTable_, tapeKeyCount_, text, hash);
    if (!seen.at) {
        // Asking the store leaves the builder's table untouched, so `seen` stays valid for the
        // assignment.
        const boost::json::string_view key = store_.key(text);
        seen = {key.data(), static_cast<std::uint32_t>(key.size()), hash};
        ++tapeKeyCount_;
    }
    return {seen.at, seen.size};
}

// Finds or adds the key list now in keys_ and returns its position. A position is used because the
// list of shapes can grow and move while nested values are built.
std::size_t RecordBuilder::tapeShape(std::uint64_t hash)
{
    const std::size_t count = keys_.size();
    const auto sameKeys = [this, count](const TapeShape &known) {
        if (known.size != count) return false;
        for (std::size_t i = 0; i < count; ++i) {
            // Interned keys are equal exactly when their addresses are, so no text is read.
            if (tapeKeys_[known.from + i].data() != keys_[i].data()) return false;
        }
        return true;
    };
    // Grown before the search, so the empty slot at which the search stops can be used for the
    // insertion at the end.
    if ((tapeShapes_.size() + 1) * 2 > shapeTable_.size()) {
        std::vector<std::int32_t> grown(std::max<std::size_t>(64, shapeTable_.size() * 2), 0);
        const std::size_t mask = grown.size() - 1;
        for (std::size_t i = 0; i < tapeShapes_.size(); ++i) {
            std::size_t at = tapeShapes_[i].hash & mask;
            while (grown[at] != 0)
                at = (at + 1) & mask;
            grown[at] = static_cast<std::int32_t>(i + 1);
        }
        shapeTable_.swap(grown);
    }
    const std::size_t mask = shapeTable_.size() - 1;
    std::size_t at = hash & mask;
    for (; shapeTable_[at] != 0; at = (at + 1) & mask) {
        const std::size_t index = static_cast<std::size_t>(shapeTable_[at] - 1);
        if (tapeShapes_[index].hash == hash && sameKeys(tapeShapes_[index])) return index;
    }

    // A key list not seen before in this batch. Of a key that repeats, the object keeps one
    // member where the key first came, holding the last value (as Boost.JSON's object does).
    TapeShape made;
    made.hash = hash;
    made.from = tapeKeys_.size();
    made.size = count;
    std::vector<boost::json::string_view> kept;
    std::unordered_map<const char *, std::int32_t> slotOfKey;
    std::vector<std::int32_t> places(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The full list is kept, repeats included, because buildObject() compares a later object's
        // keys with it one by one.
        tapeKeys_.push_back(keys_[i]);
        const auto [found, added] =
            slotOfKey.try_emplace(keys_[i].data(), static_cast<std::int32_t>(kept.size()));
        if (added) kept.push_back(keys_[i]);
        places[i] = found->second;
    }
    if (kept.size() != count) {
        std::vector<bool> filled(kept.size(), false);
        // Going backwards lets the last value of a key win. For a,b,a the places start as 0,1,0
        // and end as -1,1,0: the first value is dropped and the third goes to slot 0.
        for (std::size_t i = count; i-- > 0;) {
            const auto slot = static_cast<std::size_t>(places[i]);
            if (filled[slot]) places[i] = -1;
            filled[slot] = true;
        }
        made.places = std::move(places);
    }
    // Only the distinct keys form the shape, so an object with keys a,b,a shares it with one of
    // a,b.
    made.shape = store_.shape(kept);
    tapeShapes_.push_back(std::move(made));
    shapeTable_[at] = static_cast<std::int32_t>(tapeShapes_.size());
    return tapeShapes_.size() - 1;
}

// Objects in a batch tend to repeat their keys, so the key list last used at this depth and size
// is tried first. When its texts match, no key is hashed or interned; otherwise the list is looked
// up and remembered as the new guess.
const RecordObject *RecordBuilder::buildObject(const RecordTape &tape, std::size_t &at)
{
    const RecordTape::Entry &head = tape.entries[at];
    const std::size_t end = head.payload;
    // Depth 2 with 13 members gives 2 * 8 + 5 = 21. Different depths or sizes may share an entry,
    // which costs a failed comparison and never a wrong shape. Entries hold the position plus one,
    // with 0 for no guess yet.
    std::int32_t &guess = predicted_[(depth_ & 31) * 8 + (head.size & 7)];
    std::size_t known = 0;
    bool same = false;
    if (guess != 0) {
        // The key texts of the list last seen here, compared with this object's.
        known = static_cast<std::size_t>(guess - 1);
        const TapeShape &last = tapeShapes_[known];
        // Needed because sizes such as 5 and 13 fall on the same entry.
        same = last.size == head.size;
        std::size_t i = at + 1;
        // The entry after a key is its value, so next(i + 1) skips that value with all it contains
        // and lands on the following key.
        for (std::size_t k = 0; same && k < head.size; ++k, i = tape.next(i + 1))
            same = tape.text(tape.entries[i]) == tapeKeys_[last.from + k];
    }
    if (!same) {
        keys_.clear();
        std::uint64_t hash = head.size;
        for (std::size_t i = at + 1; i < end; i = tape.next(i + 1)) {
            const boost::json::string_view key = tapeKey(tape.text(tape.entries[i]));
            keys_.push_back(key);
            hash = mixPointer(hash, key.data());
        }
        known = tapeShape(hash);
        guess = static_cast<std::int32_t>(known + 1);
    }
    const RecordShape *shape = tapeShapes_[known].shape;
    // Room is taken for the distinct keys, which can be fewer than the members on the tape.
    RecordObject *made = new (take(kSlot * (1 + shape->size))) RecordObject(shape, shape->size);
    RecordValue *values = slotsAfter(made);
    std::size_t next = at + 1;
    // Raised while the members are built, so that nested objects use guesses of their own and do
    // not displace this one's.
    ++depth_;
    // Without repeated keys `places` is empty and each value goes to the slot of its own position.
    if (tapeShapes_[known].places.empty()) {
        for (std::size_t i = 0; i < head.size; ++i) {
            ++next; // the key
            new (values + i) RecordValue(build(tape, next));
        }
    } else {
        // Building a value may add key lists, so the list is looked up again each time.
        for (std::size_t i = 0; i < head.size; ++i) {
            ++next;
            const std::int32_t slot = tapeShapes_[known].places[i];
            if (slot < 0)
                next = tape.next(next); // replaced by a later value of its key
            else
                new (values + slot) RecordValue(build(tape, next));
        }
    }
    --depth_;
    // Also steps over values that were skipped, leaving the caller at the next entry.
    at = end;
    return made;
}

const RecordArray *RecordBuilder::buildArray(const RecordTape &tape, std::size_t &at)
{
    const RecordTape::Entry &head = tape.entries[at];
    RecordArray *made = newArray(head.size);
    RecordValue *items = slotsAfter(made);
    std::size_t next = at + 1;
    // All items of a list are built at the same depth, so the second record of a list can match
    // the key list left by the first.
    ++depth_;
    for (std::size_t i = 0; i < head.size; ++i)
        new (items++) RecordValue(build(tape, next));
    --depth_;
    at = head.payload;
    return made;
}

// Joins the parts in order into one array: sizes 3, 0 and 2 give five items. Only the values
// themselves are copied. What they point to stays in the stores it was built in, so those must be
// kept along with this one.
RecordValue RecordBuilder::list(const std::vector<const std::vector<RecordValue> *> &parts)
{
    std::size_t count = 0;
    for (const auto *part : parts)
        count += part->size();
    RecordArray *made = newArray(count);
    RecordValue *items = slotsAfter(made);
    for (const auto *part : parts) {
        // The check is for empty vectors, whose data pointer may be null.
        if (!part->empty()) std::memcpy(static_cast<void *>(items), part->data(), part->size() * kSlot);
        items += part->size();
    }
    RecordValue value;
    value.kind_ = boost::json::kind::array;
    value.write(static_cast<const RecordArray *>(made));
    return value;
}

// `values` must hold one value for each key, in the same order: the room is sized by the keys but
// the copy by the values. As in list(), nested data is shared and not copied.
RecordValue RecordBuilder::object(const std::vector<boost::json::string_view> &keys,
                                  const std::vector<RecordValue> &values)
{
    keys_.clear();
    for (const boost::json::string_view key : keys)
        keys_.push_back(store_.key(key));
    RecordObject *made = newObject();
    if (!values.empty())
        std::memcpy(static_cast<void *>(slotsAfter(made)), values.data(), values.size() * kSlot);
    RecordValue value;
    value.kind_ = boost::json::kind::object;
    value.write(static_cast<const RecordObject *>(made));
    return value;
}

// The root's address is read before the move, since `tree` is empty afterwards. It stays right
// because the tree itself does not move, only its ownership.
RecordDocument RecordTree::document(std::shared_ptr<RecordTree> tree)
{
    const RecordValue *root = &tree->root;
    return RecordDocument(std::move(tree), root);
}

RecordDocument recordDocumentOf(const boost::json::value &value)
{
    auto tree = std::make_shared<RecordTree>();
    auto store = std::make_shared<RecordStore>();
    RecordBuilder builder(*store);
    // Must come before build(), or the values would go into blocks of the default size.
    builder.reserveFor(value);
    tree->root = builder.build(value);
    // The store joins the tree because the root points into its blocks. The builder refers to the
    // store object itself, so moving the shared pointer does not disturb it.
    tree->stores.push_back(std::move(store));
    return RecordTree::document(std::move(tree));
}

// Feeds the whole text at once to the streaming decoder; a refused text gives no document.
std::optional<RecordDocument> parseRecordDocument(const QByteArray &text)
{
    JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
    if (!decoder.feed(text)) return std::nullopt;
    return decoder.finishRecords();
}

// --- Reading back

boost::json::value toJsonValue(const RecordValue &value)
{
    if (value.is_object()) return toJsonObject(value.get_object());
    if (!value.is_array()) return value.scalar();
    boost::json::array list;
    list.reserve(value.get_array().size());
    for (const RecordValue &item : value.get_array())
        list.push_back(toJsonValue(item));
    return list;
}

boost::json::object toJsonObject(const RecordObject &object)
{
    boost::json::object copy;
    copy.reserve(object.size());
    // A shape's keys are distinct, so each emplace adds a member and the order is kept.
    for (const auto member : object)
        copy.emplace(member.key(), toJsonValue(member.value()));
    return copy;
}

namespace {

// The Boost.JSON side is passed through by reference without a copy; only a record value has to be
// converted.
const boost::json::value &asJson(const boost::json::value &value)
{
    return value;
}

boost::json::value asJson(const RecordValue &value)
{
    return toJsonValue(value);
}

// Deep equality of a record value with a record or Boost.JSON value, as Boost.JSON compares.
template <class Other> bool equalValues(const RecordValue &a, const Other &b)
{
    if (a.is_object() && b.is_object()) {
        const RecordObject &left = a.get_object();
        const auto &right = b.get_object();
        if (left.size() != right.size()) return false;
        for (const auto member : left) {
            const auto *other = right.if_contains(member.key());
            // Equal sizes and distinct keys make one direction enough: when every left key is
            // found on the right, the right has no others. The == leads back here for nested
            // values.
            if (!other || !(member.value() == *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        const RecordArray &left = a.get_array();
        const auto &right = b.get_array();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!(left[i] == right[i])) return false;
        }
        return true;
    }
    // Reached with a container only when the other side is of another kind, so the two differ.
    if (!a.is_primitive() || !b.is_primitive()) return false;
    // Left to Boost.JSON so that its number rules apply: an int64 5 equals a uint64 5.
    return toJsonValue(a) == asJson(b);
}

} // namespace

bool operator==(const RecordValue &a, const RecordValue &b)
{
    return equalValues(a, b);
}

bool operator==(const RecordValue &a, const boost::json::value &b)
{
    return equalValues(a, b);
}

} // namespace ambrel

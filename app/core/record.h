#pragma once

#include <boost/json/kind.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string_view.hpp>
#include <boost/json/value.hpp>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

namespace ambrel {

// The journal answer in a compact, read-only form: a few times smaller than a Boost.JSON tree of
// the same text, read the same way (absent vs null, number vs text, key order, each number's
// value). A value is 16 bytes; an object shares its key list with every object of the same keys
// and holds only its values; texts sit in one buffer. Everything belongs to one document and
// stays valid while the document (or a reference taken from it) is held.
class RecordObject;
class RecordArray;

class RecordValue {
public:
    RecordValue() noexcept = default;

    boost::json::kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == boost::json::kind::null; }
    bool is_bool() const noexcept { return kind_ == boost::json::kind::bool_; }
    bool is_int64() const noexcept { return kind_ == boost::json::kind::int64; }
    bool is_uint64() const noexcept { return kind_ == boost::json::kind::uint64; }
    bool is_double() const noexcept { return kind_ == boost::json::kind::double_; }
    bool is_number() const noexcept { return is_int64() || is_uint64() || is_double(); }
    bool is_string() const noexcept { return kind_ == boost::json::kind::string; }
    bool is_object() const noexcept { return kind_ == boost::json::kind::object; }
    bool is_array() const noexcept { return kind_ == boost::json::kind::array; }
    bool is_primitive() const noexcept { return !is_object() && !is_array(); }

    // Unchecked, as Boost.JSON's get_*: the kind must match.
    bool get_bool() const noexcept { return read<bool>(); }
    std::int64_t get_int64() const noexcept { return read<std::int64_t>(); }
    std::uint64_t get_uint64() const noexcept { return read<std::uint64_t>(); }
    double get_double() const noexcept { return read<double>(); }
    boost::json::string_view get_string() const noexcept
    {
        if (short_) return {data_, static_cast<std::size_t>(short_ - 1)};
        return {read<const char *>(), read<std::uint32_t>(8)};
    }
    const RecordObject &get_object() const noexcept { return *read<const RecordObject *>(); }
    const RecordArray &get_array() const noexcept { return *read<const RecordArray *>(); }

    // Checked: throw std::invalid_argument when the kind differs.
    bool as_bool() const;
    std::int64_t as_int64() const;
    std::uint64_t as_uint64() const;
    double as_double() const;
    boost::json::string_view as_string() const;
    const RecordObject &as_object() const;
    const RecordArray &as_array() const;

    // A member of an object or an item of a list, as Boost.JSON's value::at (throws where that would).
    const RecordValue &at(boost::json::string_view key) const;
    const RecordValue &at(std::size_t index) const;

    const RecordObject *if_object() const noexcept { return is_object() ? &get_object() : nullptr; }
    const RecordArray *if_array() const noexcept { return is_array() ? &get_array() : nullptr; }

    // A number converted as Boost.JSON's value::to_number converts it (throws where that throws).
    template <class T> T to_number() const { return scalar().to_number<T>(); }

    // Texts up to this many bytes are held in the value itself.
    static constexpr std::size_t kShortText = 12;

private:
    friend class RecordBuilder;
    friend boost::json::value toJsonValue(const RecordValue &value);
    boost::json::value scalar() const;

    template <class T> T read(std::size_t at = 0) const noexcept
    {
        T value;
        std::memcpy(&value, data_ + at, sizeof value);
        return value;
    }
    template <class T> void write(T value, std::size_t at = 0) noexcept
    {
        std::memcpy(data_ + at, &value, sizeof value);
    }

    // The payload (a number, a bool or a pointer) and a text's size at 8; or a short text itself.
    alignas(8) char data_[kShortText] = {};
    std::uint8_t short_ = 0; // 1 + the size of a text held in data_; 0 for any other value
    boost::json::kind kind_ = boost::json::kind::null;
};
static_assert(sizeof(RecordValue) == 16);

// The keys of objects, in the order they came, shared by every object with the same keys.
struct RecordShape;

class RecordObject {
public:
    // One member: its key and value, as Boost.JSON's key_value_pair reads.
    class Member {
    public:
        boost::json::string_view key() const noexcept { return key_; }
        const RecordValue &value() const noexcept { return *value_; }

    private:
        friend class RecordObject;
        Member(boost::json::string_view key, const RecordValue *value) : key_(key), value_(value) {}
        boost::json::string_view key_;
        const RecordValue *value_;
    };

    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Member;

        iterator() = default;
        Member operator*() const { return object_->member(index_); }
        iterator &operator++() { return ++index_, *this; }
        iterator operator++(int) { return {object_, index_++}; }
        iterator &operator--() { return --index_, *this; }
        iterator &operator+=(difference_type n) { return index_ += static_cast<std::size_t>(n), *this; }
        iterator operator+(difference_type n) const
        {
            return {object_, index_ + static_cast<std::size_t>(n)};
        }
        difference_type operator-(const iterator &other) const
        {
            return static_cast<difference_type>(index_) - static_cast<difference_type>(other.index_);
        }
        bool operator==(const iterator &other) const = default;

    private:
        friend class RecordObject;
        iterator(const RecordObject *object, std::size_t index) : object_(object), index_(index) {}
        const RecordObject *object_ = nullptr;
        std::size_t index_ = 0;
    };
    using const_iterator = iterator;

    // Its values follow it in its store: a copy would read past itself.
    RecordObject(const RecordObject &) = delete;
    RecordObject &operator=(const RecordObject &) = delete;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    iterator begin() const noexcept { return {this, 0}; }
    iterator end() const noexcept { return {this, size()}; }

    // The value under the key, or none when the object has no such key.
    const RecordValue *if_contains(boost::json::string_view key) const noexcept;
    bool contains(boost::json::string_view key) const noexcept { return if_contains(key) != nullptr; }
    std::size_t count(boost::json::string_view key) const noexcept { return contains(key) ? 1 : 0; }
    iterator find(boost::json::string_view key) const noexcept;
    // Throws std::out_of_range when the key is absent.
    const RecordValue &at(boost::json::string_view key) const;

private:
    friend class RecordBuilder;
    RecordObject(const RecordShape *shape, std::size_t size)
        : shape_(shape), size_(static_cast<std::uint32_t>(size))
    {
    }
    Member member(std::size_t index) const;
    std::size_t indexOf(boost::json::string_view key) const noexcept;
    const RecordValue *values() const noexcept
    {
        return reinterpret_cast<const RecordValue *>(reinterpret_cast<const char *>(this) +
                                                     sizeof(RecordValue));
    }

    const RecordShape *shape_; // the values follow the object in memory, one value's size on
    std::uint32_t size_;       // the shape's too, kept here so that a first read needs no other line
};

class RecordArray {
public:
    using iterator = const RecordValue *;
    using const_iterator = iterator;

    // Its items follow it in its store: a copy would read past itself.
    RecordArray(const RecordArray &) = delete;
    RecordArray &operator=(const RecordArray &) = delete;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    iterator begin() const noexcept { return items(); }
    iterator end() const noexcept { return items() + size_; }
    const RecordValue &operator[](std::size_t index) const noexcept { return items()[index]; }
    // Throws std::out_of_range past the end.
    const RecordValue &at(std::size_t index) const;
    const RecordValue *if_contains(std::size_t index) const noexcept
    {
        return index < size_ ? items() + index : nullptr;
    }

private:
    friend class RecordBuilder;
    explicit RecordArray(std::size_t size) : size_(size) {}
    const RecordValue *items() const noexcept
    {
        return reinterpret_cast<const RecordValue *>(reinterpret_cast<const char *>(this) +
                                                     sizeof(RecordValue));
    }

    std::size_t size_; // the items follow the array in memory, one value's size on
};

// A decoded answer: its root value, sharing ownership of everything it holds. A reference into it
// (an object, a list) kept with `keep` holds the whole document.
using RecordDocument = std::shared_ptr<const RecordValue>;
template <class Part> std::shared_ptr<const Part> keep(const RecordDocument &document, const Part &part)
{
    return std::shared_ptr<const Part>(document, &part);
}

// The same value in the compact form, e.g. an answer built in a test or read from a file.
RecordDocument recordDocumentOf(const boost::json::value &value);
// Strict JSON text (invalid UTF-8 refused) in the compact form; none when it is no JSON.
std::optional<RecordDocument> parseRecordDocument(const QByteArray &text);

// A Boost.JSON copy, for a record that is edited, sent or kept apart from its document.
boost::json::value toJsonValue(const RecordValue &value);
boost::json::object toJsonObject(const RecordObject &object);

// Deep equality, as Boost.JSON compares values (object members in any order).
bool operator==(const RecordValue &a, const RecordValue &b);
bool operator==(const RecordValue &a, const boost::json::value &b);

} // namespace ambrel

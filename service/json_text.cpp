/*
 * Builds JSON text by appending to one output string, without a tree in between. A single flag
 * tells whether the next item needs a comma before it: opening a container or writing a key sets
 * it, and writing a value or closing a container clears it. Nesting is not tracked, so the caller
 * must balance begin and end calls and follow each key with one value.
 */
#include "json_text.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>

namespace ambrel::service {

void JsonText::separate()
{
    if (!first_) out_.push_back(',');
    first_ = false;
}

void JsonText::beginObject()
{
    separate();
    out_.push_back('{');
    first_ = true;
}

// The closed container is itself an item of its parent, so whatever follows it there needs a
// comma.
void JsonText::endObject()
{
    out_.push_back('}');
    first_ = false;
}

void JsonText::beginArray()
{
    separate();
    out_.push_back('[');
    first_ = true;
}

void JsonText::endArray()
{
    out_.push_back(']');
    first_ = false;
}

// The name goes through string(), which adds the comma between members and escapes it. The flag is
// then set again so that no comma lands between the colon and the value.
void JsonText::key(std::string_view name)
{
    string(name);
    out_.push_back(':');
    first_ = true;
}

void JsonText::string(std::string_view text)
{
    separate();
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    // Plain runs are copied whole; only quotes, backslashes and control characters are escaped.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass through unchanged instead of comparing
        // as negative and being escaped.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        // For a"b this copies a, moves the start of the next run past the quote and writes the
        // escaped quote; the append after the loop adds b.
        out_.append(text.data() + plain, i - plain);
        plain = i + 1;
        if (byte >= 0x20) {
            out_.push_back('\\');
            out_.push_back(static_cast<char>(byte));
        } else {
            out_ += "\\u00";
            out_.push_back(kHex[byte >> 4]);
            out_.push_back(kHex[byte & 0xf]);
        }
    }
    out_.append(text.data() + plain, text.size() - plain);
    out_.push_back('"');
}

void JsonText::documentString(std::string_view text)
{
    separate();
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out_.append(text.data() + plain, i - plain);
        plain = i + 1;
        out_.push_back('\\');
        switch (byte) {
        case '"':
        case '\\':
            out_.push_back(static_cast<char>(byte));
            break;
        case '\b':
            out_.push_back('b');
            break;
        case '\t':
            out_.push_back('t');
            break;
        case '\n':
            out_.push_back('n');
            break;
        case '\f':
            out_.push_back('f');
            break;
        case '\r':
            out_.push_back('r');
            break;
        default:
            out_ += "u00";
            out_.push_back(kHex[byte >> 4]);
            out_.push_back(kHex[byte & 0xf]);
        }
    }
    out_.append(text.data() + plain, text.size() - plain);
    out_.push_back('"');
}

void JsonText::integer(std::int64_t number)
{
    separate();
    // The longest 64-bit value, with its sign, takes 20 characters.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, end);
}

void JsonText::real(double number)
{
    // JSON has no NaN or infinity. This must come before separate(), because null() adds its own
    // comma.
    if (!std::isfinite(number)) return null();
    separate();
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    out_ += text;
    // Keeps a whole number recognizable as a real: 5 is written as 5.0, while 0.5 and 1e+30 stay
    // as they are.
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void JsonText::null()
{
    separate();
    out_ += "null";
}

void JsonText::boolean(bool value)
{
    separate();
    out_ += value ? "true" : "false";
}

void JsonText::value(const boost::json::value &value)
{
    separate();
    out_ += boost::json::serialize(value);
}

// The text is appended unchecked and unescaped, so it must be one complete JSON value.
void JsonText::raw(std::string_view json)
{
    separate();
    out_ += json;
}

} // namespace ambrel::service

/*
 * Streams JSON text into the caller's string through a fixed buffer that flush() empties. A single
 * flag, first_, places the commas: each key or value calls separate(), which writes a comma unless
 * the flag is set, then clears it. Opening a container or writing a key sets the flag again. No
 * stack of open containers is kept, so the nesting is right only if the caller pairs its begin and
 * end calls.
 */
#include "common/json_text.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>

namespace ambrel::service {

namespace {

// Bytes a JSON string cannot hold as they are: control characters, the quote and the backslash.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int byte = 0; byte < 0x20; ++byte)
        escaped[static_cast<std::size_t>(byte)] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

constexpr char kHex[] = "0123456789abcdef";

// Boost.JSON's short escapes; 0 where it writes \u00XX.
char shortEscape(unsigned char byte)
{
    switch (byte) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

} // namespace

void JsonText::flush()
{
    out_.append(buffer_.data(), used_);
    // With used_ back at zero, a second flush(), such as the destructor's after an explicit one,
    // appends nothing.
    used_ = 0;
}

void JsonText::beginObject()
{
    separate();
    put('{');
    first_ = true;
}

void JsonText::endObject()
{
    put('}');
    // The closed container counts as a value of the one around it, so the next sibling gets its
    // comma even after an empty {}.
    first_ = false;
}

void JsonText::beginArray()
{
    separate();
    put('[');
    first_ = true;
}

void JsonText::endArray()
{
    put(']');
    first_ = false;
}

void JsonText::key(std::string_view name)
{
    string(name);
    put(':');
    // The value right after the colon must not get a comma.
    first_ = true;
}

// Plain runs are copied whole; only quotes, backslashes and control characters are escaped. This
// writer's own strings write every control character as \u00XX; documentStyle writes them as
// Boost.JSON does.
template <bool documentStyle> void JsonText::quoted(std::string_view text)
{
    separate();
    put('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!kEscaped[byte]) continue;
        // For a"b this copies a, the escape follows, and the copy after the loop writes b.
        put(text.substr(plain, i - plain));
        plain = i + 1;
        put('\\');
        const char escape = documentStyle || byte >= 0x20 ? shortEscape(byte) : 0;
        if (escape) {
            put(escape);
        } else {
            put("u00");
            put(kHex[byte >> 4]);
            put(kHex[byte & 0xf]);
        }
    }
    put(text.substr(plain));
    put('"');
}

void JsonText::string(std::string_view text)
{
    quoted<false>(text);
}

void JsonText::documentString(std::string_view text)
{
    quoted<true>(text);
}

void JsonText::integer(std::int64_t number)
{
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonText::real(double number)
{
    if (!std::isfinite(number)) return null();
    separate();
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    put(text);
    // 2.0 comes out of to_chars as "2" and needs the suffix; "0.5" and "1e+30" already read as
    // real numbers.
    if (text.find_first_of(".e") == std::string_view::npos) put(".0");
}

void JsonText::null()
{
    separate();
    put("null");
}

void JsonText::boolean(bool value)
{
    separate();
    put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonText::value(const boost::json::value &value)
{
    separate();
    put(boost::json::serialize(value));
}

void JsonText::raw(std::string_view json)
{
    separate();
    put(json);
}

} // namespace ambrel::service

/*
 * Counts, trims and screens UTF-8 text in passes over its bytes, keeping no state between calls.
 * Both counts rest on the form of continuation bytes, 10xxxxxx: any other byte begins a character.
 */
#include "common/text.h"

namespace ambrel::service {

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // A non-blank character exists here, so the second search succeeds too. The result points into
    // the caller's text and must not outlive it.
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool hasHiddenControls(std::string_view utf8, bool severalLines)
{
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits. For E2 80 AE the length is 3 and the mask
        // 0x0f, so point goes 0x2, 0x80, 0x202e, which is a direction mark.
        char32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i)
            point = (point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
        at += length;
        // Tested before the controls, because tab and line feed lie below 0x20 and would be
        // refused there even in text of several lines.
        const bool lineBreak =
            point == U'\t' || point == U'\n' || point == U'\r' || point == 0x2028 || point == 0x2029;
        if (lineBreak) {
            if (!severalLines) return true;
            continue;
        }
        const bool control = point < 0x20 || (point >= 0x7f && point <= 0x9f);
        const bool direction = point == 0x061c || point == 0x200e || point == 0x200f ||
                               (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069);
        if (control || direction) return true;
    }
    return false;
}

std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xc0) != 0x80) ++units;
        if ((byte & 0xf8) == 0xf0) ++units; // a four-byte sequence is a surrogate pair
    }
    return units;
}

} // namespace ambrel::service

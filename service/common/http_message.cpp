/*
 * Reads and edits the plain request and answer records that routes work with. Header lookups
 * compare names through sameHeaderName and take the first match in list order; for a missing
 * header a request gives an empty text, an answer gives none. param decodes the raw query afresh
 * at each call through percentDecoded, and bearerToken takes its value from Request::header.
 */
#include "common/http_message.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace ambrel::service {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool sameHeaderName(std::string_view a, std::string_view b)
{
    // tolower is only defined for values in the range of unsigned char, so the characters are
    // taken as such.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string percentDecoded(std::string_view text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two characters after the percent sign. "a%2Fb" becomes "a/b", while
        // "100%" and "%zz" stay as written.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return decoded;
}

std::string Request::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        if (sameHeaderName(key, name)) return value;
    }
    return {};
}

bool Request::hasHeader(std::string_view name) const
{
    return std::ranges::any_of(headers, [&](const auto &entry) { return sameHeaderName(entry.first, name); });
}

std::string Request::param(std::string_view name) const
{
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('&'), rest.size());
        const std::string_view pair = rest.substr(0, end);
        const std::size_t equals = std::min(pair.find('='), pair.size());
        // The pair is split before decoding, so an encoded "&" or "=" stays part of the value:
        // "q=a%26b" gives "a&b" for q. A name without "=" gives an empty text, just as a missing
        // one does.
        if (percentDecoded(pair.substr(0, equals), true) == name)
            return equals < pair.size() ? percentDecoded(pair.substr(equals + 1), true) : std::string();
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

void Response::setContent(std::string content, std::string_view contentType)
{
    body = std::move(content);
    sharedBody.reset();
    setHeader("Content-Type", std::string(contentType));
}

void Response::setHeader(std::string_view name, std::string value)
{
    for (auto &[key, existing] : headers) {
        if (sameHeaderName(key, name)) {
            // Only the value changes: the name keeps its earlier spelling and its place in the
            // list.
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> Response::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        if (sameHeaderName(key, name)) return value;
    }
    return std::nullopt;
}

std::string bearerToken(const Request &request)
{
    const std::string value = request.header("Authorization");
    constexpr std::string_view kScheme = "bearer ";
    // A value no longer than the scheme holds no token; this also keeps the loop below inside the
    // text.
    if (value.size() <= kScheme.size()) return {};
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return {};
    }
    return std::string(trimmed(std::string_view(value).substr(kScheme.size())));
}

} // namespace ambrel::service

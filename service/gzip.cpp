/*
 * Compresses text to gzip in memory and decides from an Accept-Encoding value whether a client
 * takes gzip. The two public functions are independent: a caller asks acceptsGzip() first and
 * calls gzipped() if it agrees. Neither keeps state between calls.
 */
#include "gzip.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <zlib.h>

namespace ambrel::service {

namespace {

constexpr int kFastLevel = 1;
constexpr int kGzipWindow = 15 + 16; // 15-bit window, gzip framing

std::string_view trimmed(std::string_view text)
{
    // The cast is needed because isspace() is undefined for negative char values.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// Refuses when the weight holds nothing but zeros and dots: "q=0" and "q=0.000" refuse, "q=0.5"
// does not. An empty weight also counts as a refusal.
bool refusedByWeight(std::string_view parameters)
{
    const std::string text = lowered(parameters);
    const std::size_t q = text.find("q=");
    if (q == std::string::npos) return false;
    const std::string_view weight = trimmed(std::string_view(text).substr(q + 2));
    return weight.find_first_not_of("0.") == std::string_view::npos;
}

} // namespace

// Compressed into a buffer of the worst-case size that is left unwritten (so it costs memory only as
// far as the output reaches), then copied out at its real size.
std::string gzipped(std::string_view text)
{
    z_stream stream{};
    if (deflateInit2(&stream, kFastLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start gzip compression");
    // With room for the worst case, a single deflate() call with Z_FINISH can complete the stream.
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(text.size()));
    const std::unique_ptr<char[]> buffer(new char[bound]);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(buffer.get());
    stream.avail_out = static_cast<uInt>(bound);
    const int code = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    // Ending the stream before checking the code frees zlib's state on failure too.
    deflateEnd(&stream);
    if (code != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return std::string(buffer.get(), written);
}

bool acceptsGzip(std::string_view acceptEncoding)
{
    while (!acceptEncoding.empty()) {
        // With no comma left, find() returns npos and min() turns it into the full length, so the
        // last item needs no special case.
        const std::size_t comma = std::min(acceptEncoding.find(','), acceptEncoding.size());
        const std::string_view item = acceptEncoding.substr(0, comma);
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        const std::string coding = lowered(trimmed(item.substr(0, semicolon)));
        // Only the names themselves match; a "*" item does not count as gzip.
        if ((coding == "gzip" || coding == "x-gzip") && !refusedByWeight(item.substr(semicolon))) return true;
        acceptEncoding.remove_prefix(std::min(comma + 1, acceptEncoding.size()));
    }
    return false;
}

} // namespace ambrel::service

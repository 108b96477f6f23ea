#include "http/gzip.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>
#include <zlib.h>

namespace ambrel::service {

namespace {

constexpr int kFastLevel = 1;
constexpr int kGzipWindow = 15 + 16; // 15-bit window, gzip framing

std::string_view trimmed(std::string_view text)
{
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

bool refusedByWeight(std::string_view parameters)
{
    const std::string text = lowered(parameters);
    const std::size_t q = text.find("q=");
    if (q == std::string::npos) return false;
    const std::string_view weight = trimmed(std::string_view(text).substr(q + 2));
    return weight.find_first_not_of("0.") == std::string_view::npos;
}

// Deflated into a buffer of the worst-case size that is left unwritten (so it costs memory only as
// far as the output reaches). Raw deflate when `raw`: a piece of a larger stream, ended on a byte
// boundary unless it is the last.
struct Deflated {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

Deflated deflated(std::string_view text, bool raw, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, kFastLevel, Z_DEFLATED, raw ? -15 : kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start gzip compression");
    // Room for the flush's empty block as well.
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(text.size())) + 64;
    Deflated out{std::unique_ptr<char[]>(new char[bound])};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.bytes.get());
    stream.avail_out = static_cast<uInt>(bound);
    const int code = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.size = stream.total_out;
    const bool complete = last ? code == Z_STREAM_END : code == Z_OK && stream.avail_in == 0;
    deflateEnd(&stream);
    if (!complete) throw std::runtime_error("gzip compression failed");
    return out;
}

void appendLittleEndian(std::string &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A large text is deflated in consecutive pieces on several threads and the pieces joined into one
// gzip stream (each piece starts afresh, a fraction of a percent larger); the check value is
// combined from the pieces'.
constexpr std::size_t kLeastPieceBytes = 4 * 1024 * 1024;
constexpr std::size_t kMostPieces = 8;

std::string gzippedInPieces(std::string_view text, std::size_t pieces)
{
    std::vector<Deflated> deflatedPieces(pieces);
    std::vector<uLong> checks(pieces);
    std::vector<std::exception_ptr> failures(pieces);
    const auto piece = [&](std::size_t index) {
        const std::size_t first = text.size() * index / pieces;
        return text.substr(first, text.size() * (index + 1) / pieces - first);
    };
    const auto deflatePiece = [&](std::size_t index) {
        try {
            const std::string_view part = piece(index);
            deflatedPieces[index] = deflated(part, true, index + 1 == pieces);
            checks[index] =
                crc32(0, reinterpret_cast<const Bytef *>(part.data()), static_cast<uInt>(part.size()));
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t index = 1; index < pieces; ++index)
            helpers.emplace_back(deflatePiece, index);
        deflatePiece(0);
    }
    for (const std::exception_ptr &failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    uLong check = checks[0];
    std::size_t size = 10 + 8;
    for (std::size_t index = 1; index < pieces; ++index)
        check = crc32_combine(check, checks[index], static_cast<z_off_t>(piece(index).size()));
    for (const Deflated &part : deflatedPieces)
        size += part.size;
    // The header zlib writes at this level: no name or time, "fastest", Unix.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);
    out.reserve(size);
    for (Deflated &part : deflatedPieces) {
        out.append(part.bytes.get(), part.size);
        part.bytes.reset();
    }
    appendLittleEndian(out, static_cast<std::uint32_t>(check));
    appendLittleEndian(out, static_cast<std::uint32_t>(text.size() & 0xffffffffU));
    return out;
}

} // namespace

std::string gzipped(std::string_view text)
{
    const std::size_t pieces = std::min(kMostPieces, text.size() / kLeastPieceBytes);
    if (pieces < 2) {
        const Deflated whole = deflated(text, false, true);
        return std::string(whole.bytes.get(), whole.size);
    }
    return gzippedInPieces(text, pieces);
}

bool acceptsGzip(std::string_view acceptEncoding)
{
    while (!acceptEncoding.empty()) {
        const std::size_t comma = std::min(acceptEncoding.find(','), acceptEncoding.size());
        const std::string_view item = acceptEncoding.substr(0, comma);
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        const std::string coding = lowered(trimmed(item.substr(0, semicolon)));
        if ((coding == "gzip" || coding == "x-gzip") && !refusedByWeight(item.substr(semicolon))) return true;
        acceptEncoding.remove_prefix(std::min(comma + 1, acceptEncoding.size()));
    }
    return false;
}

} // namespace ambrel::service

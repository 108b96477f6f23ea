/*
 * Compresses text to gzip by deflating stretches on their own and joining them, and inflates such
 * pieces again. gzipped cuts the text and has several threads call deflatedPiece; gzipOfPieces
 * then puts the results between one header and one trailer. Each piece keeps its checksum and text
 * length, so joining never reads the text again. Pieces must be joined in the order of their text,
 * with the final block at the end, since a reader stops there.
 */
#include "common/gzip.h"

#include "common/side_by_side.h"
#include "common/text.h"

#include <algorithm>
#include <atomic>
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

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// A weight written only with zeros and a dot refuses the coding: "q=0.000" gives true, while
// "q=0.5" holds a 5 and gives false. No weight at all is no refusal.
bool refusedByWeight(std::string_view parameters)
{
    const std::string text = lowered(parameters);
    const std::size_t q = text.find("q=");
    if (q == std::string::npos) return false;
    const std::string_view weight = trimmed(std::string_view(text).substr(q + 2));
    return weight.find_first_not_of("0.") == std::string_view::npos;
}

// Deflated into a buffer of the worst-case size that is left unwritten (so it costs memory only as
// far as the output reaches), then copied out at its size. Ended on a byte boundary by a full flush
// unless it is the last.
std::string deflatedBytes(std::string_view text, bool last)
{
    z_stream stream{};
    // Negative window bits make zlib write raw deflate without header or checksum; gzipOfPieces
    // adds those once for the whole stream.
    if (deflateInit2(&stream, kFastLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start gzip compression");
    // Room for the flush's empty block as well.
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(text.size())) + 64;
    const std::unique_ptr<char[]> bytes(new char[bound]);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(bytes.get());
    stream.avail_out = static_cast<uInt>(bound);
    const int code = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    const std::size_t size = stream.total_out;
    // The single deflate call must take all the input: the last piece has to reach the stream's
    // end, any other to consume its text. The state is freed before the throw.
    const bool complete = last ? code == Z_STREAM_END : code == Z_OK && stream.avail_in == 0;
    deflateEnd(&stream);
    if (!complete) throw std::runtime_error("gzip compression failed");
    return std::string(bytes.get(), size);
}

void appendLittleEndian(std::string &out, std::uint32_t value, int bytes = 4)
{
    for (int shift = 0; shift < 8 * bytes; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A large text is cut into pieces of about this size, deflated on up to kMostThreads threads.
constexpr std::size_t kPieceBytes = 1024 * 1024;
constexpr std::size_t kMostThreads = 8;

} // namespace

DeflatedPiece deflatedPiece(std::string_view text, bool last)
{
    // The casts to zlib's uInt and the four-byte lengths in the piece list would cut a larger size
    // short.
    if (text.size() > 0xffffffffU) throw std::runtime_error("a gzip piece is too large");
    DeflatedPiece piece;
    piece.bytes = deflatedBytes(text, last);
    piece.check = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(text.data()), static_cast<uInt>(text.size())));
    piece.textSize = text.size();
    return piece;
}

std::uint32_t combinedCheck(std::uint32_t first, std::uint32_t second, std::size_t secondSize)
{
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

std::string gzipOfPieces(std::span<const DeflatedPiece *const> pieces)
{
    return gzipOfPieces(pieces, std::string());
}

std::string gzipOfPieces(std::span<const DeflatedPiece *const> pieces, std::string room)
{
    uLong check = crc32(0, nullptr, 0);
    std::size_t textSize = 0;
    std::size_t size = 10 + 8;
    for (const DeflatedPiece *piece : pieces) {
        if (piece->bytes.size() > 0xffffffffU) throw std::runtime_error("a gzip piece is too large");
        check = crc32_combine(check, piece->check, static_cast<z_off_t>(piece->textSize));
        textSize += piece->textSize;
        size += piece->bytes.size();
    }
    // Gzip gives the extra field a two-byte length: 8000 pieces need 8 * 8000 + 4 = 64004 bytes,
    // below the limit of 65535.
    const bool listed = !pieces.empty() && pieces.size() <= kMostListedPieces;
    // The header zlib writes at this level (no name or time, "fastest", Unix), with the piece list.
    std::string out = std::move(room);
    // The length 10 is given because the literals hold zero bytes, which would otherwise end them
    // early. The old text of room is dropped here.
    out.assign(
        listed ? "\x1f\x8b\x08\x04\x00\x00\x00\x00\x04\x03" : "\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);
    if (listed) {
        const auto fieldSize = static_cast<std::uint32_t>(8 * pieces.size());
        size += 2 + 4 + fieldSize;
        out.reserve(size);
        // The outer length also covers the subfield's two-letter name and its own two-byte length,
        // hence the 4: three pieces give 28 here and 24 below.
        appendLittleEndian(out, fieldSize + 4, 2);
        out += "Ap";
        appendLittleEndian(out, fieldSize, 2);
        for (const DeflatedPiece *piece : pieces) {
            appendLittleEndian(out, static_cast<std::uint32_t>(piece->bytes.size()));
            appendLittleEndian(out, static_cast<std::uint32_t>(piece->textSize));
        }
    } else {
        out.reserve(size);
    }
    if (pieces.empty()) {
        out += std::string_view("\x03\x00", 2); // the empty final block
    }
    for (const DeflatedPiece *piece : pieces)
        out += piece->bytes;
    appendLittleEndian(out, static_cast<std::uint32_t>(check));
    // Gzip stores the text length modulo 2^32, so a longer text wraps here as the format asks.
    appendLittleEndian(out, static_cast<std::uint32_t>(textSize & 0xffffffffU));
    return out;
}

std::string gzipped(std::string_view text)
{
    // Rounds to the nearest number of pieces, at least one: 1.4 MiB stays whole, 2.6 MiB becomes
    // three pieces of about 0.87 MiB.
    const std::size_t count = std::max<std::size_t>(1, (text.size() + kPieceBytes / 2) / kPieceBytes);
    std::vector<DeflatedPiece> pieces(count);
    std::atomic<std::size_t> next = 0;
    runSideBySide(std::min(kMostThreads, count), [&](std::size_t) {
        // Each thread takes the next free index until none is left, so no two write the same
        // element of the vector, which already has its full size.
        for (std::size_t index; (index = next++) < count;) {
            // One piece's end is the next one's start by the same formula, so nothing is lost or
            // doubled: 10 bytes in 3 pieces are cut at 3 and 6.
            const std::size_t first = text.size() * index / count;
            const std::size_t end = text.size() * (index + 1) / count;
            pieces[index] = deflatedPiece(text.substr(first, end - first), index + 1 == count);
        }
    });
    std::vector<const DeflatedPiece *> order;
    order.reserve(count);
    for (const DeflatedPiece &piece : pieces)
        order.push_back(&piece);
    return gzipOfPieces(order);
}

std::string inflatedText(std::span<const DeflatedPiece *const> pieces)
{
    // Running sums give each piece its own stretch of the result, so threads can write side by
    // side: texts of 3, 5 and 2 bytes start at 0, 3 and 8, and the last sum, 10, is the full
    // length.
    std::vector<std::size_t> offsets(pieces.size() + 1);
    for (std::size_t index = 0; index < pieces.size(); ++index)
        offsets[index + 1] = offsets[index] + pieces[index]->textSize;
    std::string text(offsets.back(), '\0');
    std::atomic<std::size_t> next = 0;
    runSideBySide(std::min(kMostThreads, pieces.size()), [&](std::size_t) {
        for (std::size_t index; (index = next++) < pieces.size();) {
            const DeflatedPiece &piece = *pieces[index];
            if (piece.textSize == 0) continue;
            z_stream stream{};
            if (inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("cannot start gzip inflation");
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.bytes.data()));
            stream.avail_in = static_cast<uInt>(piece.bytes.size());
            stream.next_out = reinterpret_cast<Bytef *>(text.data() + offsets[index]);
            stream.avail_out = static_cast<uInt>(piece.textSize);
            const int code = inflate(&stream, Z_SYNC_FLUSH);
            // A flushed piece ends with Z_OK and one with the final block with Z_STREAM_END, so
            // both count, provided all its bytes were read and the recorded text length came out.
            const bool whole = (code == Z_OK || code == Z_STREAM_END) && stream.avail_in == 0 &&
                               stream.total_out == piece.textSize;
            inflateEnd(&stream);
            if (!whole) throw std::runtime_error("a gzip piece is damaged");
        }
    });
    return text;
}

bool acceptsGzip(std::string_view acceptEncoding)
{
    while (!acceptEncoding.empty()) {
        const std::size_t comma = std::min(acceptEncoding.find(','), acceptEncoding.size());
        const std::string_view item = acceptEncoding.substr(0, comma);
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        const std::string coding = lowered(trimmed(item.substr(0, semicolon)));
        // For "br;q=1,gzip;q=0" the first item has another name and the second is refused, so the
        // answer is false.
        if ((coding == "gzip" || coding == "x-gzip") && !refusedByWeight(item.substr(semicolon))) return true;
        acceptEncoding.remove_prefix(std::min(comma + 1, acceptEncoding.size()));
    }
    return false;
}

} // namespace ambrel::service

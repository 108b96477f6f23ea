#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ambrel::service {

// One stretch of a text deflated on its own (raw deflate, no dictionary carried over from the stretch
// before), so stretches can be deflated, kept and inflated apart and still join into one stream.
struct DeflatedPiece {
    std::string bytes;        // ended by a full flush, or by the final block when it was made last
    std::uint32_t check = 0;  // CRC-32 of the text
    std::size_t textSize = 0;
};

DeflatedPiece deflatedPiece(std::string_view text, bool last);
// The CRC-32 of two texts one after the other, from theirs and the second's length.
std::uint32_t combinedCheck(std::uint32_t first, std::uint32_t second, std::size_t secondSize);

// The pieces joined into one gzip stream; the last must have been made last. Its header carries the
// pieces' sizes in an extra field (subfield "Ap": for each piece its deflated and text lengths, four
// bytes each, little-endian), so a reader that knows the field inflates the pieces side by side; any
// other gzip reader sees one ordinary stream. Past kMostListedPieces the field is left out.
std::string gzipOfPieces(std::span<const DeflatedPiece *const> pieces);
// The same written into `room`, an earlier string whose memory is reused (a large new one costs a
// page fault per page written).
std::string gzipOfPieces(std::span<const DeflatedPiece *const> pieces, std::string room);
inline constexpr std::size_t kMostListedPieces = 8000;

// The text of the pieces joined, each inflated on its own (several at once on a few threads).
std::string inflatedText(std::span<const DeflatedPiece *const> pieces);

// The text gzip-compressed at a fast level: answers are made often and read at once, so speed counts
// more than the last few percent of size. A large text is deflated in pieces on several threads and
// joined as gzipOfPieces does.
std::string gzipped(std::string_view text);

// Whether an Accept-Encoding value allows gzip (a "q=0" refuses it).
bool acceptsGzip(std::string_view acceptEncoding);

} // namespace ambrel::service

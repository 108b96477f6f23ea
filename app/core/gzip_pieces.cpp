#include "core/gzip_pieces.h"

#include <zlib.h>

#include <vector>

namespace ambrel {

struct GzipPieces::Stream {
    z_stream z{};
    bool ready = false;
    std::vector<char> slice;
};

GzipPieces::GzipPieces(Sink sink, std::size_t sliceBytes)
    : stream_(std::make_unique<Stream>()), sink_(std::move(sink)), sliceBytes_(sliceBytes)
{
    stream_->slice.resize(sliceBytes_);
    // 16 + the largest window: a gzip header and trailer around the deflated text.
    stream_->ready = inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK;
    failed_ = !stream_->ready;
}

GzipPieces::~GzipPieces()
{
    if (stream_->ready) inflateEnd(&stream_->z);
}

bool GzipPieces::feed(const QByteArray &piece)
{
    if (failed_) return false;
    if (piece.isEmpty()) return true;
    // Bytes after the end of the stream are no part of one gzip answer.
    if (ended_) return !(failed_ = true);
    z_stream &z = stream_->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
        z.next_out = reinterpret_cast<Bytef *>(stream_->slice.data());
        z.avail_out = static_cast<uInt>(sliceBytes_);
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sliceBytes_ - z.avail_out;
        if (produced > 0) sink_(stream_->slice.data(), produced);
        if (result == Z_STREAM_END) {
            ended_ = true;
            failed_ = z.avail_in > 0;
            break;
        }
        // Z_BUF_ERROR: no progress without more input, which is still in transit.
        if (result != Z_OK && result != Z_BUF_ERROR) failed_ = true;
    } while (!failed_ && z.avail_out == 0); // a full slice may have more behind it
    return !failed_;
}

} // namespace ambrel

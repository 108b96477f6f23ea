#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>

namespace ambrel {

// Inflates a gzip body piece by piece as it arrives and hands the text on in slices of at
// most `sliceBytes`, so a large answer (a 5 MB transfer of a 110 MB journal) never sits whole
// in memory, and its decode starts with the first slice.
class GzipPieces {
public:
    using Sink = std::function<void(const char *data, std::size_t size)>;
    static constexpr std::size_t kSliceBytes = 256 << 10;

    explicit GzipPieces(Sink sink, std::size_t sliceBytes = kSliceBytes);
    ~GzipPieces();
    GzipPieces(const GzipPieces &) = delete;
    GzipPieces &operator=(const GzipPieces &) = delete;

    // False once the bytes are known not to be gzip (or to go on after its end); later
    // pieces are then ignored.
    bool feed(const QByteArray &piece);
    // Whether the whole gzip stream arrived and nothing failed.
    bool complete() const { return ended_ && !failed_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    Sink sink_;
    std::size_t sliceBytes_;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace ambrel

#pragma once

#include "core/json.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ambrel {

// The listed pieces of a journal answer that were read as runs of trades, each known by its
// deflated bytes (a digest and the lengths): a piece of a later answer with the same bytes has the
// same text, so its records are taken from the held answer instead of being inflated and read
// again. It owns no records: a piece whose answer is gone by then is read anew.
struct HeldPieces {
    using Digest = std::array<std::uint64_t, 2>;
    struct Piece {
        Digest digest{};
        std::size_t deflated = 0;
        std::size_t text = 0;
        std::uint32_t check = 0; // of its text, for the stream's check value
        JsonStreamDecoder::RunPlace place;
        std::size_t items = 0;
        bool leadingComma = false;
        std::weak_ptr<RecordStore> store;
    };
    std::weak_ptr<const RecordValue> document;
    std::vector<Piece> pieces; // by digest

    // The piece of these bytes, or none.
    const Piece *find(const Digest &digest, std::size_t deflated, std::size_t text) const;
    static Digest digestOf(const char *data, std::size_t size);
};

// Inflates a gzip body piece by piece as it arrives and hands the text on in order, in slices of
// at most `sliceBytes`, so a large answer (a 17 MB transfer of a 110 MB journal) never waits
// whole to be inflated, and its decode starts with the first slice.
//
// When the stream's header lists its deflated pieces (the extra subfield "Ap": each piece's
// deflated and text lengths, four bytes each, little-endian; every piece starts without a
// dictionary), the pieces are inflated side by side on the thread pool as their bytes come in
// and handed on in order; the check value is combined from theirs. Any other gzip stream is
// inflated in one pass.
class GzipPieces {
public:
    using Sink = std::function<void(const char *data, std::size_t size)>;
    static constexpr std::size_t kSliceBytes = 256 << 10;
    // A listed piece larger than this leaves the stream to the one-pass reading.
    static constexpr std::size_t kMostPieceText = 64 << 20;

    explicit GzipPieces(Sink sink, std::size_t sliceBytes = kSliceBytes);
    // The text goes to `decoder`; each listed piece is read for it as a run of items on the worker
    // that inflated it (JsonStreamDecoder::readRun), so a journal's pieces are parsed side by side.
    explicit GzipPieces(JsonStreamDecoder &decoder, std::size_t sliceBytes = kSliceBytes);
    ~GzipPieces();
    GzipPieces(const GzipPieces &) = delete;
    GzipPieces &operator=(const GzipPieces &) = delete;

    // False once the bytes are known not to be gzip (or to go on after its end); later
    // pieces are then ignored. The feed that brings the stream's end hands on all of its text.
    bool feed(const QByteArray &piece);
    // Whether the whole gzip stream arrived and nothing failed.
    bool complete() const { return ended_ && !failed_; }
    // Whether the pieces were inflated side by side.
    bool inflatedInPieces() const;

    // Before the first feed: the pieces of the held answer, whose records a listed piece with the
    // same bytes takes where its run fits (else it is inflated and read as any other).
    void reuse(std::shared_ptr<const HeldPieces> held);
    // How many listed pieces were taken from the held answer.
    std::size_t piecesReused() const { return reused_; }
    // Once the decoder made `document` of this stream: its pieces read as runs, to be held with it.
    // Lets go of what this kept for it.
    std::shared_ptr<const HeldPieces> takeHeld(const RecordDocument &document);

private:
    struct Stream;
    struct Listed;
    void feedHeader(const char *data, std::size_t size);
    void feedWhole(const char *data, std::size_t size);
    void feedListed(const char *data, std::size_t size);
    void handOn(const char *data, std::size_t size);
    void handOnInflated(bool waitForAll);

    std::unique_ptr<Stream> stream_;
    Sink sink_;
    JsonStreamDecoder *decoder_ = nullptr;
    std::size_t sliceBytes_;
    bool ended_ = false;
    bool failed_ = false;
    std::size_t reused_ = 0;
};

} // namespace ambrel

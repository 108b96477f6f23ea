#include "core/gzip_pieces.h"

#include <QThread>
#include <QThreadPool>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

namespace {

constexpr std::size_t kFixedHeader = 10;
constexpr std::size_t kTrailer = 8;
constexpr unsigned char kExtraFlag = 0x04;

std::uint32_t littleEndian(const std::string &bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int index = count - 1; index >= 0; --index)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(index)]);
    return value;
}

struct PieceSize {
    std::size_t deflated = 0;
    std::size_t text = 0;
};

// The listed sizes of the header's "Ap" subfield, or none when the header has no usable list.
std::vector<PieceSize> listedSizes(const std::string &header, std::size_t end)
{
    for (std::size_t at = kFixedHeader + 2; at + 4 <= end;) {
        const std::size_t length = littleEndian(header, at + 2, 2);
        if (at + 4 + length > end) return {};
        if (header[at] == 'A' && header[at + 1] == 'p') {
            if (length == 0 || length % 8 != 0) return {};
            std::vector<PieceSize> sizes;
            for (std::size_t entry = at + 4; entry < at + 4 + length; entry += 8) {
                const PieceSize size{littleEndian(header, entry, 4), littleEndian(header, entry + 4, 4)};
                // Deflate adds a few bytes per block at worst; a piece listed far beyond that is no
                // piece this reads (its room would be taken before its bytes arrive).
                const bool fits = size.deflated > 0 && size.text <= GzipPieces::kMostPieceText &&
                                  size.deflated <= size.text + size.text / 8 + 1024;
                if (!fits) return {};
                sizes.push_back(size);
            }
            return sizes;
        }
        at += 4 + length;
    }
    return {};
}

// The held answer's pieces while a stream reads its own: the answer is held here until the stream
// ends, so that its records stay where its pieces say.
struct Reuse {
    std::shared_ptr<const HeldPieces> held;
    RecordDocument document;

    // The held run of these bytes, when the held answer still has it.
    std::shared_ptr<const JsonStreamDecoder::Run>
    runOf(const HeldPieces::Digest &digest, std::size_t deflated, std::size_t text, uLong &check) const
    {
        const HeldPieces::Piece *piece = held->find(digest, deflated, text);
        if (!piece) return nullptr;
        std::shared_ptr<RecordStore> store = piece->store.lock();
        if (!store) return nullptr;
        auto run = JsonStreamDecoder::heldRun(document, piece->place, piece->items, piece->leadingComma,
                                              std::move(store));
        if (run) check = piece->check;
        return run;
    }
};

// One listed piece: its deflated bytes, inflated by whichever thread takes it first (a worker of
// the pool, or the reader that needs its text next); or, when the held answer has a piece of the
// same bytes, that piece's run taken instead.
struct PieceJob {
    PieceJob(PieceSize size, bool last, bool readsRun, std::shared_ptr<const Reuse> reuse)
        : deflated(new char[size.deflated]), deflatedSize(size.deflated), textSize(size.text), last(last),
          readsRun(readsRun), reuse(std::move(reuse))
    {
    }

    std::unique_ptr<char[]> deflated;
    std::size_t deflatedSize;
    std::size_t filled = 0;
    std::size_t textSize;
    bool last;
    bool readsRun;
    std::shared_ptr<const Reuse> reuse;
    std::unique_ptr<char[]> text;
    std::shared_ptr<const JsonStreamDecoder::Run> run;
    HeldPieces::Digest digest{};
    bool reused = false; // `run` is the held answer's; the deflated bytes are kept in case it does not fit
    uLong check = 0;
    bool ok = false;

    std::atomic<bool> taken = false;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void runUnlessTaken()
    {
        if (taken.exchange(true)) return;
        if (readsRun) {
            digest = HeldPieces::digestOf(deflated.get(), deflatedSize);
            if (reuse) run = reuse->runOf(digest, deflatedSize, textSize, check);
            reused = ok = run != nullptr;
        }
        if (!reused) {
            inflatePiece();
            deflated.reset();
            if (ok && readsRun) run = JsonStreamDecoder::readRun(text.get(), textSize);
        }
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    }

    // Its text is there: inflated here, or by the worker that took it first.
    void await()
    {
        runUnlessTaken();
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done; });
    }

    bool isDone()
    {
        const std::lock_guard lock(mutex);
        return done;
    }

    // Exactly its listed text from exactly its bytes; a piece before the last ends on a flush,
    // the last with the final block.
    void inflatePiece()
    {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return;
        text.reset(new char[textSize + 1]); // one more: a longer text shows as such
        z.next_in = reinterpret_cast<Bytef *>(deflated.get());
        z.avail_in = static_cast<uInt>(deflatedSize);
        z.next_out = reinterpret_cast<Bytef *>(text.get());
        z.avail_out = static_cast<uInt>(textSize + 1);
        const int code = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t produced = textSize + 1 - z.avail_out;
        const bool consumed = z.avail_in == 0;
        inflateEnd(&z);
        ok = produced == textSize && consumed && (last ? code == Z_STREAM_END : code == Z_OK);
        if (ok)
            check = crc32(0, reinterpret_cast<const Bytef *>(text.get()), static_cast<uInt>(textSize));
        else
            text.reset();
    }
};

// The workers of one stream's pieces: all the machine's threads but four, and never fewer than
// half. Inflating and parsing a large answer keeps every worker busy, and the window's thread, the
// network's and whatever else the machine runs (a local service building the answer) must still
// get their turns meanwhile. On 15 threads, with every one the window stood still for 20-30 ms at
// a time, with two left for up to 18 ms, with four left for under 14 ms; a 100,000-trade answer is
// read as soon with four left as with two, and about 30 ms sooner than with half.
class PieceWorkers : public std::enable_shared_from_this<PieceWorkers> {
public:
    void start(std::shared_ptr<PieceJob> job)
    {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(job));
            if (running_ >= most_) return;
            ++running_;
        }
        QThreadPool::globalInstance()->start([workers = shared_from_this()] { workers->work(); });
    }

private:
    void work()
    {
        for (;;) {
            std::shared_ptr<PieceJob> job;
            {
                const std::lock_guard lock(mutex_);
                if (waiting_.empty()) {
                    --running_;
                    return;
                }
                job = std::move(waiting_.front());
                waiting_.pop_front();
            }
            job->runUnlessTaken(); // the reader may have taken it already
        }
    }

    std::mutex mutex_;
    std::deque<std::shared_ptr<PieceJob>> waiting_;
    int running_ = 0;
    const int most_ = std::max({1, QThread::idealThreadCount() / 2, QThread::idealThreadCount() - 4});
};

} // namespace

struct GzipPieces::Stream {
    enum class Mode { Header, Whole, Listed } mode = Mode::Header;
    std::string header; // the bytes read while the header is incomplete

    // One pass.
    z_stream z{};
    bool zReady = false;
    std::vector<char> slice;

    // Listed pieces.
    std::vector<PieceSize> sizes;
    std::size_t next = 0; // the piece whose bytes come next
    std::shared_ptr<PieceJob> filling;
    std::deque<std::shared_ptr<PieceJob>> inflating; // in order, not yet handed on
    std::shared_ptr<PieceWorkers> workers = std::make_shared<PieceWorkers>();
    std::string trailer;
    uLong check = crc32(0, nullptr, 0);
    std::uint64_t textSize = 0;
    std::shared_ptr<const Reuse> reuse;
    // The pieces the decoder took as runs, for the next answer.
    struct Taken {
        HeldPieces::Digest digest;
        std::size_t deflated;
        std::size_t text;
        uLong check;
        std::shared_ptr<const JsonStreamDecoder::Run> run;
    };
    std::vector<Taken> taken;

    ~Stream()
    {
        if (zReady) inflateEnd(&z);
    }
};

GzipPieces::GzipPieces(Sink sink, std::size_t sliceBytes)
    : stream_(std::make_unique<Stream>()), sink_(std::move(sink)),
      sliceBytes_(std::max<std::size_t>(1, sliceBytes))
{
}

GzipPieces::GzipPieces(JsonStreamDecoder &decoder, std::size_t sliceBytes)
    : GzipPieces([&decoder](const char *data, std::size_t size) { decoder.feed(data, size); }, sliceBytes)
{
    decoder_ = &decoder;
}

GzipPieces::~GzipPieces() = default;

bool GzipPieces::inflatedInPieces() const
{
    return stream_->mode == Stream::Mode::Listed;
}

bool GzipPieces::feed(const QByteArray &piece)
{
    if (failed_) return false;
    if (piece.isEmpty()) return true;
    // Bytes after the end of the stream are no part of one gzip answer.
    if (ended_) return !(failed_ = true);
    const auto size = static_cast<std::size_t>(piece.size());
    switch (stream_->mode) {
    case Stream::Mode::Header:
        feedHeader(piece.constData(), size);
        break;
    case Stream::Mode::Whole:
        feedWhole(piece.constData(), size);
        break;
    case Stream::Mode::Listed:
        feedListed(piece.constData(), size);
        break;
    }
    return !failed_;
}

// Holds the bytes until the header is whole; then reads on in pieces when it lists them, else in
// one pass from the first byte.
void GzipPieces::feedHeader(const char *data, std::size_t size)
{
    Stream &stream = *stream_;
    stream.header.append(data, size);
    const std::string &header = stream.header;
    if (header.size() < kFixedHeader) return;
    std::size_t end = 0;
    std::vector<PieceSize> sizes;
    if (static_cast<unsigned char>(header[3]) == kExtraFlag) {
        if (header.size() < kFixedHeader + 2) return;
        end = kFixedHeader + 2 + littleEndian(header, kFixedHeader, 2);
        if (header.size() < end) return;
        sizes = listedSizes(header, end);
    }
    // The magic and method are for zlib to judge, as for any other header.
    const bool gzipMagic = header.compare(0, 3, "\x1f\x8b\x08", 3) == 0;
    std::string bytes = std::move(stream.header);
    stream.header = std::string();
    if (sizes.empty() || !gzipMagic) {
        stream.mode = Stream::Mode::Whole;
        stream.slice.resize(sliceBytes_);
        // 16 + the largest window: a gzip header and trailer around the deflated text.
        stream.zReady = inflateInit2(&stream.z, 16 + MAX_WBITS) == Z_OK;
        if (!stream.zReady) {
            failed_ = true;
            return;
        }
        feedWhole(bytes.data(), bytes.size());
        return;
    }
    stream.mode = Stream::Mode::Listed;
    stream.sizes = std::move(sizes);
    feedListed(bytes.data() + end, bytes.size() - end);
}

void GzipPieces::feedWhole(const char *data, std::size_t size)
{
    z_stream &z = stream_->z;
    std::vector<char> &slice = stream_->slice;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
        z.next_out = reinterpret_cast<Bytef *>(slice.data());
        z.avail_out = static_cast<uInt>(slice.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = slice.size() - z.avail_out;
        if (produced > 0) sink_(slice.data(), produced);
        if (result == Z_STREAM_END) {
            ended_ = true;
            failed_ = z.avail_in > 0;
            break;
        }
        // Z_BUF_ERROR: no progress without more input, which is still in transit.
        if (result != Z_OK && result != Z_BUF_ERROR) failed_ = true;
    } while (!failed_ && z.avail_out == 0); // a full slice may have more behind it
}

void GzipPieces::feedListed(const char *data, std::size_t size)
{
    Stream &stream = *stream_;
    while (size > 0) {
        if (stream.next < stream.sizes.size()) {
            if (!stream.filling)
                stream.filling = std::make_shared<PieceJob>(stream.sizes[stream.next],
                                                            stream.next + 1 == stream.sizes.size(),
                                                            decoder_ != nullptr, stream.reuse);
            PieceJob &job = *stream.filling;
            const std::size_t take = std::min(size, job.deflatedSize - job.filled);
            std::memcpy(job.deflated.get() + job.filled, data, take);
            job.filled += take;
            data += take;
            size -= take;
            if (job.filled < job.deflatedSize) break;
            stream.workers->start(stream.filling);
            stream.inflating.push_back(std::move(stream.filling));
            ++stream.next;
        } else {
            const std::size_t take = std::min(size, kTrailer - stream.trailer.size());
            stream.trailer.append(data, take);
            data += take;
            size -= take;
            if (size > 0) {
                failed_ = true;
                return;
            }
        }
    }
    const bool last = stream.trailer.size() == kTrailer;
    handOnInflated(last);
    if (!last || failed_) return;
    ended_ = true;
    failed_ = littleEndian(stream.trailer, 0, 4) != stream.check ||
              littleEndian(stream.trailer, 4, 4) != static_cast<std::uint32_t>(stream.textSize & 0xffffffffU);
}

// The inflated pieces at the front, in order: those already done, or with `waitForAll` every one.
void GzipPieces::handOnInflated(bool waitForAll)
{
    Stream &stream = *stream_;
    while (!stream.inflating.empty() && !failed_) {
        PieceJob &job = *stream.inflating.front();
        if (waitForAll)
            job.await();
        else if (!job.isDone())
            return;
        if (!job.ok) {
            failed_ = true;
            return;
        }
        // Asked once: nothing the decoder is fed comes between this and feeding the run.
        const bool takes = job.run && decoder_->takesRun(*job.run);
        if (job.reused && !takes) {
            // Not where its run fits: its own text after all.
            job.reused = false;
            job.run = nullptr;
            job.inflatePiece();
            job.deflated.reset();
            if (!job.ok) {
                failed_ = true;
                return;
            }
        }
        if (job.run) {
            decoder_->feedRun(*job.run, job.text.get(), job.textSize);
            if (takes)
                stream.taken.push_back({job.digest, job.deflatedSize, job.textSize, job.check, job.run});
            if (job.reused) ++reused_;
        } else {
            handOn(job.text.get(), job.textSize);
        }
        stream.check = crc32_combine(stream.check, job.check, static_cast<z_off_t>(job.textSize));
        stream.textSize += job.textSize;
        stream.inflating.pop_front();
    }
}

void GzipPieces::reuse(std::shared_ptr<const HeldPieces> held)
{
    if (!held || held->pieces.empty()) return;
    RecordDocument document = held->document.lock();
    if (!document) return;
    stream_->reuse = std::make_shared<const Reuse>(Reuse{std::move(held), std::move(document)});
}

std::shared_ptr<const HeldPieces> GzipPieces::takeHeld(const RecordDocument &document)
{
    Stream &stream = *stream_;
    std::vector<Stream::Taken> taken = std::move(stream.taken);
    stream.taken = {};
    stream.reuse.reset();
    if (!document || !decoder_ || !complete()) return nullptr;
    auto held = std::make_shared<HeldPieces>();
    held->document = document;
    for (const Stream::Taken &piece : taken) {
        std::optional<JsonStreamDecoder::RunPlace> place = decoder_->placeOf(*piece.run);
        std::shared_ptr<RecordStore> store = JsonStreamDecoder::runStore(*piece.run);
        if (!place || !store) continue;
        held->pieces.push_back({piece.digest, piece.deflated, piece.text,
                                static_cast<std::uint32_t>(piece.check), std::move(*place),
                                JsonStreamDecoder::runItems(*piece.run),
                                JsonStreamDecoder::runLeadsWithComma(*piece.run), store});
    }
    std::sort(held->pieces.begin(), held->pieces.end(),
              [](const HeldPieces::Piece &a, const HeldPieces::Piece &b) { return a.digest < b.digest; });
    return held;
}

const HeldPieces::Piece *HeldPieces::find(const Digest &digest, std::size_t deflated, std::size_t text) const
{
    auto at =
        std::lower_bound(pieces.begin(), pieces.end(), digest,
                         [](const Piece &piece, const Digest &wanted) { return piece.digest < wanted; });
    for (; at != pieces.end() && at->digest == digest; ++at) {
        if (at->deflated == deflated && at->text == text) return &*at;
    }
    return nullptr;
}

// Two independent 64-bit lanes over the bytes, eight at a time; with both lengths compared too, two
// different pieces of one journal's answers sharing one is out of reach.
HeldPieces::Digest HeldPieces::digestOf(const char *data, std::size_t size)
{
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    };
    std::uint64_t a = 0x9e3779b97f4a7c15ULL ^ size;
    std::uint64_t b = 0x243f6a8885a308d3ULL + size;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        a = (a ^ word) * 0x9fb21c651e98df25ULL;
        a ^= a >> 29;
        b = (b + word) * 0xd6e8feb86659fd93ULL;
        b = b << 23 | b >> 41;
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, data + at, size - at);
    return {mix(a ^ rest), mix(b + rest + 1)};
}

void GzipPieces::handOn(const char *data, std::size_t size)
{
    for (std::size_t at = 0; at < size; at += sliceBytes_)
        sink_(data + at, std::min(sliceBytes_, size - at));
}

} // namespace ambrel

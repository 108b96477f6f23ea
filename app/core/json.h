#pragma once

#include "core/record.h"

#include <boost/json/value.hpp>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace ambrel {

class RecordStore;

// One parsed JSON answer: immutable, shared, and backed by its own monotonic
// arena, so a large journal parses fast and is never deep-copied. Copies of its
// parts share (and keep alive) the arena; copy with a fresh storage_ptr to let it go.
using JsonDocument = std::shared_ptr<const boost::json::value>;

// Parses strict JSON (invalid UTF-8 is refused); none when the text is not JSON.
// Every number is read with correct rounding.
std::optional<JsonDocument> parseJsonDocument(const QByteArray &text);

// Decodes one JSON text fed piece by piece as it arrives, into a document like
// parseJsonDocument's: a large answer is decoded while the rest is still in transit.
// The items of a long list held directly in the root object (the journal's trades) are
// decoded in batches of about `batchBytes` on worker threads and moved into the document.
class JsonStreamDecoder {
public:
    static constexpr std::size_t kBatchBytes = 256 << 10;

    // What finish gives: a Boost.JSON document, or (the journal answer) the compact records.
    enum class Form { Json, Records };

    explicit JsonStreamDecoder(std::size_t batchBytes = kBatchBytes, Form form = Form::Json);
    ~JsonStreamDecoder();
    JsonStreamDecoder(const JsonStreamDecoder &) = delete;
    JsonStreamDecoder &operator=(const JsonStreamDecoder &) = delete;

    // False once the text is known not to be JSON; later pieces are then ignored.
    bool feed(const char *data, std::size_t size);
    bool feed(const QByteArray &piece)
    {
        return feed(piece.constData(), static_cast<std::size_t>(piece.size()));
    }
    // A stretch of the text that may be a run of whole items of a cut list (one inflated piece of
    // the journal answer), read on the calling thread, any thread, while the text before it is
    // still being fed. When it is such a run, its items are decoded there into records.
    struct Run;
    static std::shared_ptr<const Run> readRun(const char *data, std::size_t size);
    // The stretch readRun read, fed in its place: its decoded items are taken as they are when the
    // text so far ends where such a run fits (just inside a cut list, or after one of its items,
    // as the run starts with a comma or not) and the decoder makes records; else the stretch is
    // read as any other piece.
    bool feedRun(const Run &run, const char *data, std::size_t size);
    // How many runs were taken as they were.
    std::size_t runsTaken() const;
    // Whether feedRun would take `run` as it is at this point of the text.
    bool takesRun(const Run &run) const;
    // Where a taken run's items ended up, once finishRecords made the document: the root member's
    // key and the index of its first item in that member's list. None for a run not taken, or
    // taken into a member a later one of the same key replaced.
    struct RunPlace {
        std::string key;
        std::size_t from = 0;
    };
    std::optional<RunPlace> placeOf(const Run &run) const;
    // What a run holds: its items, whether a comma comes before them in its text, and the store its
    // records were built into (none when the stretch was no run of whole items).
    static std::size_t runItems(const Run &run);
    static bool runLeadsWithComma(const Run &run);
    static std::shared_ptr<RecordStore> runStore(const Run &run);
    // A run made of a document's items instead of text: the `count` items from `from` of the list
    // under `key` of `document`, whose records sit in `store` (as placeOf and runStore gave them for
    // the answer `document` is). None when the document holds no such items.
    static std::shared_ptr<const Run> heldRun(const RecordDocument &document, const RunPlace &place,
                                              std::size_t count, bool leadingComma,
                                              std::shared_ptr<RecordStore> store);
    // The document once the whole text was fed; none when it is no complete JSON text.
    std::optional<JsonDocument> finish();
    // The same in the compact form, for a decoder made with Form::Records.
    std::optional<RecordDocument> finishRecords();

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// Parses into an ordinary value (for small inputs that are kept and edited).
std::optional<boost::json::value> parseJson(const QByteArray &text);

// Compact JSON text in which a double prints in its shortest round-trip form
// and keeps ".0" on whole values (12.0 prints "12.0", the integer 12 "12").
std::string toJsonText(const boost::json::value &value);
QByteArray toJsonBytes(const boost::json::value &value);
// The same text laid out for reading: one member or item a line, indented by
// `indent` spaces a level, keys in the object's own order.
std::string toIndentedJsonText(const boost::json::value &value, int indent = 2);

// The shortest round-trip text of a double, "12.0" for whole values.
std::string doubleText(double value);

inline QString toQString(boost::json::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline boost::json::string_view toJsonView(const QByteArray &utf8)
{
    return {utf8.constData(), static_cast<std::size_t>(utf8.size())};
}

// A value that outlives the document it came from.
inline JsonDocument makeDocument(boost::json::value value)
{
    return std::make_shared<const boost::json::value>(std::move(value));
}

} // namespace ambrel

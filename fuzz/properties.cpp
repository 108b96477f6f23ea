/*
 * Checks the program's parsers, decoders and writers on arbitrary bytes, mostly by comparing them
 * with a second, plainer reading worked out here. A check takes one raw input, computes what must
 * come out, runs the real code whole and often also cut into small pieces, and returns an empty
 * text when all agrees or a description of the first difference. Randomness comes from a hash of
 * the input, so a finding can be repeated. The watch list and device notes checks also write into
 * a sandbox folder given by the caller, and the notes check needs a running Qt application for its
 * event loop.
 */
#include "properties.h"

#include "analysis/watchlist_file.h"
#include "common/gzip.h"
#include "common/text.h"
#include "connections/report_file.h"
#include "core/api.h"
#include "core/device_notes.h"
#include "core/event_lines.h"
#include "core/formatting.h"
#include "core/gzip_pieces.h"
#include "core/hand_off_address.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "imports/fifo_trades.h"
#include "imports/mt5_report.h"
#include "imports/tradingview_csv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace ambrel::fuzz {
namespace {

namespace json = boost::json;

QString shown(QByteArrayView bytes)
{
    // The cut to 120 bytes comes before the encoding, so an escape such as %0A is never split; the
    // result may be up to three times as long.
    return QString::fromLatin1(bytes.toByteArray().left(120).toPercentEncoding(" :{}[]\",.-+_"));
}

// ---- UTF-8, read by code point value rather than by byte ranges

// The code point of a sequence, or none when its bytes are not a lead and continuations.
std::optional<char32_t> decodeSequence(QByteArrayView bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    // The shift drops the length bits of the lead byte. For E2 82 AC the mask is 0x7F >> 3 = 0x0F,
    // leaving 2; the next bytes make it 0x82 and then 0x20AC. The sequence must not be empty.
    char32_t value = lead & (bytes.size() == 1 ? 0x7F : 0x7F >> bytes.size());
    for (qsizetype i = 1; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // A continuation byte has the top bits 10; the lead's own bits are not checked here but by
        // the caller's choice of length.
        if ((byte & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
    }
    return value;
}

bool isScalarOfLength(char32_t value, qsizetype length)
{
    // Indexed by the sequence length, so entry 0 is unused. A value below its entry was written
    // longer than needed: C0 80 decodes to 0, under the 0x80 that two bytes must reach.
    static constexpr char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < lowest[length] || value > 0x10FFFF) return false;
    // Surrogate halves are no characters of their own, so ED A0 80 (U+D800) is refused although
    // its bits are well formed.
    return value < 0xD800 || value > 0xDFFF;
}

// Whether the first bytes of a sequence of `length` can still become a character:
// the range it can reach is valid at one end exactly when it is valid at both.
bool canComplete(QByteArrayView prefix, qsizetype length)
{
    // Fills the missing bytes with the lowest and then the highest continuation; one valid end is
    // enough. E0 80 reaches only 0 to 0x3F, under 0x800, and fails, while E0 A0 starts at 0x800
    // and passes.
    for (const char filler : {'\x80', '\xBF'}) {
        char whole[4];
        // The copy returns where the prefix ended, and the filler goes on from there; the prefix
        // must not be longer than the length, nor the length more than 4.
        std::fill(std::copy(prefix.begin(), prefix.end(), whole), whole + length, filler);
        const auto value = decodeSequence(QByteArrayView(whole, length));
        if (value && isScalarOfLength(*value, length)) return true;
    }
    return false;
}

struct Utf8Scan {
    qsizetype invalidAt = -1; // first byte at which the text stops being UTF-8
    // Set only when the bytes present could still become a character, so it never comes together
    // with invalidAt.
    bool endsInsideCharacter = false;
};

Utf8Scan scanUtf8(QByteArrayView text)
{
    Utf8Scan scan;
    qsizetype at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Length 0 marks a continuation byte standing where a lead belongs. C0 and C1 get length 2
        // here and are refused below, because nothing they start reaches 0x80.
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 0 || lead >= 0xF8) {
            scan.invalidAt = at;
            return scan;
        }
        // The sequence is judged one byte longer each time, so that the fault falls on the first
        // byte that rules out every completion. In "a", E2, "(" the lead at 1 is fine and
        // invalidAt becomes 2.
        for (qsizetype seen = 1; seen <= length; ++seen) {
            // Reached only after the shorter prefix was found fine, so E2 82 at the end counts as
            // unfinished, while E2 28 at the end has already been reported as invalid.
            if (at + seen > text.size()) {
                scan.endsInsideCharacter = true;
                return scan;
            }
            const QByteArrayView part = text.sliced(at, seen);
            const auto value = seen == length ? decodeSequence(part) : std::nullopt;
            const bool fine =
                seen < length ? canComplete(part, length) : value && isScalarOfLength(*value, length);
            if (!fine) {
                scan.invalidAt = at + seen - 1;
                return scan;
            }
        }
        at += length;
    }
    return scan;
}

bool isUtf8(QByteArrayView text)
{
    const Utf8Scan scan = scanUtf8(text);
    return scan.invalidAt < 0 && !scan.endsInsideCharacter;
}

// ---- Event lines

struct LineReading {
    QList<QByteArray> payloads;
    // The body held bytes that cannot be UTF-8; payloads read before them are kept.
    bool invalid = false;
    bool endsInsideCharacter = false;
};

bool operator==(const LineReading &a, const LineReading &b)
{
    return a.payloads == b.payloads && a.invalid == b.invalid &&
           a.endsInsideCharacter == b.endsInsideCharacter;
}

// A small deterministic generator, so that one input always splits the same way.
struct Splitter {
    std::uint64_t state;
    qsizetype next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits are used because the low bits of such a generator repeat after short
        // cycles. A size of 0 is wanted too: it feeds an empty piece and the caller's loop asks
        // again.
        return static_cast<qsizetype>((state >> 33) % 9); // chunks of 0 to 8 bytes
    }
};

// Without a seed the body goes in as one piece; with one, the splitter chooses the cuts. A
// stopAfter of 0 means no limit on payloads.
LineReading readInChunks(QByteArrayView body, qsizetype maxUnits, qsizetype stopAfter,
                         std::optional<std::uint64_t> seed)
{
    LineReading reading;
    EventLineReader reader(maxUnits);
    const auto onData = [&](const QByteArray &payload) {
        reading.payloads.append(payload);
        // False asks the reader to stop. With stopAfter 2 the first payload returns true and the
        // second false, so the second is still kept.
        return stopAfter == 0 || reading.payloads.size() < stopAfter;
    };
    Splitter splitter{seed.value_or(0)};
    qsizetype at = 0;
    bool goOn = true;
    while (goOn && at < body.size()) {
        const qsizetype size = seed ? std::min(splitter.next(), body.size() - at) : body.size();
        goOn = reader.feed(body.sliced(at, size), onData);
        at += size;
    }
    // Taken before the early return, so that a reading that was cut short still carries the flag.
    reading.invalid = reader.invalid();
    if (!goOn) return reading;
    // As the stream does: a body that ends inside a character fails, else the last line counts.
    if (!reader.atCharacterBoundary()) {
        reading.endsInsideCharacter = true;
        return reading;
    }
    // Hands over a last line that had no line break after it; the callback's answer no longer
    // matters.
    reader.finish(onData);
    return reading;
}

// The body read as a whole: decoded, then split into lines.
LineReading readWhole(QByteArrayView body, qsizetype maxUnits, qsizetype stopAfter)
{
    // The whole body is scanned first, so the place of the first bad byte is known before lines
    // are cut.
    const Utf8Scan scan = scanUtf8(body);
    // Lines that end before the bad byte still count; the line that holds it does not, since its
    // line break is never looked for.
    const qsizetype readable = scan.invalidAt >= 0 ? scan.invalidAt : body.size();
    LineReading reading;
    qsizetype start = 0;
    const auto take = [&](QByteArrayView line) {
        // Keeps later lines out once the limit is met, as the reader gets no further bytes after
        // its callback said stop.
        if (stopAfter != 0 && reading.payloads.size() == stopAfter) return;
        // The limit counts UTF-16 units and includes the six of "data: ". With maxUnits 8, "data:
        // ab" is taken and "data: abc" dropped; a character of four bytes counts as two units.
        const bool usable = line.startsWith("data: ") && QString::fromUtf8(line).size() <= maxUnits;
        if (usable) reading.payloads.append(line.sliced(6).toByteArray());
    };
    for (qsizetype at = 0; at < readable; ++at) {
        if (body[at] != '\n' && body[at] != '\r') continue;
        take(body.sliced(start, at - start));
        // CR LF is one line break and a lone CR is one as well. In "data: a\r\ndata: b" the CR is
        // at 7, the LF at 8 is skipped, and the next line starts at 9.
        if (body[at] == '\r' && at + 1 < body.size() && body[at + 1] == '\n') ++at;
        start = at + 1;
    }
    // A reading that met its limit reports neither fault, whatever the remaining bytes are, so
    // this test must come before the other two.
    const bool stopped = stopAfter != 0 && reading.payloads.size() == stopAfter;
    if (stopped) return reading;
    if (scan.invalidAt >= 0) {
        reading.invalid = true;
    } else if (scan.endsInsideCharacter) {
        reading.endsInsideCharacter = true;
    } else if (start < body.size()) {
        // The unterminated last line counts only when the body ended cleanly; after bad bytes or
        // inside a character it is dropped.
        take(body.sliced(start));
    }
    return reading;
}

QString describe(const LineReading &reading)
{
    QStringList parts;
    for (const QByteArray &payload : reading.payloads)
        parts.append(shown(payload));
    return QStringLiteral("[%1] invalid=%2 inside=%3")
        .arg(parts.join(QStringLiteral(" | ")))
        .arg(reading.invalid)
        .arg(reading.endsInsideCharacter);
}

// ---- JSON

// Equal, where a double written and read back may differ from the first reading
// by the parser's own rounding (at most 2 units in the last place).
bool sameJson(const json::value &first, const json::value &second, bool &exact)
{
    // JSON has no text for infinity or NaN, so such a double must come back as null. This must
    // precede the kind test, which would call the pair different.
    if (first.is_double() && !std::isfinite(first.get_double())) return second.is_null();
    // Signed, unsigned and double are separate kinds, so a 2.0 that comes back as the integer 2 is
    // a difference.
    if (first.kind() != second.kind()) return false;
    switch (first.kind()) {
    case json::kind::object: {
        const json::object &a = first.get_object();
        const json::object &b = second.get_object();
        if (a.size() != b.size()) return false;
        // Both objects are walked side by side, which makes the order of members part of equality,
        // not just their names and values.
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            if (left->key() != right->key() || !sameJson(left->value(), right->value(), exact)) return false;
        }
        return true;
    }
    case json::kind::array: {
        const json::array &a = first.get_array();
        const json::array &b = second.get_array();
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameJson(a[i], b[i], exact)) return false;
        }
        return true;
    }
    case json::kind::double_: {
        const double a = first.get_double();
        const double b = second.get_double();
        // Comparing bits rather than values tells 0.0 from -0.0.
        if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) return true;
        exact = false;
        // For two doubles of one sign the difference of the bit patterns is the number of steps
        // between them: 1.0 is 0x3FF0000000000000 and the next double above ends in 1, so they are
        // one apart.
        const auto distance = std::bit_cast<std::int64_t>(a) - std::bit_cast<std::int64_t>(b);
        return std::signbit(a) == std::signbit(b) && distance >= -2 && distance <= 2;
    }
    default:
        return first == second;
    }
}

// The printed text of every double reads back, exactly, to that double.
QString checkDoubleTexts(const json::value &value)
{
    if (value.is_double()) {
        const double number = value.get_double();
        // NaN must be tested first, because it is not finite either and would pass silently
        // through the next line.
        if (std::isnan(number)) return QStringLiteral("a number read as NaN");
        if (!std::isfinite(number)) return {};
        const std::string text = doubleText(number);
        double back = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        // The bits are compared, so a text that loses the sign of -0.0 fails as well.
        if (result.ec != std::errc() ||
            std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(number))
            return QStringLiteral("doubleText %1 does not read back").arg(QString::fromStdString(text));
        return {};
    }
    if (const auto *list = value.if_array()) {
        for (const auto &item : *list) {
            // The walk goes depth first and passes up the first failure it finds.
            if (QString failure = checkDoubleTexts(item); !failure.isEmpty()) return failure;
        }
    }
    if (const auto *map = value.if_object()) {
        for (const auto &entry : *map) {
            if (QString failure = checkDoubleTexts(entry.value()); !failure.isEmpty()) return failure;
        }
    }
    return {};
}

// The decoder fed pieces of 0 to 8 bytes, as an answer arrives; like the service client it
// feeds every piece and asks for the document at the end.
// Feeds the text in pieces of the sizes the splitter picks.
void feedInPieces(JsonStreamDecoder &decoder, QByteArrayView text, std::uint64_t seed)
{
    Splitter splitter{seed};
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype size = std::min(splitter.next(), text.size() - at);
        decoder.feed(text.data() + at, static_cast<std::size_t>(size));
        at += size;
    }
}

std::optional<JsonDocument> decodeInPieces(QByteArrayView text, std::uint64_t seed)
{
    JsonStreamDecoder decoder;
    feedInPieces(decoder, text, seed);
    return decoder.finish();
}

// The same text in the compact form the journal answer is held in, its lists cut into small
// batches so that short inputs take the batched path too.
std::optional<RecordDocument> recordsInPieces(QByteArrayView text, std::uint64_t seed)
{
    // The batch size falls between 1 and 64: a seed of 130 gives 1 + 2 = 3. Deriving it from the
    // seed varies the batching between inputs but keeps it fixed for one.
    JsonStreamDecoder decoder(1 + seed % 64, JsonStreamDecoder::Form::Records);
    feedInPieces(decoder, text, seed);
    return decoder.finishRecords();
}

// What the inflater made of a body: the text, or none when it failed or was not whole.
// One gzip stream read whole by zlib itself; none unless it ends exactly at the end of `body`.
std::optional<QByteArray> zlibGunzip(QByteArrayView body)
{
    // Zeroed because inflateInit2 reads the allocator and input fields.
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper only, not a zlib or raw
    // deflate stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    QByteArray out;
    char slice[16384];
    // zlib's input pointer is not const by default, but inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    int code = Z_OK;
    // Each pass yields at most 16384 bytes, so 40000 bytes need three. Z_OK means there may be
    // more; input that ends too early gives Z_BUF_ERROR, which ends the loop instead of spinning.
    do {
        z.next_out = reinterpret_cast<Bytef *>(slice);
        z.avail_out = sizeof slice;
        code = inflate(&z, Z_NO_FLUSH);
        out.append(slice, qsizetype(sizeof slice - z.avail_out));
    } while (code == Z_OK);
    // Bytes left over after the stream, such as a second gzip member, make the body not whole.
    const bool whole = code == Z_STREAM_END && z.avail_in == 0;
    // Called before either return, as it frees what inflateInit2 allocated.
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

std::optional<QByteArray> inflateInPieces(QByteArrayView body, std::optional<std::uint64_t> seed)
{
    QByteArray out;
    // The sink appends to `out` by reference, so `out` is declared first and outlives the
    // inflater.
    GzipPieces gzip([&out](const char *data, std::size_t size) { out.append(data, qsizetype(size)); }, 64);
    Splitter splitter{seed.value_or(0)};
    bool fed = true;
    for (qsizetype at = 0; fed && at < body.size();) {
        const qsizetype size = seed ? std::min(splitter.next(), body.size() - at) : body.size();
        fed = gzip.feed(body.sliced(at, size).toByteArray());
        at += size;
    }
    // A body that merely stopped early counts as failed too, so partial output is never compared
    // as if it were the text.
    if (!fed || !gzip.complete()) return std::nullopt;
    return out;
}

// ---- Failure text

// The rules of the service's failure text, written out step by step.
QString expectedFailureText(const json::value *body)
{
    // An absent body, a body that is no object and an object without "detail" all leave this null
    // and give the generic text.
    const json::value *detail =
        body && body->is_object() ? body->get_object().if_contains("detail") : nullptr;
    if (!detail) return kGenericFailure;
    if (const auto *text = detail->if_string()) {
        const QString whole = toQString(*text);
        // A text of 999 units is shown untrimmed; one of 1000 or a blank one matches no later
        // branch and ends as the generic text.
        if (whole.size() < 1000 && !whole.trimmed().isEmpty()) return whole;
    }
    if (const auto *map = detail->if_object()) {
        const json::value *message = map->if_contains("message");
        // Unlike the plain text and the list, a message inside an object has no length limit.
        if (message && message->is_string() && !toQString(message->get_string()).trimmed().isEmpty())
            return toQString(message->get_string());
    }
    if (const auto *list = detail->if_array()) {
        QStringList messages;
        for (const auto &item : *list) {
            // Items that are no object, or whose "msg" is no string, are passed over without using
            // up one of the five places below.
            const json::value *msg = item.is_object() ? item.get_object().if_contains("msg") : nullptr;
            if (msg && msg->is_string()) messages.append(toQString(msg->get_string()));
        }
        // Six messages a to f give "a; b; c; d; e". The blank test applies to the joined text: a
        // single blank message is refused, but two empty ones join to "; ", which is not blank.
        const QString joined = messages.mid(0, 5).join(QStringLiteral("; "));
        if (joined.size() >= 1 && joined.size() <= 999 && !joined.trimmed().isEmpty()) return joined;
    }
    return kGenericFailure;
}

// ---- The MT5 report file

const QString kReportOddUtf16 = QStringLiteral("Incomplete UTF-16 report.");
// Also the failure for valid UTF-8 that holds a zero byte. Both texts are compared letter for
// letter with what the decoder throws.
const QString kReportNotUtf8 = QStringLiteral("The report is not valid UTF-8.");

// The code units of UTF-16 bytes after their two-byte mark.
QString utf16Units(QByteArrayView bytes, bool littleEndian)
{
    QString units;
    // Starts behind the mark. A trailing odd byte would be left out, but the caller refuses odd
    // sizes before coming here.
    for (qsizetype at = 2; at + 1 < bytes.size(); at += 2) {
        const unsigned first = static_cast<unsigned char>(bytes[at]);
        const unsigned second = static_cast<unsigned char>(bytes[at + 1]);
        // FF FE 41 00 gives 0x41 | 0 << 8 = U+0041, and FE FF 00 41 gives the same. Units are not
        // checked, so unpaired surrogates stay in the text.
        units.append(QChar(static_cast<char16_t>(littleEndian ? first | second << 8 : first << 8 | second)));
    }
    return units;
}

// The UTF-8 of the text's code points, where a surrogate that is not half of a pair counts
// as U+FFFD; written out byte by byte rather than through Qt's encoder.
QByteArray utf8OfCodePoints(const QString &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
            // skipped, or it would be written again as U+FFFD.
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1].unicode() - 0xDC00);
            ++i;
        } else if (text[i].isSurrogate()) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            out.append(static_cast<char>(point));
        } else if (point < 0x800) {
            out.append(static_cast<char>(0xC0 | point >> 6));
            out.append(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            out.append(static_cast<char>(0xE0 | point >> 12));
            out.append(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
            out.append(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            // U+1F600 becomes F0 9F 98 80: nothing is left above bit 18, then come the six-bit
            // groups 0x1F, 0x18 and 0, each with 0x80 set.
            out.append(static_cast<char>(0xF0 | point >> 18));
            out.append(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
            out.append(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
            out.append(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return out;
}

QByteArrayView withoutUtf8Mark(QByteArrayView bytes)
{
    // Takes off one mark only; a second one right after it is part of the text.
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
}

// The characters of valid UTF-8, every byte-order mark in it kept (Qt's own readings drop a
// leading one).
QString utf8Characters(QByteArrayView utf8)
{
    // The input must already be valid UTF-8: the length is taken from the lead byte alone, and a
    // cut sequence would be sliced past the end.
    QString text;
    for (qsizetype at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const char32_t point = decodeSequence(utf8.sliced(at, length)).value_or(0xFFFD);
        // Points from U+10000 up need two UTF-16 units; all others fit in one.
        if (QChar::requiresSurrogates(point)) {
            text.append(QChar(QChar::highSurrogate(point)));
            text.append(QChar(QChar::lowSurrogate(point)));
        } else {
            text.append(QChar(static_cast<char16_t>(point)));
        }
        at += length;
    }
    return text;
}

// The text decodeMt5Report gives, or the failure text it throws.
struct ReportReading {
    // Either this is set, possibly to an empty text, or `failure` says why not.
    std::optional<QString> text;
    QString failure;
};

// Only the format error counts as an answer; any other exception goes on to the caller and so ends
// the run.
ReportReading readReport(QByteArrayView bytes)
{
    try {
        return {decodeMt5Report(bytes.toByteArray()), {}};
    } catch (const ReportFormatError &error) {
        return {std::nullopt, error.message()};
    }
}

// What the report reading must give, found from the bytes alone.
ReportReading expectedReport(QByteArrayView bytes)
{
    // The marks can be tested before UTF-8 because neither FF nor FE occurs in valid UTF-8, so no
    // valid UTF-8 report is mistaken for UTF-16.
    const bool little = bytes.startsWith("\xFF\xFE");
    if (little || bytes.startsWith("\xFE\xFF")) {
        // The mark is two bytes, so the total is odd exactly when the units are: FF FE 41 fails,
        // while FF FE alone is an empty report.
        if (bytes.size() % 2 != 0) return {std::nullopt, kReportOddUtf16};
        return {utf16Units(bytes, little), {}};
    }
    // A zero byte is valid UTF-8 but refused in a report, under the same failure text.
    if (!isUtf8(bytes) || bytes.contains('\0')) return {std::nullopt, kReportNotUtf8};
    return {utf8Characters(withoutUtf8Mark(bytes)), {}};
}

QString describe(const ReportReading &reading)
{
    if (!reading.text) return QStringLiteral("failure \"%1\"").arg(reading.failure);
    return QStringLiteral("text %1").arg(shown(utf8OfCodePoints(*reading.text)));
}

// ---- The market watch list

// A broker symbol: a letter or digit, then up to 30 letters, digits and ". _ # -".
bool isBrokerSymbol(const QString &symbol)
{
    // ASCII only, on purpose narrower than QChar::isLetter, which would let in letters of other
    // scripts.
    const auto plain = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    };
    // The empty test guards the look at the first character and the begin() + 1 below.
    if (symbol.isEmpty() || symbol.size() > 31 || !plain(symbol[0])) return false;
    return std::all_of(symbol.begin() + 1, symbol.end(),
                       [&](QChar c) { return plain(c) || QStringView(u"._#-").contains(c); });
}

QString checkWatchlistPieces(const QString &text, const QStringList &symbols)
{
    std::set<QString> seen;
    for (const QString &symbol : symbols) {
        if (symbol.isEmpty()) return QStringLiteral("an empty symbol");
        for (const char16_t c : {u',', u' ', u'\t', u'\n', u'\r', u'\xFEFF'})
            if (symbol.contains(c)) return QStringLiteral("the symbol \"%1\" holds a separator").arg(symbol);
        // The search respects case, so a parser that changed a symbol's case would usually be
        // caught here.
        if (!text.contains(symbol)) return QStringLiteral("the symbol \"%1\" is not in the text").arg(symbol);
        // Two spellings that differ only in case are one symbol: "eurusd,EURUSD" must give a
        // single entry.
        if (!seen.insert(symbol.toUpper()).second)
            return QStringLiteral("the symbol \"%1\" is named twice").arg(symbol);
    }
    // The parsed list, joined with commas, must parse to itself; for an empty list this means that
    // an empty text gives no symbols.
    if (watchlist::parse(symbols.join(u',')) != symbols)
        return QStringLiteral("the list reads differently again");
    return {};
}

// ---- The Google sign-in address

constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isStateToken(const QString &text)
{
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](QChar c) {
               // The range test must come before the narrowing cast: U+0141 cut to a char is 0x41,
               // the letter A, and would pass.
               return c.unicode() < 128 &&
                      kUrlSafe.find(static_cast<char>(c.unicode())) != std::string_view::npos;
           });
}

// What makes an address the service's own authorize page.
QString checkAuthorizePage(const QUrl &url, const QString &serviceHost)
{
    if (url.scheme() != u"https") return QStringLiteral("the scheme is %1").arg(url.scheme());
    // Host names do not depend on case, so a differently cased host is the same service.
    if (url.host().compare(serviceHost, Qt::CaseInsensitive) != 0)
        return QStringLiteral("the host is %1").arg(url.host());
    // QUrl gives port -1 when none is written, so even an explicit ":443" is refused.
    if (url.port() != -1 || !url.userInfo().isEmpty() || url.hasFragment())
        return QStringLiteral("a port, user part or fragment is kept");
    if (url.path() != u"/auth/google/authorize") return QStringLiteral("the path is %1").arg(url.path());
    // The value is judged after percent-decoding, so an encoded spelling of an allowed character
    // passes as well.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Exactly one parameter: an extra one or a repeated "state" fails. The size test also guards
    // both uses of front().
    if (items.size() != 1 || items.front().first != u"state" || !isStateToken(items.front().second))
        return QStringLiteral("the query is %1").arg(url.query());
    return {};
}

// ---- Numbers

// The decimal grammar of the number reading: sign, digits with an optional
// point (at least one digit), an optional exponent.
bool isDecimalText(const QString &text)
{
    qsizetype at = 0;
    // Moves `at` over the ASCII digits and returns how many there were, so the callers can insist
    // on at least one.
    const auto digits = [&] {
        const qsizetype from = at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        return at - from;
    };
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    qsizetype mantissa = digits();
    if (at < text.size() && text[at] == u'.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        ++at;
        if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
        // Once an "e" is there, digits must follow: "1e" and "1e+" are no numbers.
        if (digits() == 0) return false;
    }
    // Anything left over refuses the text: "0x10" stops at the x after one digit.
    return at == text.size();
}

// glibc's strtod in the C locale: correctly rounded, an underflow gives zero
// and an overflow infinity.
double referenceReading(const QString &text)
{
    // Made once and kept for the whole run. Without a fixed locale, one with a decimal comma would
    // read "1.5" as 1.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string bytes = text.toStdString();
    // strtod also takes hexadecimal, "inf" and "nan", so the text must have passed isDecimalText
    // first.
    return strtod_l(bytes.c_str(), nullptr, cLocale);
}

std::optional<double> expectedNumber(const QString &raw)
{
    const QString text = raw.trimmed();
    // The three words count only in this spelling; "nan", "+NaN" and "inf" fall through to the
    // decimal grammar and give none.
    if (text == u"NaN") return std::nan("");
    if (text == u"Infinity" || text == u"+Infinity") return INFINITY;
    if (text == u"-Infinity") return -INFINITY;
    if (!isDecimalText(text)) return std::nullopt;
    return referenceReading(text);
}

// Two failed readings are equal, and so are two NaNs whatever their bits; otherwise the bits
// decide, which keeps 0.0 and -0.0 apart.
bool sameNumber(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b) return !a && !b;
    if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
    return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

QString numberText(std::optional<double> number)
{
    if (!number) return QStringLiteral("none");
    char buffer[64];
    // to_chars without a precision writes the shortest text that reads back to the same double, so
    // two differing numbers never look alike in a message.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// ---- Device notes

namespace fs = std::filesystem;

const QRegularExpression &localName()
{
    // Anchored, so the whole name must match. "." and ".." match too, and the callers have to rule
    // them out themselves.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[A-Za-z0-9_.-]{1,160}"));
    return pattern;
}

bool isRecord(const json::value &value)
{
    if (!value.is_object()) return false;
    const json::object &record = value.get_object();
    const json::value *id = record.if_contains("id");
    const json::value *version = record.if_contains("version");
    if (!id || !id->is_string() || !version) return false;
    // The parser may hold the version as any of three number kinds, so 2 and 2.0 both count; the
    // text "2" does not.
    return (version->is_int64() && version->get_int64() == 2) ||
           (version->is_uint64() && version->get_uint64() == 2) ||
           (version->is_double() && version->get_double() == 2.0);
}

// "created" as the newest-first order compares it; absent and null read "null".
QString createdKey(const json::object &record)
{
    const json::value *created = record.if_contains("created");
    if (!created || created->is_null()) return QStringLiteral("null");
    if (const auto *text = created->if_string()) return toQString(*text);
    // Keys are compared as texts, so a created of 9 sorts above one of 10.
    if (created->is_int64()) return QString::number(created->get_int64());
    if (created->is_uint64()) return QString::number(created->get_uint64());
    return QString::fromStdString(toJsonText(*created));
}

// Names, sizes and contents of every entry below `root`, links not followed.
std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    // Directory links are not entered by default, so a link to the outside folder is recorded as a
    // link and its contents are not.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
         it.increment(error)) {
        const fs::path &path = it->path();
        // The entry's type leads its state, so a file replaced by a link or a folder shows up even
        // under the same name.
        std::string state = std::to_string(static_cast<int>(it->symlink_status().type()));
        // Must come before the regular-file test, which follows links and would record the
        // target's contents.
        if (it->is_symlink()) {
            state += fs::read_symlink(path, error).string();
        } else if (it->is_regular_file()) {
            // Only regular files are opened; opening a pipe for reading would wait for a writer
            // that never comes.
            QFile file(QString::fromStdString(path.string()));
            if (file.open(QIODevice::ReadOnly)) state += file.readAll().toStdString();
        }
        entries[path.string()] = state;
    }
    return entries;
}

struct HostileEntry {
    int kind; // 0 file, 1 folder, 2 link to an outside record, 3 link to an outside folder, 4 pipe
    QByteArray name;
    QByteArray content;
};

QList<HostileEntry> hostileEntries(QByteArrayView input)
{
    QList<HostileEntry> entries;
    // The views point into the list made for this loop, so name and content are copied into the
    // entry.
    for (const QByteArrayView part : QByteArray(input.toByteArray()).split('\0')) {
        // Two zero bytes in a row give an empty part, which has no kind byte to read. At most 16
        // entries keep one input quick.
        if (part.isEmpty() || entries.size() == 16) continue;
        const qsizetype newline = part.indexOf('\n');
        // A part is a kind byte, a name, a newline and the content: "Aa.json\n{}" gives 65 % 5 =
        // 0, a file named a.json holding {}. Without a newline all the rest is the name.
        const QByteArrayView name = newline < 0 ? part.sliced(1) : part.sliced(1, newline - 1);
        const QByteArrayView content = newline < 0 ? QByteArrayView() : part.sliced(newline + 1);
        entries.append({static_cast<unsigned char>(part[0]) % 5, name.toByteArray(), content.toByteArray()});
    }
    return entries;
}

bool canCreate(const QByteArray &name)
{
    // Keeps the entry directly inside the folder. Up to 200 bytes are allowed although localName()
    // takes 160, so names that are too long for a record do reach the disk.
    return !name.isEmpty() && name.size() <= 200 && !name.contains('/') && name != "." && name != "..";
}

// Makes the entry with the system's own calls, so names need not be UTF-8.
bool create(const HostileEntry &entry, const fs::path &folder, const fs::path &outside)
{
    const std::string path = (folder / entry.name.toStdString()).string();
    std::error_code error;
    // A name used twice keeps its first entry, and the second is not counted. The link's own
    // status is asked, so a link counts as present whatever it points at.
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found) return false;
    switch (entry.kind) {
    case 0: {
        // O_EXCL makes the open fail rather than write through or over something already there.
        const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (handle < 0) return false;
        const bool written =
            ::write(handle, entry.content.constData(), entry.content.size()) == entry.content.size();
        ::close(handle);
        return written;
    }
    case 1:
        return ::mkdir(path.c_str(), 0700) == 0;
    case 2:
        // The target is a valid record, so a store that followed the link would load one record
        // more than expected.
        return ::symlink((outside / "outside.json").c_str(), path.c_str()) == 0;
    case 3:
        return ::symlink((outside / "records").c_str(), path.c_str()) == 0;
    default:
        // A load that opened this for reading in the usual way would hang, as nothing writes to
        // it.
        return ::mkfifo(path.c_str(), 0600) == 0;
    }
}

void writeFile(const fs::path &path, const QByteArray &bytes)
{
    QFile file(QString::fromStdString(path.string()));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

// The outside of the folder: a record file and a folder of records that a link may point at.
void prepareOutside(const fs::path &outside)
{
    std::error_code error;
    // Built once for a sandbox and left in place for later inputs; the notes folder is the part
    // made anew each time.
    if (fs::exists(outside / "outside.json", error)) return;
    fs::create_directories(outside / "records", error);
    // Carries a string id and version 2, as isRecord demands, so that following a link cannot go
    // unnoticed.
    const QByteArray record = R"({"id":"outside","version":2,"created":"2030-01-01T00:00:00.000Z"})";
    writeFile(outside / "outside.json", record);
    writeFile(outside / "records" / "inner.json", R"({"id":"inner","version":2})");
}

// A name the store hands out is a file directly inside the folder, or refused.
QString checkFileName(const DeviceNotes &store, const QByteArray &raw)
{
    // Bytes that are not UTF-8 turn into U+FFFD, which the name pattern refuses.
    const QString name = QString::fromUtf8(raw);
    try {
        const QFileInfo path(store.file(name));
        // An accepted name must come back unchanged as the last path part, with the notes folder
        // itself as its parent.
        if (name == u"." || name == u".." || path.fileName() != name ||
            path.absolutePath() != QFileInfo(store.folder()).absoluteFilePath())
            return QStringLiteral("file(\"%1\") gives %2 outside the folder").arg(name, path.filePath());
        if (!localName().match(name).hasMatch()) return QStringLiteral("file(\"%1\") accepted").arg(name);
    } catch (const ApiFailure &) {
        // Refusing is right only for names outside the pattern and for the two dot names, so a
        // store that refuses everything fails too.
        if (localName().match(name).hasMatch() && name != u"." && name != u"..")
            return QStringLiteral("file(\"%1\") refused a plain name").arg(name);
    }
    return {};
}

} // namespace

QString checkEventLines(QByteArrayView input)
{
    if (input.size() < 2) return {};
    // The first byte sets a limit of 6 to 45 units: 42 gives 6 + 2 = 8. Six is the lowest that
    // still lets a line with an empty payload through.
    const qsizetype maxUnits = 6 + static_cast<unsigned char>(input[0]) % 40;
    const qsizetype stopAfter = static_cast<unsigned char>(input[1]) % 6;
    const QByteArrayView body = input.sliced(2);
    const LineReading expected = readWhole(body, maxUnits, stopAfter);
    const LineReading whole = readInChunks(body, maxUnits, stopAfter, std::nullopt);
    if (!(whole == expected))
        return QStringLiteral("whole feed %1, expected %2").arg(describe(whole), describe(expected));
    // Hashing the input ties the cuts to it; the two rounds use neighbouring seeds.
    const std::uint64_t seed = qHash(input.toByteArray());
    for (std::uint64_t round = 0; round < 2; ++round) {
        const LineReading split = readInChunks(body, maxUnits, stopAfter, seed + round);
        if (!(split == expected))
            return QStringLiteral("split feed %1, expected %2").arg(describe(split), describe(expected));
    }
    return {};
}

QString checkJsonRoundTrip(QByteArrayView input)
{
    const QByteArray text = input.toByteArray();
    const std::optional<JsonDocument> document = parseJsonDocument(text);
    const std::optional<json::value> plain = parseJson(text);
    // The two must accept or refuse together and, when they accept, hold equal values.
    if (document.has_value() != plain.has_value() || (document && **document != *plain))
        return QStringLiteral("the two parse entry points disagree");
    const std::uint64_t seed = qHash(text);
    for (std::uint64_t round = 0; round < 2; ++round) {
        const std::optional<JsonDocument> pieces = decodeInPieces(input, seed + round);
        if (pieces.has_value() != document.has_value() || (pieces && **pieces != **document))
            return QStringLiteral("the text fed in pieces decodes differently");
    }
    const std::optional<RecordDocument> records = recordsInPieces(input, seed);
    // The compact form is compared both as values and as written text, so a difference in the
    // order or form of the output is seen too.
    if (records.has_value() != document.has_value() ||
        (records &&
         (!(**records == **document) || toJsonText(toJsonValue(**records)) != toJsonText(**document))))
        return QStringLiteral("the compact records decode differently");
    // Placed after the comparisons above, so refused text has also been checked for being refused
    // by every way of reading.
    if (!document) return {};
    if (!isUtf8(input)) return QStringLiteral("text that is not UTF-8 parsed");
    const json::value &value = **document;
    if (QString failure = checkDoubleTexts(value); !failure.isEmpty()) return failure;
    const std::string written = toJsonText(value);
    const std::optional<json::value> back = parseJson(QByteArray::fromStdString(written));
    if (!back) return QStringLiteral("toJsonText wrote unparseable %1").arg(shown(written));
    // sameJson clears this when a double came back a step or two away.
    bool exact = true;
    if (!sameJson(value, *back, exact))
        return QStringLiteral("%1 reads back as another value").arg(QString::fromStdString(written));
    // Such a shifted double may rightly print other digits, so the second writing is compared only
    // when all doubles came back bit for bit.
    if (exact && toJsonText(*back) != written)
        return QStringLiteral("%1 is written differently the second time")
            .arg(QString::fromStdString(written));
    return {};
}

QString checkFailureText(QByteArrayView input)
{
    const std::optional<JsonDocument> body = parseJsonDocument(input.toByteArray());
    // Points into `body`, which must outlive its uses; text that does not parse is passed on as
    // null.
    const json::value *value = body ? body->get() : nullptr;
    const QString text = serviceErrorText(value);
    if (text.trimmed().isEmpty()) return QStringLiteral("blank failure text");
    const QString expected = expectedFailureText(value);
    if (text != expected)
        return QStringLiteral("failure text \"%1\", expected \"%2\"").arg(text.left(200), expected.left(200));
    return {};
}

QString checkIsoTime(QByteArrayView input)
{
    const QString text = QString::fromUtf8(input);
    const std::optional<UtcTime> time = parseIsoDateTime(text);
    // The reading of UTF-8 text takes the zoned times, and reads them the same.
    static const QRegularExpression zone(QStringLiteral(R"((?:[Zz]|[+-]\d{2}(?::?\d{2})?)\z)"));
    const std::optional<UtcTime> zoned = parseZonedIsoDateTime(std::string_view(input.data(), input.size()));
    const std::optional<UtcTime> expectedZoned = zone.match(text).hasMatch() ? time : std::nullopt;
    if (zoned != expectedZoned) return QStringLiteral("\"%1\" reads differently as UTF-8").arg(text);
    if (parseIsoDateTime(std::string_view(input.data(), input.size())) != time)
        return QStringLiteral("\"%1\" reads differently as UTF-8 text").arg(text);
    if (!time) return {};
    const QString written = isoUtcText(*time);
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.(\d{3}|\d{6})Z)"));
    if (!form.match(written).hasMatch())
        return QStringLiteral("\"%1\" is written as \"%2\"").arg(text, written);
    const std::optional<UtcTime> back = parseIsoDateTime(written);
    // The optionals themselves are compared, so a refused text fails here as well and `back` holds
    // a value below.
    if (back != time)
        return QStringLiteral("\"%1\" written as \"%2\" reads back differently").arg(text, written);
    if (isoUtcText(*back) != written)
        return QStringLiteral("\"%1\" is written differently the second time").arg(written);
    return {};
}

QString checkReadNumber(QByteArrayView input)
{
    const QString text = QString::fromUtf8(input);
    // The text goes in as a JSON string, so this covers numbers that arrive quoted; numbers
    // written bare follow below.
    const std::optional<double> read = readNumber(json::value(text.toStdString()));
    const std::optional<double> expected = expectedNumber(text);
    if (!sameNumber(read, expected))
        return QStringLiteral("\"%1\" reads %2, expected %3")
            .arg(text.left(200), numberText(read), numberText(expected));

    const std::optional<json::value> parsed = parseJson(input.toByteArray());
    if (!parsed || !parsed->is_number()) return {};
    const json::value &number = *parsed;
    const QString own = plainText(number);
    const std::optional<double> again = readNumber(json::value(own.toStdString()));
    // The printed form must read to the same double as the JSON number itself, with no reference
    // to the input's spelling.
    if (!sameNumber(again, readNumber(number)))
        return QStringLiteral("the number %1 prints \"%2\", which reads %3")
            .arg(text.left(200), own, numberText(again));
    if (valueText(number) != own) return QStringLiteral("valueText and the plain text of %1 differ").arg(own);
    return {};
}

QString checkReportFile(QByteArrayView input)
{
    const ReportReading read = readReport(input);
    const ReportReading expected = expectedReport(input);
    if (read.text != expected.text || read.failure != expected.failure)
        return QStringLiteral("the report reads as %1, expected %2").arg(describe(read), describe(expected));

    // Pasted and picked trade files: strict UTF-8, where a zero byte is allowed.
    const std::optional<QString> strict = decodeStrictUtf8(input.toByteArray());
    const std::optional<QString> expectedStrict =
        isUtf8(input) ? std::optional(utf8Characters(withoutUtf8Mark(input))) : std::nullopt;
    if (strict != expectedStrict) return QStringLiteral("the strict UTF-8 reading differs");

    // A refused report has no text to send on, and the refusal itself was compared above.
    if (!read.text) return {};
    const std::string sent = jsonBodyText(*read.text);
    const QByteArray sentBytes = QByteArray::fromStdString(sent);
    if (!isUtf8(sentBytes)) return QStringLiteral("the text sent on is not UTF-8");
    // Unpaired surrogates from a UTF-16 report must leave as U+FFFD: FF FE 00 D8 holds only D800
    // and is sent as EF BF BD.
    if (sentBytes != utf8OfCodePoints(*read.text))
        return QStringLiteral("the text sent on is %1").arg(shown(sentBytes));
    // A UTF-8 report must go out byte for byte, less one leading mark.
    if (!input.startsWith("\xFF\xFE") && !input.startsWith("\xFE\xFF") && sentBytes != withoutUtf8Mark(input))
        return QStringLiteral("a UTF-8 report is not sent on as it was read");
    return {};
}

QString checkWatchlist(QByteArrayView input, const QString &sandbox)
{
    const QString typed = QString::fromUtf8(input);
    const QStringList symbols = watchlist::parse(typed);
    if (QString failure = checkWatchlistPieces(typed, symbols); !failure.isEmpty()) return failure;
    // all_of is true for an empty list, so emptiness is tested apart; an empty list must fail the
    // check.
    const bool whole = !symbols.isEmpty() && std::all_of(symbols.begin(), symbols.end(), isBrokerSymbol);
    for (const QString &symbol : symbols)
        if (watchlist::isSymbol(symbol) != isBrokerSymbol(symbol))
            return QStringLiteral("\"%1\" is judged the wrong way").arg(symbol);
    if (watchlist::check(symbols) != (whole && symbols.size() <= watchlist::kMaxSymbols))
        return QStringLiteral("the check of %1 symbols is wrong").arg(symbols.size());

    const QString path = QDir(sandbox).filePath(watchlist::kFileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(input.toByteArray()) != input.size())
        return QStringLiteral("the sandbox file could not be written");
    // Closing flushes the bytes, so the reader sees the whole file.
    file.close();
    const std::optional<QStringList> read = watchlist::read(path);
    std::optional<QStringList> expected;
    if (input.size() <= watchlist::kMaxFileBytes && isUtf8(input)) {
        // Any byte-order mark is kept in the text here, so parse itself has to treat it as a
        // separator.
        const QStringList inFile = watchlist::parse(utf8Characters(input));
        if (!inFile.isEmpty() && std::all_of(inFile.begin(), inFile.end(), isBrokerSymbol))
            expected = inFile.mid(0, watchlist::kMaxSymbols);
    }
    if (read != expected)
        return QStringLiteral("the file reads as %1, expected %2")
            .arg(read ? read->join(u' ') : QStringLiteral("none"),
                 expected ? expected->join(u' ') : QStringLiteral("none"));
    return {};
}

QString checkAuthorizeAddress(QByteArrayView input)
{
    if (input.isEmpty()) return {};
    static const QString hosts[] = {QStringLiteral("journal.example"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("::1")};
    // The first byte picks the host, so that a name, an IPv4 and an IPv6 address are all tried.
    const QString &host = hosts[static_cast<unsigned char>(input[0]) % 3];
    const QString text = QString::fromUtf8(input.sliced(1));
    // Refusing arbitrary text is not judged; only what is accepted has to meet the page's rules.
    if (const std::optional<QUrl> taken = expectedAuthorizeAddress(text, host)) {
        if (QString failure = checkAuthorizePage(*taken, host); !failure.isEmpty())
            return QStringLiteral("\"%1\" was taken but %2").arg(text, failure);
        const QString written = taken->toString(QUrl::FullyEncoded);
        // The optional is compared with the address, so both a refusal and a changed address fail.
        if (expectedAuthorizeAddress(written, host) != taken)
            return QStringLiteral("\"%1\" was taken, but not as written out: \"%2\"").arg(text, written);
    }

    QString state;
    // Builds a well-formed token from the input, repeating its bytes when there are fewer than 43;
    // the alphabet has 64 characters, so byte 65 picks index 1, "B".
    for (qsizetype i = 0; i < 43; ++i)
        state.append(QChar(kUrlSafe[static_cast<unsigned char>(input[i % input.size()]) % kUrlSafe.size()]));
    // An IPv6 host needs brackets inside an address, though the service host is given without
    // them.
    const QString authority = host.contains(u':') ? u'[' + host + u']' : host;
    const QString plain = QStringLiteral("https://%1/auth/google/authorize?state=%2").arg(authority, state);
    // The counterpart to the rules above: a reader that refused everything would pass those and
    // fail here.
    if (!expectedAuthorizeAddress(plain, host)) return QStringLiteral("\"%1\" was refused").arg(plain);
    return {};
}

QString checkDeviceNotes(QByteArrayView input, const QString &sandbox)
{
    const fs::path root = QFile::encodeName(sandbox).toStdString();
    const fs::path folder = root / "notes";
    const fs::path outside = root / "outside";
    prepareOutside(outside);
    std::error_code error;
    // remove_all deletes links rather than what they point at, so the outside folder survives.
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);

    QStringList expected;
    const QList<HostileEntry> entries = hostileEntries(input);
    for (const HostileEntry &entry : entries) {
        if (!canCreate(entry.name) || !create(entry, folder, outside)) continue;
        // Only plain files with an allowed name ending in .json may give records; links, folders
        // and pipes under such a name must be ignored.
        if (entry.kind != 0 || !entry.name.endsWith(".json") ||
            !localName().match(QString::fromUtf8(entry.name)).hasMatch())
            continue;
        const std::optional<json::value> value = parseJson(entry.content);
        // Kept as rewritten JSON text, so spacing in the file makes no difference to the
        // comparison.
        if (value && isRecord(*value)) expected.append(QString::fromStdString(toJsonText(*value)));
    }

    // Taken after the entries are made and before the store exists, so any difference later comes
    // from the load.
    const auto outsideBefore = snapshot(outside);
    const auto insideBefore = snapshot(folder);
    DeviceNotes store(QFile::decodeName(folder.c_str()));
    // Runs the event loop until the refresh has finished, so the results below are complete.
    QCoro::waitFor(store.refresh());
    // A broken or odd entry must be skipped; it may not fail the load of the others.
    if (store.error()) return QStringLiteral("the folder did not load: %1").arg(*store.error());
    if (snapshot(outside) != outsideBefore)
        return QStringLiteral("the load changed a file outside the folder");
    if (snapshot(folder) != insideBefore) return QStringLiteral("the load changed a file in the folder");

    QStringList loaded;
    for (qsizetype i = 0; i < store.notes().size(); ++i) {
        const NoteRecord &note = store.notes()[i];
        loaded.append(QString::fromStdString(toJsonText(*note)));
        // Only a key smaller than its follower is wrong; records with equal keys may stand in any
        // order.
        if (i > 0 && createdKey(*store.notes()[i - 1]) < createdKey(*note))
            return QStringLiteral("records are not newest first");
    }
    // Order was checked above, so both lists are sorted to compare contents alone. Duplicates
    // still count: two files with the same record must load twice.
    std::sort(loaded.begin(), loaded.end());
    std::sort(expected.begin(), expected.end());
    if (loaded != expected)
        return QStringLiteral("loaded %1, expected %2").arg(loaded.join(u'\n'), expected.join(u'\n'));

    // Goes over all entries, including names that could not be created, such as those with a
    // slash.
    for (const HostileEntry &entry : entries) {
        if (QString failure = checkFileName(store, entry.name); !failure.isEmpty()) return failure;
    }
    fs::remove_all(folder, error);
    return {};
}

namespace {

QString checkFifoConservation(const std::vector<service::TradingViewFill> &fills)
{
    std::map<std::string, std::vector<service::ExecutedFill>> bySymbol;
    // Matching is done per symbol, and the fills keep their order within each one.
    for (const service::TradingViewFill &fill : fills)
        bySymbol[fill.symbol].push_back(
            {fill.orderId, fill.occurredAt, fill.buy, fill.quantity, fill.price, fill.commission});
    for (const auto &[symbol, executed] : bySymbol) {
        double net = 0;
        // Starts at 1 so that the tolerance below does not shrink to nothing for tiny quantities.
        double scale = 1;
        for (const service::ExecutedFill &fill : executed) {
            net += fill.buy ? fill.quantity : -fill.quantity;
            scale += fill.quantity;
        }
        const service::FifoResult result = service::matchFirstInFirstOut(executed);
        // Written as a negation so that NaN fails too, as it does in the similar tests below.
        for (const service::MatchedTrade &trade : result.trades)
            if (!(trade.quantity > 0)) return QStringLiteral("a matched trade has no quantity");
        const double open =
            !result.open ? 0 : (result.open->direction == "long" ? 1 : -1) * result.open->quantity;
        // Buying 3 and selling 5 gives net -2, so a short of 2 must stay open; scale is 1 + 8 = 9
        // and allows a rounding error of 9e-6.
        if (std::abs(open - net) > 1e-6 * scale)
            return QStringLiteral("open remainder %1 is not bought minus sold %2").arg(open).arg(net);
    }
    return {};
}

} // namespace

QString checkTradingViewCsv(QByteArrayView input)
{
    const std::string content(input.data(), static_cast<std::size_t>(input.size()));
    service::TradingViewOrders orders;
    try {
        orders = service::readTradingViewOrders(content, service::SourceZone::parse("America/New_York"));
    } catch (const service::WrongFileKind &) {
        // Refusing the whole file as another kind is a proper answer; other exceptions are left to
        // end the run.
        return {};
    }
    // Row n is the n-th record (blank lines before the header count); the header is the first
    // record with text.
    std::string_view text = content;
    // Only the view is shortened; it points into `content`, which must stay alive.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::vector<service::CsvRecord> records = service::csvRecords(text);
    std::size_t width = 0;
    for (const service::CsvRecord &record : records) {
        // A record whose fields are all blank cannot be the header, so the search goes on to the
        // next.
        if (std::ranges::all_of(record.fields,
                                [](const std::string &field) { return service::trimmed(field).empty(); }))
            continue;
        width = record.fields.size();
        break;
    }
    // A row of another width than the header's is read from the wrong columns: never a fill nor a skip.
    const auto fitsHeader = [&](int row) {
        // Rows count from 1 and the list from 0; the bounds are tested first, so an impossible row
        // number gives false rather than a bad read.
        return row >= 1 && static_cast<std::size_t>(row) <= records.size() &&
               records[static_cast<std::size_t>(row) - 1].fields.size() == width;
    };
    std::map<int, int> noted;
    for (const service::TradingViewFill &fill : orders.fills) {
        if (!(fill.quantity > 0) || !(fill.price > 0) || fill.orderId.empty() || fill.symbol.empty())
            return QStringLiteral("row %1 gives a fill that is not whole").arg(fill.row);
        if (!fitsHeader(fill.row))
            return QStringLiteral("row %1 of another width gives a fill").arg(fill.row);
        ++noted[fill.row];
    }
    // Errors are left out of this test, as a row of the wrong width may well be reported as one.
    for (const service::RowNote &note : orders.skipped)
        if (!fitsHeader(note.row)) return QStringLiteral("row %1 of another width is skipped").arg(note.row);
    // The list is capped while the count goes on, so the count may be larger than the list but
    // never smaller.
    if (orders.errors.size() > service::kMaxListedErrors || orders.errorCount < orders.errors.size())
        return QStringLiteral("%1 errors listed of %2").arg(orders.errors.size()).arg(orders.errorCount);
    for (const auto *notes : {&orders.skipped, &orders.errors})
        for (const service::RowNote &note : *notes)
            ++noted[note.row];
    for (const auto &[row, count] : noted) {
        // The header is row 1 at the earliest, so data starts at row 2.
        if (row < 2) return QStringLiteral("row %1 is the header or before it").arg(row);
        // A row ends as a fill, a skip or an error, and only once; the counts from all three were
        // gathered for this.
        if (count > 1) return QStringLiteral("row %1 is noted %2 times").arg(row).arg(count);
    }
    return checkFifoConservation(orders.fills);
}

QString checkMt5Report(QByteArrayView input)
{
    const std::string content(input.data(), static_cast<std::size_t>(input.size()));
    service::Mt5Report report;
    try {
        report = service::readMt5Report(content, service::SourceZone::parse("Europe/Helsinki"));
    } catch (const service::WrongFileKind &) {
        return {};
    }
    // The rows are counted by a separate reading of the tables, which gives the upper bound for
    // the row numbers below.
    const std::size_t rows = service::htmlTableRows(content).size();
    std::set<std::string> ids;
    for (const service::Mt5Position &position : report.positions) {
        if (!ids.insert(position.positionId).second)
            return QStringLiteral("position %1 is listed twice")
                .arg(QString::fromStdString(position.positionId));
        if (!(position.volume > 0)) return QStringLiteral("a position has no volume");
        if (position.row < 1 || static_cast<std::size_t>(position.row) > rows)
            return QStringLiteral("position row %1 is outside the report").arg(position.row);
    }
    if (report.errors.size() > service::kMaxListedErrors || report.errorCount < report.errors.size())
        return QStringLiteral("%1 errors listed of %2").arg(report.errors.size()).arg(report.errorCount);
    for (const service::RowNote &error : report.errors)
        if (error.row < 1 || static_cast<std::size_t>(error.row) > rows)
            return QStringLiteral("error row %1 is outside the report").arg(error.row);
    return {};
}

// The records a body gives when its pieces are read for the decoder (as runs of items where they
// are such): a text, "no JSON", or none when the body did not inflate whole.
std::optional<std::string> recordsOfPieces(QByteArrayView body)
{
    JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
    // Here the inflater hands its output straight to the decoder instead of to a sink function.
    GzipPieces gzip(decoder, 64);
    // Kept apart from "no JSON", so a body that fails to inflate never equals one whose text fails
    // to parse.
    if (!gzip.feed(body.toByteArray()) || !gzip.complete()) return std::nullopt;
    const std::optional<RecordDocument> records = decoder.finishRecords();
    return records ? toJsonText(toJsonValue(**records)) : std::string("no JSON");
}

std::string recordsOfText(QByteArrayView text)
{
    // The same decoder settings as for the pieces, so a difference can only come from how the text
    // arrived.
    JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
    decoder.feed(text.data(), std::size_t(text.size()));
    const std::optional<RecordDocument> records = decoder.finishRecords();
    return records ? toJsonText(toJsonValue(**records)) : std::string("no JSON");
}

// The input in listed pieces that end after each '}' or '"' followed by a comma, as the service
// cuts a journal between its trades (wherever those bytes fall, inside texts too).
QByteArray packedAtCommas(QByteArrayView input)
{
    std::vector<service::DeflatedPiece> pieces;
    qsizetype from = 0;
    // Starts at 1 because the byte before the comma is looked at.
    for (qsizetype at = 1; at < input.size(); ++at) {
        if (input[at] != ',' || (input[at - 1] != '}' && input[at - 1] != '"')) continue;
        // The comma opens the next piece: {"a":1},{"b":2} has its comma at 7 and is cut into
        // {"a":1} and ,{"b":2}.
        pieces.push_back(
            service::deflatedPiece(std::string(input.data() + from, std::size_t(at - from)), false));
        from = at;
    }
    // The rest is always added, even when empty, since the flag marks the last piece.
    pieces.push_back(
        service::deflatedPiece(std::string(input.data() + from, std::size_t(input.size() - from)), true));
    std::vector<const service::DeflatedPiece *> order;
    // Pointers are taken only now that the vector has stopped growing; an earlier push_back could
    // have moved the pieces.
    for (const service::DeflatedPiece &piece : pieces)
        order.push_back(&piece);
    return QByteArray::fromStdString(service::gzipOfPieces(order));
}

QString checkGzipPieces(QByteArrayView input)
{
    const QByteArray packed =
        QByteArray::fromStdString(service::gzipped(std::string_view(input.data(), input.size())));
    const std::uint64_t seed = qHash(input.toByteArray());
    // The raw input is usually no gzip body, and then the whole and the split feeds must both
    // fail.
    for (const QByteArrayView body : {input, QByteArrayView(packed)}) {
        const std::optional<QByteArray> whole = inflateInPieces(body, std::nullopt);
        for (std::uint64_t round = 0; round < 2; ++round) {
            if (inflateInPieces(body, seed + round) != whole)
                return QStringLiteral("a body fed in pieces inflates differently");
        }
    }
    if (inflateInPieces(packed, std::nullopt) != input.toByteArray())
        return QStringLiteral("the gzipped input does not inflate back to itself");
    // Pieces read as runs of items decode as the text they make.
    const std::string expected = recordsOfText(input);
    for (const QByteArray &body : {packed, packedAtCommas(input)}) {
        // The expected value is always a text, so a body that does not inflate counts as a
        // difference too.
        if (recordsOfPieces(body) != expected)
            return QStringLiteral("pieces read for the decoder decode other than their text");
    }
    // Whatever is read, listed pieces or not, an ordinary gzip reader reads the same from it.
    if (const std::optional<QByteArray> read = inflateInPieces(input, std::nullopt)) {
        // This goes one way only: what the inflater accepts, zlib must read as the same bytes, but
        // a body that only zlib accepts is no failure.
        if (zlibGunzip(input) != read) return QStringLiteral("a body is read other than zlib reads it");
    }
    return {};
}

} // namespace ambrel::fuzz

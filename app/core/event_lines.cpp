/*
 * Cuts a byte stream into lines and hands on the payload of each usable "data: " line. Every byte
 * passes validate() first, then either ends the line or is counted and stored. All progress lives
 * in the members, so a character, a line or a CR LF pair may be split between two feed() calls.
 * Call finish() once after the last feed(), or an unterminated last line is lost.
 */
#include "core/event_lines.h"

#include <utility>

namespace ambrel {
namespace {

// UTF-16 units a UTF-8 byte starts: none for continuation bytes, two for four-byte sequences.
int unitsOf(unsigned char byte)
{
    if ((byte & 0xC0) == 0x80) return 0;
    return byte >= 0xF0 ? 2 : 1;
}

} // namespace

// Shortest forms only, no surrogates, nothing above U+10FFFF.
bool EventLineReader::validate(unsigned char byte)
{
    if (pending_ > 0) {
        const bool inRange = byte >= low_ && byte <= high_;
        // A narrowed range holds only for the byte right after the lead byte, so the full
        // continuation range comes back here.
        --pending_;
        low_ = 0x80;
        high_ = 0xBF;
        return inRange;
    }
    if (byte < 0x80) return true;
    if (byte >= 0xC2 && byte <= 0xDF) {
        pending_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        pending_ = 2;
        // E0 80 80 would be an overlong form, and ED A0 would begin a surrogate.
        if (byte == 0xE0) low_ = 0xA0;
        if (byte == 0xED) high_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        pending_ = 3;
        if (byte == 0xF0) low_ = 0x90;
        if (byte == 0xF4) high_ = 0x8F;
    } else {
        return false;
    }
    return true;
}

bool EventLineReader::feed(QByteArrayView bytes, const std::function<bool(const QByteArray &)> &onData)
{
    if (invalid_) return false;
    for (const char raw : bytes) {
        const auto byte = static_cast<unsigned char>(raw);
        if (!validate(byte)) {
            invalid_ = true;
            return false;
        }
        // The LF of a CR LF pair is dropped, as the CR has already ended the line.
        const bool lfAfterCr = afterCr_ && byte == '\n';
        afterCr_ = byte == '\r';
        if (lfAfterCr) continue;
        if (byte == '\n' || byte == '\r') {
            if (!endLine(onData)) return false;
            continue;
        }
        lineUnits_ += unitsOf(byte);
        // The count keeps growing past the limit, so the rest of the line lands here too until
        // endLine() resets it.
        if (lineUnits_ > maxUnits_) {
            lineTooLong_ = true;
            line_.clear();
        } else {
            line_.append(raw);
        }
    }
    return true;
}

bool EventLineReader::finish(const std::function<bool(const QByteArray &)> &onData)
{
    if (invalid_) return false;
    if (lineUnits_ == 0) return true;
    return endLine(onData);
}

bool EventLineReader::endLine(const std::function<bool(const QByteArray &)> &onData)
{
    const QByteArray line = std::exchange(line_, QByteArray());
    const bool usable = !lineTooLong_ && line.startsWith("data: ");
    lineTooLong_ = false;
    lineUnits_ = 0;
    return !usable || onData(line.mid(6));
}

} // namespace ambrel

/*
 * Turns the bytes of a trade file into text, and text into bytes that a JSON body can hold.
 * decodeMt5Report checks the size, then takes the UTF-16 path on a byte-order mark or else calls
 * decodeStrictUtf8, which checks each sequence before converting. The UTF-8 decoder reports
 * failure as none, and the report decoder turns that into a ReportFormatError. Since the UTF-16
 * path keeps unpaired surrogates, jsonBodyText has to replace them.
 */
#include "connections/report_file.h"

#include <QStringDecoder>

namespace ambrel {
namespace {

const QString kTooLarge = QStringLiteral("Choose a report smaller than 2 MB.");
const QString kOddUtf16 = QStringLiteral("Incomplete UTF-16 report.");
const QString kNotUtf8 = QStringLiteral("The report is not valid UTF-8.");

// Needs an even length of at least 2, which the caller has checked. After the mark FF FE, the
// bytes 41 00 give 0x41 | (0x00 << 8) = 0x41, the letter A.
QString utf16Text(const QByteArray &bytes, bool littleEndian)
{
    QString text;
    const qsizetype units = (bytes.size() - 2) / 2;
    text.resize(units);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData()) + 2;
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned first = data[2 * i];
        const unsigned second = data[2 * i + 1];
        text[i] = QChar(static_cast<char16_t>(littleEndian ? first | (second << 8) : (first << 8) | second));
    }
    return text;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 (the table of well-formed byte
// sequences of the Unicode standard).
int sequenceLength(const unsigned char *data, qsizetype at, qsizetype size)
{
    const unsigned lead = data[at];
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range depends on the lead. After E0, a byte below A0 would be an
        // overlong form; after ED, one above 9F would encode a surrogate, as ED A0 80 does for
        // U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0, a byte below 90 would be overlong; F4 90 80 80 would already be U+110000, past
        // the last code point.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Tested before a following byte is read, so a sequence cut off by the end is malformed:
    // length 3 at 8 in 10 bytes gives 11 > 10.
    if (at + length > size) return 0;
    if (data[at + 1] < low || data[at + 1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (data[at + i] < 0x80 || data[at + i] > 0xBF) return 0;
    }
    return length;
}

} // namespace

std::optional<QString> decodeStrictUtf8(const QByteArray &bytes, bool allowZero)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) start = 3;
    // Each step skips a whole sequence and so lands on the next lead byte. Empty input, or a mark
    // alone, skips the loop and gives an empty text, not none.
    for (qsizetype at = start; at < size;) {
        if (data[at] == 0 && !allowZero) return std::nullopt;
        const int length = sequenceLength(data, at, size);
        if (length == 0) return std::nullopt;
        at += length;
    }
    // Only the first mark is dropped: a second one is part of the text.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes).sliced(start));
}

QString decodeMt5Report(const QByteArray &bytes)
{
    if (bytes.size() > kTradeFileLimit) throw ReportFormatError(kTooLarge);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (bytes.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        if (bytes.size() % 2 != 0) throw ReportFormatError(kOddUtf16);
        return utf16Text(bytes, data[0] == 0xFF);
    }
    // A zero byte is valid UTF-8 but marks UTF-16 written without its byte-order mark.
    std::optional<QString> text = decodeStrictUtf8(bytes, false);
    if (!text) throw ReportFormatError(kNotUtf8);
    return *text;
}

std::string jsonBodyText(const QString &text)
{
    QString sendable;
    const QChar *begin = text.constData();
    const qsizetype size = text.size();
    bool changed = false;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = begin[i];
        // In D83D DE00 D83D the first two units form a pair and are stepped over together; the
        // third has no partner and alone becomes U+FFFD.
        const bool pairStart = unit.isHighSurrogate() && i + 1 < size && begin[i + 1].isLowSurrogate();
        if (pairStart) {
            ++i;
            continue;
        }
        if (!unit.isSurrogate()) continue;
        // Copied at the first unpaired unit only. Writing to the copy detaches it, so begin still
        // reads the original units.
        if (!changed) {
            sendable = text;
            changed = true;
        }
        sendable[i] = QChar(QChar::ReplacementCharacter);
    }
    const QByteArray utf8 = (changed ? sendable : text).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace ambrel

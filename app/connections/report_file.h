#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace ambrel {

// The largest trade file the imports read: 2,000,000 bytes.
inline constexpr qsizetype kTradeFileLimit = 2'000'000;

// A report whose bytes are no text this import reads; the message is the decoder's own.
class ReportFormatError : public std::runtime_error {
public:
    explicit ReportFormatError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString &message() const { return message_; }

private:
    QString message_;
};

// The text of an MT5 HTML report: UTF-16 in the order of its byte-order mark
// (every code unit kept, unpaired surrogates and zero units included), else
// strict UTF-8 without its one leading byte-order mark. Refuses files over the
// limit, UTF-16 of an odd length, and UTF-8 that is malformed or holds a zero
// byte (which is what UTF-16 without a byte-order mark looks like).
QString decodeMt5Report(const QByteArray &bytes);

// Strict UTF-8 (no overlong forms, no encoded surrogates, nothing past
// U+10FFFF) without one leading byte-order mark; none when malformed, or when
// it holds a zero byte and `allowZero` is false.
std::optional<QString> decodeStrictUtf8(const QByteArray &bytes, bool allowZero = true);

// The text as a JSON body carries it: UTF-8, where a UTF-8 text cannot hold an
// unpaired surrogate, so each is sent as U+FFFD.
std::string jsonBodyText(const QString &text);

} // namespace ambrel

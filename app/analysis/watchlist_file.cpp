/*
 * Keeps the watchlist in a small text file and holds the rules for what counts as a symbol list.
 * The stored text goes through the same parse and isSymbol that are offered to callers. Reading
 * answers an unusable file with none, while writing reports failure by throwing, and a new list
 * takes the old one's place only by a rename after it has been flushed to disk.
 */
#include "analysis/watchlist_file.h"

#include "core/device_notes.h"
#include "core/logging.h"
#include "platform/plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace ambrel {
namespace {

// Call it right after the failing system call, before another one overwrites errno.
QString errnoText()
{
    return QString::fromStdString(std::generic_category().message(errno));
}

// NewOnly turns an existing file into an error instead of overwriting it. flush() hands Qt's
// buffer to the system and fsync() has the system put it on disk; without the latter, a power loss
// after the rename could leave an incomplete file under the final name.
void writeFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw PlatformError(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) throw PlatformError(file.errorString());
    if (::fsync(file.handle()) != 0) throw PlatformError(errnoText());
    file.close();
}

// A failure is only logged, since a throw from here would replace the error being handled in
// write().
void removeIfPresent(const QString &path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        qCDebug(logStores) << "watchlist temporary file stays";
}

} // namespace

namespace watchlist {

QStringList defaults()
{
    return {QStringLiteral("EURUSD"), QStringLiteral("GBPUSD"), QStringLiteral("XAUUSD")};
}

QStringList parse(const QString &text)
{
    // Blanks as the platform's text fields count them: Unicode spaces and the byte-order mark.
    static const QRegularExpression separators(QStringLiteral("[\\s,\\x{FEFF}]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QStringList symbols;
    QSet<QString> seen;
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        // Upper case serves the comparison only: "eurusd, EURUSD XAUUSD" gives eurusd and XAUUSD.
        const QString key = piece.toUpper();
        if (seen.contains(key)) continue;
        seen.insert(key);
        symbols.append(piece);
    }
    return symbols;
}

// A letter or digit, then up to 30 more characters, 31 in all. The whole string has to match:
// US500.cash passes, .US30 does not.
bool isSymbol(const QString &symbol)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._#-]{0,30}")));
    return pattern.match(symbol).hasMatch();
}

bool check(const QStringList &symbols)
{
    if (symbols.isEmpty() || symbols.size() > kMaxSymbols) return false;
    return std::all_of(symbols.begin(), symbols.end(), isSymbol);
}

std::optional<QStringList> read(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() > kMaxFileBytes) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Read one byte more than allowed, in case the file grew since it was measured.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
    // Stateless makes a character cut off at the end an error instead of holding it for a next
    // call. The decoding runs on conversion to QString, so hasError() is asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    const QStringList symbols = parse(text);
    // check() would refuse nine symbols; here they are cut to eight, but the ninth must still be
    // valid.
    if (symbols.isEmpty() || !std::all_of(symbols.begin(), symbols.end(), isSymbol)) return std::nullopt;
    return symbols.mid(0, kMaxSymbols);
}

void write(const QString &folder, const QStringList &symbols,
           const std::function<void(const QString &temporary)> &beforeRename)
{
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("The device folder could not be created."));
    const QDir dir(folder);
    // It lies in the target's folder, since a rename cannot cross file systems.
    const QString temporary =
        dir.filePath(QStringLiteral("market-watch.") + DeviceNotes::newId() + QStringLiteral(".next"));
    try {
        writeFlushed(temporary, symbols.join(QLatin1Char('\n')).toUtf8());
        if (beforeRename) beforeRename(temporary);
        std::error_code error;
        // Replaces an existing target, which QFile::rename would refuse to do.
        std::filesystem::rename(QFile::encodeName(temporary).toStdString(),
                                QFile::encodeName(dir.filePath(kFileName)).toStdString(), error);
        if (error) throw PlatformError(QString::fromStdString(error.message()));
    } catch (...) {
        removeIfPresent(temporary);
        throw;
    }
    removeIfPresent(temporary);
}

} // namespace watchlist

} // namespace ambrel

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ambrel {

// The watchlist file, kept on this computer in the user's device-notes folder.
namespace watchlist {
inline const QString kFileName = QStringLiteral("market-watch.txt");
inline constexpr qint64 kMaxFileBytes = 1024;
inline constexpr int kMaxSymbols = 8;
QStringList defaults();
// Split at runs of blanks and commas, empty pieces dropped, the first spelling
// of each symbol kept (compared upper-cased), in the order first met.
QStringList parse(const QString &text);
bool isSymbol(const QString &symbol);
// 1 to 8 symbols, each a broker symbol.
bool check(const QStringList &symbols);
// The first 8 symbols of the file at `path`, or none when it is missing, over
// 1024 bytes, not UTF-8, empty or holds anything that is no broker symbol. Never throws.
std::optional<QStringList> read(const QString &path);
// Writes the symbols joined by line feeds to "market-watch.{new id}.next" in
// `folder` (made when missing), flushed to disk, then renames it over the
// file, so a reader sees the old or the new list whole. The temporary file is
// removed whatever happens. `beforeRename` runs after the flush (a test stops
// the write there). Throws PlatformError, or what `beforeRename` threw.
void write(const QString &folder, const QStringList &symbols,
           const std::function<void(const QString &temporary)> &beforeRename = {});
} // namespace watchlist

} // namespace ambrel

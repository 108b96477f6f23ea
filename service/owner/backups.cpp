/*
 * Makes encrypted archives of the SQLite journal on a schedule or on request, and restores one
 * into an empty data folder. A run records a row as running, copies the database into memory,
 * packs, compresses and seals it, and renames the file into place. It then opens the newest
 * archive again in memory, trims the folder and closes the row as succeeded or failed. The flag
 * running_, under runMutex_, admits one run at a time: runNow waits for its turn, startRun
 * refuses. Restoring uses the same checks before it writes anything.
 */
#include "owner/backups.h"

#include "common/clock.h"
#include "common/gzip.h"
#include "common/text.h"
#include "store/migrations.h"
#include "store/restore_leftovers.h"
#include "store/secret_box.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ambrel::service {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "AMBRBAK1";
// Archives are recognised by this prefix and suffix together. If either changed, files under the
// old names would no longer be counted, checked or trimmed.
constexpr std::string_view kPrefix = "journal-";
constexpr std::string_view kSuffix = ".ambrel-backup";
constexpr std::string_view kPayloadContext = "ambrel-backup";
constexpr std::string_view kKeyCheck = "ambrel backup recovery key check";
constexpr std::string_view kKeyCheckContext = "ambrel-backup-key-check";
// The entry names inside the archive are also the file names that a restore writes into the data
// folder.
constexpr std::string_view kDatabaseEntry = "journal.sqlite3";
constexpr std::string_view kConnectionKeyEntry = "connection-secrets.key";
constexpr std::size_t kRunsShown = 30;
constexpr std::string_view kInterrupted = "Interrupted: the service stopped before this backup finished.";

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// An unset variable reads as empty text, so callers treat unset and empty alike.
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

long long positiveSetting(const char *name, long long fallback)
{
    const std::string text = environment(name);
    if (text.empty()) return fallback;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        // The whole text has to be a positive number: "24" is taken, while "24h" (2 of 3
        // characters used), "0" and "-3" give the fallback. Text that is no number, or is too
        // large, makes stoll throw and ends the same way.
        if (used == text.size() && value > 0) return value;
    } catch (const std::exception &) {
    }
    return fallback;
}

Connection openDatabase(const std::string &name, int flags)
{
    sqlite3 *raw = nullptr;
    const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // SQLite can hand back a handle even when opening fails. Wrapping it before the code is tested
    // closes it on the error path too, after its message has been read.
    Connection db(raw, &sqlite3_close);
    if (code != SQLITE_OK)
        throw BackupError("The database could not be opened: " +
                          std::string(raw ? sqlite3_errmsg(raw) : "no memory"));
    // Waits up to 5 seconds for a lock held by another connection before a statement reports busy.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

// Adds up the rows of the database's tables, leaving out SQLite's internal ones. The same count is
// taken of the copy at backup and of the opened archive, which makes the two comparable. A table
// that cannot be queried throws rather than being skipped.
std::int64_t countRows(sqlite3 *db)
{
    std::vector<std::string> tables;
    {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                &raw, nullptr) != SQLITE_OK)
            throw BackupError(std::string("The tables could not be listed: ") + sqlite3_errmsg(db));
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
        while (sqlite3_step(raw) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)));
    }
    std::int64_t rows = 0;
    for (const std::string &table : tables) {
        // Table names come from the database's own schema; quoted as identifiers all the same.
        std::string quoted = "\"";
        // A quote inside a name is doubled, as SQL identifiers need: a"b becomes "a""b".
        for (const char c : table)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        const std::string sql = "SELECT COUNT(*) FROM " + quoted;
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            throw BackupError(std::string("The rows could not be counted: ") + sqlite3_errmsg(db));
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
        if (sqlite3_step(raw) == SQLITE_ROW) rows += sqlite3_column_int64(raw, 0);
    }
    return rows;
}

// SQLite answers a sound database with the single row "ok". Otherwise the reported problems are
// joined with "; ", and a statement that cannot be prepared gives its error text, so the caller
// treats anything but "ok" as a failure.
std::string integrityOf(sqlite3 *db)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &raw, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    std::string result;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        if (!result.empty()) result += "; ";
        result += reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
    }
    return result;
}

// A consistent copy of the whole database through the online backup API: one step copies every page
// under one read snapshot, while writers go on writing to the write-ahead log.
std::pair<std::string, std::int64_t> onlineCopy(const fs::path &database)
{
    Connection source = openDatabase(database.string(), SQLITE_OPEN_READONLY);
    Connection copy = openDatabase(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup *backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (!backup) throw BackupError(std::string("The backup could not start: ") + sqlite3_errmsg(copy.get()));
    int code = SQLITE_OK;
    do {
        // The -1 asks for all remaining pages in one step, so success normally comes back as
        // SQLITE_DONE at once. A busy or locked database is tried again after 50 ms; any other
        // code ends the loop and is judged below.
        code = sqlite3_backup_step(backup, -1);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED);
    // The backup object is released before the copy is used or an error is thrown. The step's own
    // code is kept for the message.
    sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE)
        throw BackupError(std::string("The database could not be copied: ") + sqlite3_errstr(code));
    // Counted in the copy and not in the live database, which may have gained rows since, so the
    // number belongs to exactly these bytes.
    const std::int64_t rows = countRows(copy.get());
    sqlite3_int64 size = 0;
    // The serialized image is a buffer from SQLite's own allocator, so it is copied into a string
    // and given back with sqlite3_free.
    unsigned char *bytes = sqlite3_serialize(copy.get(), "main", &size, 0);
    if (!bytes) throw BackupError("The database copy could not be read.");
    std::string image(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    return {std::move(image), rows};
}

// Why the database is not a journal this service can open, or nothing when it is one.
std::string journalProblem(sqlite3 *db)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('schema_version', 'users', 'backup_runs')",
                           -1, &raw, nullptr) != SQLITE_OK)
        return std::string("its tables could not be listed: ") + sqlite3_errmsg(db);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> tables(raw, &sqlite3_finalize);
    // All three tables must be there; a database with just a users table counts 1 and is refused.
    if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_int64(raw, 0) != 3)
        return "it is a database of some other program: it lacks the journal's users and schema_version "
               "tables.";
    // The first statement is already owned by its guard, so raw can be used again for this one.
    if (sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version", -1, &raw, nullptr) !=
        SQLITE_OK)
        return std::string("its schema version could not be read: ") + sqlite3_errmsg(db);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> version(raw, &sqlite3_finalize);
    // An empty schema_version table yields 0 through COALESCE, the same as a failed step.
    const std::int64_t schema = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
    const std::vector<Migration> &migrations = journalMigrations();
    // Schemas from the first known migration to the last are accepted, older ones included. If the
    // last is 12, then 9 passes and 13 is refused as newer. The migration list must not be empty,
    // since both of its ends are read.
    if (schema < migrations.front().version)
        return "it is a database of some other program: it records no journal schema version.";
    if (schema > migrations.back().version)
        return "it was made by a newer version of this service (schema " + std::to_string(schema) +
               "; this one knows up to " + std::to_string(migrations.back().version) + ").";
    return {};
}

// The database image checked where only this process can read it, in memory: its integrity, that it
// is a journal of this service, and its rows. whileOpen runs while the image is open.
std::int64_t checkedImage(std::string &image, const std::function<void()> &whileOpen = {})
{
    // Bytes 18 and 19 say "write-ahead log"; an image in memory has none, so it is read as a plain file.
    struct PlainHeader {
        std::string &image;
        char saved[2] = {0, 0};
        explicit PlainHeader(std::string &bytes) : image(bytes)
        {
            // Anything shorter than the 100-byte SQLite header is left untouched here and refused
            // just below, so the header bytes are not reached outside the string.
            if (image.size() < 100) return;
            // A 2 becomes 1 for the time of the check, another value stays as it is, and the old
            // byte is saved in both cases.
            saved[0] = std::exchange(image[18], image[18] == 2 ? char(1) : image[18]);
            saved[1] = std::exchange(image[19], image[19] == 2 ? char(1) : image[19]);
        }
        // Puts the saved bytes back, on errors too, so that a restore writes the image as it was
        // archived. The guard is declared before the database connection, and so the connection is
        // closed before the bytes change.
        ~PlainHeader()
        {
            if (image.size() < 100) return;
            image[18] = saved[0];
            image[19] = saved[1];
        }
    } header(image);
    // The length of 16 is spelled out because the signature includes its closing zero byte, which
    // a plain literal conversion would drop.
    if (image.size() < 100 || !std::string_view(image).starts_with(std::string_view("SQLite format 3\0", 16)))
        throw BackupError("The archive holds no journal: its database is not an SQLite database.");
    Connection db = openDatabase(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // SQLite reads straight from the string's memory and does not take ownership of it. The string
    // must therefore neither move nor change its size until the connection is closed.
    const int code =
        sqlite3_deserialize(db.get(), "main", reinterpret_cast<unsigned char *>(image.data()),
                            static_cast<sqlite3_int64>(image.size()),
                            static_cast<sqlite3_int64>(image.size()), SQLITE_DESERIALIZE_READONLY);
    if (code != SQLITE_OK)
        throw BackupError(std::string("The archive's database could not be opened: ") + sqlite3_errstr(code));
    if (whileOpen) whileOpen();
    const std::string integrity = integrityOf(db.get());
    if (integrity != "ok")
        throw BackupError("The archive's database failed its integrity check: " + integrity);
    const std::string problem = journalProblem(db.get());
    if (!problem.empty()) throw BackupError("The archive's database is not an Ambrel journal: " + problem);
    return countRows(db.get());
}

// Writes the highest byte first, whatever the machine's own order: 258 in 4 bytes becomes 0, 0, 1,
// 2. Bits beyond the given width are cut off.
void appendNumber(std::string &out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Reads what appendNumber wrote and moves the view past it. When too few bytes are left it returns
// nothing and leaves the view where it was.
std::optional<std::uint64_t> readNumber(std::string_view &in, int bytes)
{
    if (in.size() < static_cast<std::size_t>(bytes)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes an entry as a 4-byte name length, the name, an 8-byte data length and the data. There is
// no count of entries, as the end of the text ends the list. A name of 2 bytes with 3 bytes of
// data takes 4 + 2 + 8 + 3 = 17 bytes.
std::string packed(const Entries &entries)
{
    std::string out;
    for (const auto &[name, data] : entries) {
        appendNumber(out, name.size(), 4);
        out += name;
        appendNumber(out, data.size(), 8);
        out += data;
    }
    return out;
}

Entries unpacked(std::string_view in)
{
    Entries entries;
    while (!in.empty()) {
        const auto nameSize = readNumber(in, 4);
        // A length read from the archive is compared with what is left before it is used, because
        // removing more than the view holds is undefined. The data length below gets the same
        // test.
        if (!nameSize || in.size() < *nameSize) throw BackupError("The archive's contents are damaged.");
        std::string name(in.substr(0, *nameSize));
        in.remove_prefix(*nameSize);
        const auto dataSize = readNumber(in, 8);
        if (!dataSize || in.size() < *dataSize) throw BackupError("The archive's contents are damaged.");
        entries.emplace_back(std::move(name), std::string(in.substr(0, *dataSize)));
        in.remove_prefix(*dataSize);
    }
    return entries;
}

std::string gunzipped(std::string_view compressed)
{
    z_stream stream{};
    // Adding 16 to the window size makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw BackupError("The archive could not be unpacked.");
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int code = Z_OK;
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        // Only the part of the buffer that inflate filled is appended; avail_out says how much
        // stayed free.
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (code == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    // The loop also ends when the input runs out early, so only the explicit end of the stream
    // counts as success. A cut-off payload is thus reported as damaged and not returned in part.
    if (code != Z_STREAM_END) throw BackupError("The archive's contents are damaged.");
    return out;
}

std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw BackupError("The file " + file.string() + " cannot be read.");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written under a temporary name and renamed, so an archive is either whole or absent.
void writePrivateFile(const fs::path &file, std::string_view data)
{
    const fs::path partial = fs::path(file).concat(".partial");
    // The file is made readable and writable by its owner alone from the start. O_EXCL refuses a
    // leftover under the same temporary name; for archives, recoverInterrupted clears those away.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw BackupError("The file " + file.string() + " cannot be written: " + std::strerror(errno));
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A write interrupted by a signal is repeated, and a short write goes on from where it
        // stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is forced to disk before the rename, so that after a crash the final name does not
    // stand for contents that were still unwritten.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(partial.c_str(), file.c_str()) != 0) {
        // The reason is taken before the temporary file is unlinked, since that call may overwrite
        // errno.
        const std::string reason = std::strerror(errno);
        ::unlink(partial.c_str());
        throw BackupError("The file " + file.string() + " cannot be written: " + reason);
    }
}

void makePrivateFolder(const fs::path &folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw BackupError("The folder " + folder.string() + " cannot be made: " + error.message());
    // The mode is replaced even when the folder already existed, so a folder that was open to
    // others is narrowed to its owner.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error)
        throw BackupError("The folder " + folder.string() + " cannot be made private: " + error.message());
}

std::string sealedArchive(const SecretBox &key, const Entries &entries)
{
    // A fixed text is sealed apart from the payload, so opening can tell a wrong recovery key from
    // a damaged payload. It stands in front, where it is tried first.
    const std::vector<unsigned char> check = key.seal(kKeyCheck, kKeyCheckContext);
    // Compression comes before sealing because sealed bytes look random and would hardly shrink.
    const std::vector<unsigned char> payload = key.seal(gzipped(packed(entries)), kPayloadContext);
    // The layout is the magic text, a 4-byte length with the sealed check, then an 8-byte length
    // with the sealed payload. openedArchive reads the parts in this order.
    std::string archive(kMagic);
    appendNumber(archive, check.size(), 4);
    archive.append(reinterpret_cast<const char *>(check.data()), check.size());
    appendNumber(archive, payload.size(), 8);
    archive.append(reinterpret_cast<const char *>(payload.data()), payload.size());
    return archive;
}

// Undoes sealedArchive step by step and gives each kind of failure its own message: not an
// archive, cut short, wrong key or damaged. The view shrinks as parts are read, so from the
// payload length on it holds the payload alone.
Entries openedArchive(const SecretBox &key, std::string_view archive)
{
    if (!archive.starts_with(kMagic)) throw BackupError("This file is not an Ambrel backup archive.");
    archive.remove_prefix(kMagic.size());
    const auto checkSize = readNumber(archive, 4);
    if (!checkSize || archive.size() < *checkSize)
        throw BackupError("The archive is incomplete: it ends before its header does.");
    const std::string_view check = archive.substr(0, *checkSize);
    archive.remove_prefix(*checkSize);
    try {
        // The opened text is not needed; it is enough that opening does not throw.
        key.open(std::span(reinterpret_cast<const unsigned char *>(check.data()), check.size()),
                 kKeyCheckContext);
    } catch (const SecretBoxError &) {
        throw BackupError("This recovery key does not belong to this archive.");
    }
    const auto payloadSize = readNumber(archive, 8);
    if (!payloadSize) throw BackupError("The archive is incomplete: it ends before its header does.");
    // If the header announces 1000 bytes and 600 are left, the message says 600 of its 1000. Extra
    // bytes are refused as well, so the payload must fill the rest of the file exactly.
    if (archive.size() < *payloadSize)
        throw BackupError("The archive is incomplete: it holds " + std::to_string(archive.size()) +
                          " of its " + std::to_string(*payloadSize) + " bytes.");
    if (archive.size() > *payloadSize)
        throw BackupError("The archive is damaged: it holds more than it should.");
    std::string plain;
    try {
        plain = key.open(std::span(reinterpret_cast<const unsigned char *>(archive.data()), archive.size()),
                         kPayloadContext);
    } catch (const SecretBoxError &) {
        throw BackupError("The archive is damaged: its contents do not match its seal.");
    }
    return unpacked(gunzipped(plain));
}

// With create false, as in a restore, a missing key file is refused before SecretBox is given the
// path. With create true the path goes straight to SecretBox. Its failures are turned into
// BackupError with the file's name.
std::unique_ptr<SecretBox> recoveryKey(const fs::path &file, bool create)
{
    std::error_code error;
    if (!create && !fs::exists(file, error))
        throw BackupError("The recovery key file " + file.string() + " does not exist.");
    try {
        return std::make_unique<SecretBox>(file);
    } catch (const std::exception &failure) {
        throw BackupError("The recovery key file " + file.string() + " cannot be used: " + failure.what());
    }
}

struct CheckedArchive {
    Entries entries;
    std::int64_t rows = 0;
};

// An archive opened and its contents checked, all in memory.
CheckedArchive checkedArchive(const fs::path &archive, const SecretBox &key,
                              const std::function<void()> &whileOpen = {})
{
    CheckedArchive checked{openedArchive(key, readFile(archive)), 0};
    const auto database = std::find_if(checked.entries.begin(), checked.entries.end(),
                                       [](const auto &entry) { return entry.first == kDatabaseEntry; });
    if (database == checked.entries.end()) throw BackupError("The archive holds no database.");
    // The connection key is optional in an archive, but if it is there its length must fit.
    // Finding this out here keeps a restore from writing a key of the wrong size.
    for (const auto &[name, data] : checked.entries) {
        if (name == kConnectionKeyEntry && data.size() != SecretBox::kKeySize)
            throw BackupError("The archive's connection-secrets key is damaged: it is not a " +
                              std::to_string(SecretBox::kKeySize) + "-byte key.");
    }
    // The database entry is checked in place, without a second copy of the image. checkedImage
    // puts back the header bytes it changes, so the entries still hold what was archived.
    checked.rows = checkedImage(database->second, whileOpen);
    return checked;
}

// What earlier versions of the restore wrote into the data folder itself before they were cut short:
// there, only half-written files.
bool holdsOnlyRestorePartials(const fs::path &dataDir)
{
    std::error_code error;
    bool any = false;
    for (const fs::directory_entry &entry : fs::directory_iterator(dataDir, error)) {
        const std::string name = entry.path().filename().string();
        if (name != std::string(kDatabaseEntry) + ".partial" &&
            name != std::string(kConnectionKeyEntry) + ".partial")
            return false;
        any = true;
    }
    // An empty, missing or unreadable folder gives false: at least one half-written file must have
    // been found and nothing else.
    return any && !error;
}

// Makes a rename inside the folder durable, as the entry belongs to the folder and not to the
// file. It does what it can: a failure is not reported.
void syncFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string archiveName(Clock::time_point now, std::int64_t runId)
{
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    // Names use UTC, so a change of the local clock's offset does not disturb their order.
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    char rest[48];
    // Fixed widths make sorting by name agree with sorting by time: 45 ms and run 7 give
    // "045Z-000007". The run number keeps two runs of the same millisecond apart.
    std::snprintf(rest, sizeof rest, "%03lldZ-%06lld", static_cast<long long>(millis % 1000),
                  static_cast<long long>(runId));
    return std::string(kPrefix) + stamp + rest + std::string(kSuffix);
}

// The folder's archives, oldest first (their names sort by time).
std::vector<fs::path> archivesIn(const fs::path &folder)
{
    std::vector<fs::path> archives;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // A file still being written ends in ".partial" and so fails the suffix test. Other files
        // in the folder are left out too, which also keeps trimmedFolder from deleting them.
        if (entry.is_regular_file() && name.starts_with(kPrefix) && name.ends_with(kSuffix))
            archives.push_back(entry.path());
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

std::string trimmedFolder(const fs::path &folder, int keep)
{
    std::vector<fs::path> archives = archivesIn(folder);
    // Nothing to delete gives an empty text, which the caller stores as no warning.
    if (archives.size() <= static_cast<std::size_t>(keep)) return {};
    // The list is oldest first, so the surplus is at its front: 16 archives with 14 to keep means
    // that entries 0 and 1 go.
    const std::size_t extra = archives.size() - static_cast<std::size_t>(keep);
    std::size_t deleted = 0;
    std::string failures;
    for (std::size_t i = 0; i < extra; ++i) {
        std::error_code error;
        if (fs::remove(archives[i], error)) {
            ++deleted;
        } else {
            // A file that cannot be deleted becomes part of the warning and the loop goes on, so
            // trouble with trimming does not fail a finished backup.
            failures +=
                (failures.empty() ? "" : "; ") + archives[i].filename().string() + ": " + error.message();
        }
    }
    std::string warning;
    if (deleted > 0)
        warning = "Deleted " + std::to_string(deleted) +
                  (deleted == 1 ? " older archive" : " older archives") + "; the latest " +
                  std::to_string(keep) + " are kept.";
    if (!failures.empty())
        warning += (warning.empty() ? "" : " ") + std::string("The backups folder could not be trimmed (") +
                   failures + ").";
    return warning;
}

boost::json::value timeOrNull(Statement &row, int column)
{
    if (row.isNull(column)) return nullptr;
    // Times are stored as milliseconds since the epoch and shown as ISO text; a null, such as the
    // test time of an unfinished run, stays null.
    return boost::json::string(isoTime(Clock::time_point(std::chrono::milliseconds(row.int64(column)))));
}

boost::json::value textOrNull(Statement &row, int column)
{
    if (row.isNull(column)) return nullptr;
    return boost::json::string(row.text(column));
}

boost::json::value numberOrNull(Statement &row, int column)
{
    if (row.isNull(column)) return nullptr;
    return row.int64(column);
}

// runJson reads these columns by number, so their order here and the indexes there must change
// together.
constexpr std::string_view kRunColumns = "id, started_at, status, filename, file_bytes, row_count, "
                                         "restore_tested_at, error, retention_warning, trigger";

boost::json::object runJson(Statement &row)
{
    return {{"id", row.int64(0)},
            {"started_at", timeOrNull(row, 1)},
            {"status", row.text(2)},
            {"filename", textOrNull(row, 3)},
            {"file_bytes", numberOrNull(row, 4)},
            {"row_count", numberOrNull(row, 5)},
            {"restore_tested_at", timeOrNull(row, 6)},
            {"error", textOrNull(row, 7)},
            {"retention_warning", textOrNull(row, 8)},
            {"trigger", row.text(9)}};
}

} // namespace

BackupSettings BackupSettings::forDataFolder(const fs::path &dataDir)
{
    BackupSettings settings;
    settings.dataDir = dataDir;
    const std::string folder = environment("AMBREL_BACKUP_DIR");
    // An unset or empty variable falls back to a place inside the data folder, for the archives
    // here and for the key below.
    settings.folder = folder.empty() ? dataDir / "backups" : fs::path(folder);
    const std::string key = environment("AMBREL_BACKUP_RECOVERY_KEY_FILE");
    settings.recoveryKeyFile = key.empty() ? dataDir / "backup-recovery.key" : fs::path(key);
    settings.interval = std::chrono::hours(positiveSetting("AMBREL_BACKUP_INTERVAL_HOURS", 24));
    // The limit is applied before the value is narrowed to int, so a setting of 20000 becomes
    // 10000 and a huge one cannot wrap around.
    settings.keep = static_cast<int>(std::min<long long>(positiveSetting("AMBREL_BACKUP_KEEP", 14), 10000));
    return settings;
}

Backups::Backups(Store &store, BackupSettings settings)
    : store_(store), settings_(std::move(settings)), started_(Clock::now())
{
}

Backups::~Backups()
{
    {
        std::lock_guard lock(scheduleMutex_);
        // Set under the mutex that the schedule loop waits with; otherwise the loop could test the
        // flag, miss the notification and sleep on.
        stopping_ = true;
    }
    wake_.notify_all();
    // Joining waits for a run in progress to end, so neither thread uses this object after it is
    // gone.
    if (schedule_.joinable()) schedule_.join();
    if (worker_.joinable()) worker_.join();
}

Backups::Recovered Backups::recoverInterrupted()
{
    // Held for the whole cleanup, so no new run can claim running_ and have its row or partial
    // file mistaken for a leftover.
    std::lock_guard lock(runMutex_);
    Recovered recovered;
    if (running_) return recovered; // only what no run of this process is doing
    recovered.interruptedRuns = store_.transaction([&](Store::Locked &db) {
        db.prepare(
              "UPDATE backup_runs SET status = 'failed', finished_at = ?, error = ? WHERE status = 'running'")
            .bindAll(epochMilliseconds(Clock::now()), std::string(kInterrupted))
            .run();
        return db.changes();
    });
    std::error_code error;
    // If the folder does not exist yet, the error code leaves the loop with nothing to visit.
    for (const fs::directory_entry &entry : fs::directory_iterator(settings_.folder, error)) {
        const std::string name = entry.path().filename().string();
        const bool partialArchive =
            name.starts_with(kPrefix) && name.ends_with(std::string(kSuffix) + ".partial");
        // Earlier versions checked each archive by restoring it into such a folder.
        const bool checkFolder = name.starts_with("restore-check-") && entry.is_directory(error);
        std::error_code ignored;
        if (partialArchive && fs::remove(entry.path(), ignored)) ++recovered.removedFiles;
        if (checkFolder && fs::remove_all(entry.path(), ignored) > 0) ++recovered.removedFiles;
    }
    return recovered;
}

void Backups::setStageHook(std::function<void(std::string_view)> hook)
{
    std::lock_guard lock(runMutex_);
    stageHook_ = std::move(hook);
}

void Backups::stage(std::string_view name)
{
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(runMutex_);
        // The hook is copied under the lock and called without it, so it can call running() or
        // block without holding up others on that mutex.
        hook = stageHook_;
    }
    if (hook) hook(name);
}

bool Backups::running()
{
    std::lock_guard lock(runMutex_);
    return running_;
}

// Gives the single run slot back and wakes the runNow callers waiting for it. perform calls it as
// it ends, and recordStart calls it when no run came about.
void Backups::finished()
{
    {
        std::lock_guard lock(runMutex_);
        running_ = false;
    }
    runEnded_.notify_all();
}

void Backups::startSchedule()
{
    if (schedule_.joinable()) return;
    schedule_ = std::thread([this] { scheduleLoop(); });
}

bool Backups::due()
{
    // Without a successful run the interval counts from this object's creation, so with 24 hours a
    // new service makes its first scheduled backup a day after starting.
    Clock::time_point since = started_;
    {
        auto db = store_.read();
        // Failed runs do not count, so after a failure the backup is still due when the loop asks
        // again.
        auto row = db.prepare("SELECT MAX(started_at) FROM backup_runs WHERE status = 'succeeded'");
        if (row.step() && !row.isNull(0)) since = Clock::time_point(std::chrono::milliseconds(row.int64(0)));
    }
    return Clock::now() - since >= settings_.interval;
}

void Backups::scheduleLoop()
{
    std::unique_lock lock(scheduleMutex_);
    while (!stopping_) {
        // Looks once a minute whether a backup is due, and returns at once when the destructor
        // sets the flag.
        wake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; });
        if (stopping_) break;
        // Released during the run, which can take long, so that the destructor can set stopping_
        // meanwhile.
        lock.unlock();
        try {
            if (due()) runNow("scheduled");
        } catch (const std::exception &) {
            // The failed run is recorded; the next one is tried at the next interval.
        }
        lock.lock();
    }
}

std::int64_t Backups::recordStart(Clock::time_point startedAt, std::string_view trigger)
{
    try {
        return store_.transaction([&](Store::Locked &db) {
            db.prepare("INSERT INTO backup_runs (started_at, trigger, status) VALUES (?, ?, 'running')")
                .bindAll(epochMilliseconds(startedAt), trigger)
                .run();
            return db.lastInsertId();
        });
    } catch (...) {
        // The caller has already claimed the run slot, and perform, which would release it, has
        // not begun. Without this call, later runNow calls would wait without end and startRun
        // would refuse.
        finished();
        throw;
    }
}

boost::json::object Backups::runNow(std::string_view trigger)
{
    {
        std::unique_lock lock(runMutex_);
        // The wait ends with the lock held, so the flag is tested and claimed in one step and two
        // waiting callers cannot both go on.
        runEnded_.wait(lock, [this] { return !running_; });
        running_ = true;
    }
    const Clock::time_point startedAt = Clock::now();
    return perform(recordStart(startedAt, trigger), startedAt);
}

boost::json::object Backups::startRun(std::string_view trigger)
{
    {
        std::lock_guard lock(runMutex_);
        if (running_) throw BackupBusy("A backup is already running. Refresh to check its completion.");
        running_ = true;
    }
    const Clock::time_point startedAt = Clock::now();
    const std::int64_t runId = recordStart(startedAt, trigger);
    boost::json::object run;
    {
        auto db = store_.read();
        auto row = db.prepare("SELECT " + std::string(kRunColumns) + " FROM backup_runs WHERE id = ?");
        row.bind(1, runId);
        row.step();
        run = runJson(row);
    }
    // The previous run's thread has ended its run; it is at most returning.
    if (worker_.joinable()) worker_.join();
    // The thread before it has to be joined first, because assigning over a joinable std::thread
    // ends the whole process.
    worker_ = std::thread([this, runId, startedAt] {
        try {
            perform(runId, startedAt);
        } catch (const std::exception &) {
            // Recorded in the run's row, where the owner reads it.
        }
    });
    return {{"run", std::move(run)}};
}

boost::json::object Backups::perform(std::int64_t runId, Clock::time_point startedAt)
{
    // Releases the run slot however perform is left. Being declared first it is destroyed last,
    // after the row has its final status and the database handles are gone.
    struct Ending {
        Backups &backups;
        ~Ending() { backups.finished(); }
    } ending{*this};
    const std::string filename = archiveName(startedAt, runId);
    try {
        makePrivateFolder(settings_.folder);
        const std::unique_ptr<SecretBox> key = recoveryKey(settings_.recoveryKeyFile, true);
        auto [image, rows] = onlineCopy(store_.file());
        std::error_code missing;
        // The key for the stored connection settings goes into the archive if its file exists;
        // without one the archive holds the database alone.
        const fs::path connectionKey = SecretBox::keyFileFor(settings_.dataDir);
        const std::string archive = sealedBackup(
            *key, std::move(image),
            fs::exists(connectionKey, missing) ? std::optional(readFile(connectionKey)) : std::nullopt);
        stage("copied");
        writePrivateFile(settings_.folder / filename, archive);
        {
            auto db = store_.lock();
            // The file is noted before it is checked, so a run that fails the check still names
            // its archive. The handle lives in its own block to free the store's lock before the
            // check begins.
            db.prepare("UPDATE backup_runs SET filename = ?, file_bytes = ?, row_count = ? WHERE id = ?")
                .bindAll(filename, static_cast<std::int64_t>(archive.size()), rows, runId)
                .run();
        }
        stage("written");

        // The newest archive opened as the restore command opens it, and checked in memory.
        const std::vector<fs::path> archives = archivesIn(settings_.folder);
        std::string checkError;
        try {
            const std::int64_t restoredRows =
                checkedArchive(archives.back(), *key, [this] { stage("checking"); }).rows;
            // The counts are compared only when the newest name belongs to this run. Another
            // archive can sort last, for instance after the clock was set back, and its rows need
            // not match.
            if (archives.back().filename() == filename && restoredRows != rows)
                checkError = "The restore check found " + std::to_string(restoredRows) + " rows where " +
                             std::to_string(rows) + " were backed up.";
        } catch (const BackupError &error) {
            checkError = std::string("The restore check failed: ") + error.what();
        }
        if (!checkError.empty()) throw BackupError(checkError);
        stage("checked");

        // Older archives are deleted only after the check has passed, so a failed run does not use
        // up an earlier backup.
        const std::string warning = trimmedFolder(settings_.folder, settings_.keep);
        auto db = store_.lock();
        auto update = db.prepare("UPDATE backup_runs SET status = 'succeeded', finished_at = ?, "
                                 "restore_tested_at = ?, retention_warning = ? WHERE id = ?");
        // Fills the first two parameters; the third is bound apart because it may be null.
        update.bindAll(epochMilliseconds(Clock::now()), epochMilliseconds(Clock::now()));
        if (warning.empty())
            update.bind(3, nullptr);
        else
            update.bind(3, warning);
        update.bind(4, runId).run();
    } catch (const std::exception &error) {
        // The handle taken inside the try block is already gone by unwinding, so the lock can be
        // taken again here. The row gets the bare reason, while the caller's error has a lead-in
        // added.
        auto db = store_.lock();
        db.prepare("UPDATE backup_runs SET status = 'failed', finished_at = ?, error = ? WHERE id = ?")
            .bindAll(epochMilliseconds(Clock::now()), std::string(error.what()), runId)
            .run();
        throw BackupError(std::string("The backup failed: ") + error.what());
    }
    auto db = store_.read();
    auto row = db.prepare("SELECT " + std::string(kRunColumns) + " FROM backup_runs WHERE id = ?");
    row.bind(1, runId);
    row.step();
    return {{"message", "Backup " + filename +
                            " completed and its restore checked. This service makes no off-device copy: copy "
                            "the archive and the recovery key to another device."},
            {"run", runJson(row)}};
}

boost::json::object Backups::status()
{
    std::error_code error;
    const bool keyPresent = fs::exists(settings_.recoveryKeyFile, error);
    boost::json::array runs;
    boost::json::value latestSuccess = nullptr;
    bool latestMissing = false;
    {
        auto db = store_.read();
        auto rows =
            db.prepare("SELECT " + std::string(kRunColumns) + " FROM backup_runs ORDER BY id DESC LIMIT ?");
        rows.bind(1, static_cast<std::int64_t>(kRunsShown));
        while (rows.step())
            runs.push_back(runJson(rows));
        // Asked for separately because the latest success may be older than the 30 runs listed
        // above.
        auto latest = db.prepare("SELECT started_at, filename FROM backup_runs WHERE status = 'succeeded' "
                                 "ORDER BY id DESC LIMIT 1");
        if (latest.step()) {
            latestSuccess = timeOrNull(latest, 0);
            // An archive that was moved or deleted by hand shows up here, although its row still
            // says succeeded.
            latestMissing = !fs::exists(settings_.folder / latest.text(1), error);
        }
    }
    const long long hours = settings_.interval.count();
    // An interval of 24 reads "Daily", one of 6 reads "Every 6 hours".
    const std::string every =
        hours == 24 ? std::string("Daily") : "Every " + std::to_string(hours) + " hours";
    return {{"schedule", every + ", keeping the latest " + std::to_string(settings_.keep) + " archives"},
            {"latest_success", latestSuccess},
            {"latest_file_missing", latestMissing},
            {"recovery_key_present", keyPresent},
            {"recovery_key_file", settings_.recoveryKeyFile.string()},
            {"location", settings_.folder.string()},
            {"scope", "The whole database: all users, records and encrypted connection settings"},
            {"automatic_when",
             hours == 24 ? std::string("While the backend is running, once a day")
                         : "While the backend is running, every " + std::to_string(hours) + " hours"},
            {"encrypted", true},
            {"off_device_copy", false},
            {"off_device_detail", "This service makes no off-device copy. Copy the archives and the recovery "
                                  "key to another device yourself."},
            {"runs", std::move(runs)}};
}

RestoredBackup restoreBackup(const fs::path &archive, const fs::path &recoveryKeyFile,
                             const fs::path &dataDir)
{
    const fs::path target = dataFolderPath(dataDir);
    std::error_code error;
    // An earlier restore into this folder that was cut short: what it left is its own, and cleared.
    for (const fs::path &leftover : restoringFolders(target))
        fs::remove_all(leftover, error);
    if (holdsOnlyRestorePartials(target)) {
        for (const fs::directory_entry &entry : fs::directory_iterator(target, error))
            fs::remove(entry.path(), error);
    }
    // A missing folder passes as well as an empty one; what an earlier restore left has been
    // cleared by now, so remaining contents are someone's data and stop the restore.
    if (fs::exists(target, error) && !fs::is_empty(target, error))
        throw BackupError("The data folder " + target.string() +
                          " is not empty; restore into an empty folder.");
    const std::unique_ptr<SecretBox> key = recoveryKey(recoveryKeyFile, false);
    // The archive is opened and checked in memory before a folder is made, so a wrong key or a
    // damaged file leaves no trace on disk.
    CheckedArchive checked = checkedArchive(archive, *key);

    // Written beside the target and renamed into place whole, so nothing half-restored or refused is
    // ever found under the target's name.
    fs::create_directories(target.parent_path(), error);
    // The folder sits next to the target because a rename cannot cross file systems. mkdtemp
    // replaces the six X characters in this same string with the name it chose, and makes the
    // folder for the owner alone.
    std::string staging = target.string() + std::string(kRestoringInfix) + "XXXXXX";
    if (!::mkdtemp(staging.data()))
        throw BackupError("The folder beside " + target.string() +
                          " for the restore cannot be made: " + std::strerror(errno));
    struct Staging {
        fs::path folder;
        bool placed = false;
        // Removes the unfinished folder, with whatever was written into it, when an error leaves
        // the function before the rename.
        ~Staging()
        {
            std::error_code ignored;
            if (!placed) fs::remove_all(folder, ignored);
        }
    } staged{staging};
    for (const auto &[name, data] : checked.entries) {
        // Just the two known names are written. An entry with another name is passed over, so a
        // name from the archive does not choose a path.
        if (name == kDatabaseEntry || name == kConnectionKeyEntry)
            writePrivateFile(staged.folder / name, data);
    }
    // Frees the database image, which may be large, once it is on disk; the row count is kept
    // apart from it.
    checked.entries.clear();
    // The order matters for a crash: the new files' names are made durable first, then the folder
    // is renamed, and then the parent folder is synced to make the rename durable.
    syncFolder(staged.folder);
    // An empty folder already there is replaced in the same step.
    if (std::rename(staged.folder.c_str(), target.c_str()) != 0)
        throw BackupError("The restored journal could not be moved into " + target.string() + ": " +
                          std::strerror(errno));
    staged.placed = true;
    syncFolder(target.parent_path());
    return {target / kDatabaseEntry, checked.rows};
}

// Builds the archive's bytes without touching the disk. The connection key becomes a second entry
// only when one is given, and checkedArchive accepts archives with or without it.
std::string sealedBackup(const SecretBox &recoveryKey, std::string databaseImage,
                         std::optional<std::string> connectionKey)
{
    Entries entries{{std::string(kDatabaseEntry), std::move(databaseImage)}};
    if (connectionKey) entries.emplace_back(std::string(kConnectionKeyEntry), std::move(*connectionKey));
    return sealedArchive(recoveryKey, entries);
}

std::int64_t countDatabaseRows(const fs::path &database)
{
    // Opened read-only, so counting does not change the database and a missing file is an error
    // instead of a new empty one.
    Connection db = openDatabase(database.string(), SQLITE_OPEN_READONLY);
    return countRows(db.get());
}

} // namespace ambrel::service

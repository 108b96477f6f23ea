#include "store/store.h"

#include "store/restore_leftovers.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

namespace ambrel::service {

namespace {

void throwIfFailed(sqlite3 *db, int code)
{
    if (code != SQLITE_OK) throw StoreError(sqlite3_errmsg(db));
}

// Tables whose changes never show in a journal answer: session records, and the owner's audit log,
// which every owner's call writes (counted, an owner's read of a user would make its own answer stale).
bool showsInNoAnswer(const char *table)
{
    const std::string_view name(table ? table : "");
    return name == "sessions" || name == "reset_tokens" || name == "google_handoffs" ||
           name == "owner_audit_log";
}

void noteChange(void *touched, int, const char *, const char *table, sqlite3_int64)
{
    if (!showsInNoAnswer(table)) *static_cast<bool *>(touched) = true;
}

sqlite3 *openConnection(const std::filesystem::path &file, int flags)
{
    sqlite3 *db = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        throw StoreError("cannot open " + file.string() + ": " + message);
    }
    // Another process (a second service on the same folder) may hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// The folder and its files are the owner's alone: they hold password and session hashes.
void keepPrivate(const std::filesystem::path &dataDir, const std::filesystem::path &file)
{
    namespace fs = std::filesystem;
    fs::permissions(dataDir, fs::perms::owner_all, fs::perm_options::replace);
    if (!fs::exists(file)) {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) throw StoreError("cannot create " + file.string());
        ::close(fd);
    }
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const fs::path path = file.string() + suffix;
        std::error_code ignored;
        if (fs::exists(path, ignored))
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
}

} // namespace

Store::Locked::Locked(Store &store, std::unique_lock<std::mutex> lock, sqlite3 *db, bool reading)
    : store_(store), lock_(std::move(lock)), db_(db), reading_(reading)
{
}

Store::Locked::~Locked()
{
    if (reading_) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        store_.giveBack(db_);
        return;
    }
    store_.committed();
}

Statement Store::Locked::prepare(std::string_view sql)
{
    return Statement(db_, sql);
}

void Store::Locked::execute(std::string_view script)
{
    // Prepared one statement at a time, following SQLite's tail pointer through the script.
    const char *next = script.data();
    const char *end = script.data() + script.size();
    while (next < end) {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        throwIfFailed(db_, sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &statement, &tail));
        next = tail;
        if (!statement) continue; // only whitespace or a comment was left
        int code = SQLITE_ROW;
        while (code == SQLITE_ROW)
            code = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
    }
}

std::int64_t Store::Locked::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Store::Locked::changes() const
{
    return sqlite3_changes(db_);
}

void Store::Locked::rollbackQuietly() noexcept
{
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Store::Store(const std::filesystem::path &dataDir, const std::vector<Migration> &migrations)
    : file_(dataDir / kFileName)
{
    refuseInterruptedRestore(dataDir);
    std::filesystem::create_directories(dataDir);
    keepPrivate(dataDir, file_);
    db_ = openConnection(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        configure();
        migrate(migrations);
        keepPrivate(dataDir, file_);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
    sqlite3_update_hook(db_, noteChange, &journalTouched_);
}

Store::~Store()
{
    for (sqlite3 *reader : idleReaders_)
        sqlite3_close(reader);
    sqlite3_close(db_);
}

Store::Locked Store::lock()
{
    return Locked(*this, std::unique_lock(mutex_), db_, false);
}

Store::Locked Store::read()
{
    sqlite3 *reader = takeReader();
    // One read transaction: every statement of this view sees the same committed journal.
    const int code = sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        giveBack(reader);
        throw StoreError(sqlite3_errstr(code));
    }
    return Locked(*this, {}, reader, true);
}

std::vector<std::unique_ptr<Store::Locked>> Store::readTogether(std::size_t most)
{
    std::vector<sqlite3 *> readers;
    readers.push_back(takeReader());
    while (readers.size() < most) {
        sqlite3 *reader = nullptr;
        try {
            reader = takeIdleReader();
        } catch (const StoreError &) {
            // One reader fewer only makes the work slower.
        }
        if (!reader) break;
        readers.push_back(reader);
    }
    // While no write can commit, every view takes its snapshot by reading once: they all see the
    // same journal. Waiting here for a writer that waits for a reader would never end, so a busy
    // write lock leaves one view only.
    std::unique_lock writes(mutex_, std::defer_lock);
    for (int attempt = 0; readers.size() > 1 && !writes.try_lock(); ++attempt) {
        if (attempt == kSnapshotAttempts) {
            for (; readers.size() > 1; readers.pop_back())
                giveBack(readers.back());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::unique_ptr<Locked>> views;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const int code =
            sqlite3_exec(readers[i], "BEGIN; SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_exec(readers[i], "ROLLBACK", nullptr, nullptr, nullptr);
            for (std::size_t rest = i; rest < readers.size(); ++rest)
                giveBack(readers[rest]);
            throw StoreError(sqlite3_errstr(code));
        }
        views.push_back(std::unique_ptr<Locked>(new Locked(*this, {}, readers[i], true)));
    }
    return views;
}

sqlite3 *Store::takeIdleReader()
{
    std::unique_lock lock(readersMutex_);
    if (idleReaders_.empty() && openReaders_ >= kMaxReadConnections) return nullptr;
    return reserveReader(lock);
}

sqlite3 *Store::takeReader()
{
    std::unique_lock lock(readersMutex_);
    readerFree_.wait(lock, [this] { return !idleReaders_.empty() || openReaders_ < kMaxReadConnections; });
    return reserveReader(lock);
}

// With the readers' lock held and a reader to be had: an idle one, or a new one in a free slot.
sqlite3 *Store::reserveReader(std::unique_lock<std::mutex> &lock)
{
    if (!idleReaders_.empty()) {
        sqlite3 *reader = idleReaders_.back();
        idleReaders_.pop_back();
        return reader;
    }
    ++openReaders_;
    lock.unlock();
    try {
        // A reader serves one caller at a time, so SQLite's own lock around every call is not needed.
        // No memory mapping: several readers of one large journal would each map its pages, and the
        // service would count them several times over in its resident memory.
        return openConnection(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    } catch (...) {
        std::lock_guard relock(readersMutex_);
        --openReaders_;
        readerFree_.notify_one();
        throw;
    }
}

void Store::giveBack(sqlite3 *reader)
{
    {
        std::lock_guard lock(readersMutex_);
        idleReaders_.push_back(reader);
    }
    readerFree_.notify_one();
}

// Runs as the write lock is let go, so the change is committed (or rolled back) by then. A rollback
// counts too: a spare miss is harmless, a stale answer is not.
void Store::committed()
{
    if (!std::exchange(journalTouched_, false)) return;
    journalVersion_.fetch_add(1);
}

int Store::schemaVersion()
{
    auto db = lock();
    auto statement = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    statement.step();
    return static_cast<int>(statement.int64(0));
}

void Store::configure()
{
    auto db = lock();
    auto wal = db.prepare("PRAGMA journal_mode = WAL");
    if (!wal.step() || wal.text(0) != "wal") throw StoreError("cannot switch the journal to WAL mode");
    db.execute("PRAGMA foreign_keys = ON");
    db.execute("CREATE TABLE IF NOT EXISTS schema_version ("
               " version INTEGER PRIMARY KEY,"
               " applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))");
}

void Store::migrate(const std::vector<Migration> &migrations)
{
    int current = schemaVersion();
    int previous = 0;
    for (const Migration &migration : migrations) {
        if (migration.version <= previous) throw StoreError("migrations must be listed in rising order");
        previous = migration.version;
        if (migration.version <= current) continue;
        transaction([&](Locked &db) {
            db.execute(migration.sql);
            db.prepare("INSERT INTO schema_version (version) VALUES (?)").bind(1, migration.version).run();
        });
        current = migration.version;
    }
}

} // namespace ambrel::service

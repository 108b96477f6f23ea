/*
 * Keeps one SQLite connection behind one mutex and updates the schema on opening. SQL runs through
 * a Locked, which holds the mutex while it lives; the mutex is not recursive, so a thread holding
 * one must not ask for another. configure() has to come before migrate(), which reads the version
 * table it creates.
 */
#include "store.h"

#include <sqlite3.h>

namespace ambrel::service {

namespace {

void throwIfFailed(sqlite3 *db, int code)
{
    if (code != SQLITE_OK) throw StoreError(sqlite3_errmsg(db));
}

} // namespace

Store::Locked::Locked(std::mutex &mutex, sqlite3 *db) : lock_(mutex), db_(db)
{
}

Statement Store::Locked::prepare(std::string_view sql)
{
    return Statement(db_, sql);
}

// Result rows are dropped. When a statement fails, the ones before it have already run; undoing
// them is up to the caller's transaction.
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
        // Finalized before the check, so a failed step leaks no statement.
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
    }
}

std::int64_t Store::Locked::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

// Rows changed by triggers are not counted, only those the last INSERT, UPDATE or DELETE touched
// itself.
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
    std::filesystem::create_directories(dataDir);
    const int code =
        sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        // Copied before the close, as the message belongs to the connection.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        throw StoreError("cannot open " + file_.string() + ": " + message);
    }
    try {
        configure();
        migrate(migrations);
    } catch (...) {
        // The destructor does not run when the constructor throws.
        sqlite3_close(db_);
        throw;
    }
}

Store::~Store()
{
    sqlite3_close(db_);
}

Store::Locked Store::lock()
{
    return Locked(mutex_, db_);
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
    // Another process (a second service on the same folder) may hold the file for a moment.
    sqlite3_busy_timeout(db_, 5000);
    auto wal = db.prepare("PRAGMA journal_mode = WAL");
    if (!wal.step() || wal.text(0) != "wal") throw StoreError("cannot switch the journal to WAL mode");
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it is set
    // before migrate() opens one.
    db.execute("PRAGMA foreign_keys = ON");
    db.execute("CREATE TABLE IF NOT EXISTS schema_version ("
               " version INTEGER PRIMARY KEY,"
               " applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))");
}

// Gaps in the numbers are fine: a database at 4 skips 1 to 4 and runs 6 next. A new migration
// needs a number above the earlier ones, since a database already past it skips it.
void Store::migrate(const std::vector<Migration> &migrations)
{
    int current = schemaVersion();
    int previous = 0;
    for (const Migration &migration : migrations) {
        if (migration.version <= previous) throw StoreError("migrations must be listed in rising order");
        previous = migration.version;
        if (migration.version <= current) continue;
        // The script and its version row commit together, so an interrupted migration leaves
        // neither and runs again at the next opening.
        transaction([&](Locked &db) {
            db.execute(migration.sql);
            db.prepare("INSERT INTO schema_version (version) VALUES (?)").bind(1, migration.version).run();
        });
        current = migration.version;
    }
}

} // namespace ambrel::service

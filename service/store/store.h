#pragma once

#include "store/migrations.h"
#include "store/statement.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;

namespace ambrel::service {

// The journal's SQLite database, `journal.sqlite3` in the data folder (WAL mode). Routes run on a pool
// of workers: every write goes through `lock()` or `transaction()`, which serialise the one writing
// connection; `read()` hands out one of a few read-only connections, each reading one snapshot, so
// reads run side by side and never see half a write. The folder is the owner's alone (0700, files 0600).
class Store {
public:
    static constexpr std::string_view kFileName = "journal.sqlite3";

    // Holds the store's lock while it lives. Statements must not outlive it.
    class Locked {
    public:
        Statement prepare(std::string_view sql);
        // Runs trusted SQL without values, such as a migration step; may hold several statements.
        void execute(std::string_view script);
        std::int64_t lastInsertId() const;
        int changes() const;

        ~Locked();
        Locked(const Locked &) = delete;
        Locked &operator=(const Locked &) = delete;

    private:
        friend class Store;
        Locked(Store &store, std::unique_lock<std::mutex> lock, sqlite3 *db, bool reading);
        // Keeps the caller's exception: a failed rollback must not replace it.
        void rollbackQuietly() noexcept;

        Store &store_;
        std::unique_lock<std::mutex> lock_;
        sqlite3 *db_;
        bool reading_;
    };

    // Opens or creates the database in dataDir and brings its schema up to the last migration.
    explicit Store(const std::filesystem::path &dataDir,
                   const std::vector<Migration> &migrations = journalMigrations());
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    Locked lock();
    // A read-only view of one snapshot of the journal; it writes nothing.
    Locked read();
    // Up to `most` read-only views of one and the same snapshot, for reading one answer on several
    // threads: at least one, fewer when other readers are busy or a write is under way.
    std::vector<std::unique_ptr<Locked>> readTogether(std::size_t most);
    // Grows after every committed write that may change what the journal shows (sign-ins and other
    // session records, and the owner's audit rows, do not count), so answers can be cached against it.
    std::uint64_t journalVersion() const { return journalVersion_.load(); }

    // Runs fn(Locked &) in one transaction, rolled back if fn throws. Do not call lock() inside fn.
    template <class Fn> auto transaction(Fn &&fn) -> std::invoke_result_t<Fn, Locked &>;

    int schemaVersion();
    const std::filesystem::path &file() const { return file_; }

    // How much the logs that any signed-in user adds to may hold; past it their oldest rows go.
    struct Retention {
        std::size_t auditRows = 100000;     // the owner's audit log
        std::size_t readKeysPerUser = 1000; // the notifications a user has marked read
    };
    // Set before the store is shared between threads.
    void setRetention(Retention retention) { retention_ = retention; }
    const Retention &retention() const { return retention_; }

private:
    static constexpr std::size_t kMaxReadConnections = 16;
    static constexpr int kSnapshotAttempts = 20;

    void configure();
    sqlite3 *takeReader();
    sqlite3 *takeIdleReader();
    sqlite3 *reserveReader(std::unique_lock<std::mutex> &lock);
    void giveBack(sqlite3 *reader);
    void committed();
    void migrate(const std::vector<Migration> &migrations);

    std::filesystem::path file_;
    Retention retention_;
    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
    // Set by the update hook while the write lock is held; counted once the lock is let go.
    bool journalTouched_ = false;
    std::atomic<std::uint64_t> journalVersion_ = 0;

    std::mutex readersMutex_;
    std::condition_variable readerFree_;
    std::vector<sqlite3 *> idleReaders_;
    std::size_t openReaders_ = 0;
};

template <class Fn> auto Store::transaction(Fn &&fn) -> std::invoke_result_t<Fn, Locked &>
{
    Locked db = lock();
    db.execute("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, Locked &>>) {
            fn(db);
            db.execute("COMMIT");
        } else {
            auto result = fn(db);
            db.execute("COMMIT");
            return result;
        }
    } catch (...) {
        db.rollbackQuietly();
        throw;
    }
}

} // namespace ambrel::service

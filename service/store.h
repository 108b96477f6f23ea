#pragma once

#include "migrations.h"
#include "statement.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;

namespace ambrel::service {

// The journal's SQLite database, `journal.sqlite3` in the data folder. httplib answers on a pool of
// threads, so every use goes through `lock()`, which serialises access to the one connection.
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

    private:
        friend class Store;
        Locked(std::mutex &mutex, sqlite3 *db);
        // Keeps the caller's exception: a failed rollback must not replace it.
        void rollbackQuietly() noexcept;

        std::unique_lock<std::mutex> lock_;
        sqlite3 *db_;
    };

    // Opens or creates the database in dataDir and brings its schema up to the last migration.
    explicit Store(const std::filesystem::path &dataDir,
                   const std::vector<Migration> &migrations = journalMigrations());
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    Locked lock();

    // Runs fn(Locked &) in one transaction, rolled back if fn throws. Do not call lock() inside fn.
    template <class Fn> auto transaction(Fn &&fn) -> std::invoke_result_t<Fn, Locked &>;

    int schemaVersion();
    const std::filesystem::path &file() const { return file_; }

private:
    void configure();
    void migrate(const std::vector<Migration> &migrations);

    std::filesystem::path file_;
    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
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

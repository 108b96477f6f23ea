#pragma once

#include "store/store.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace ambrel::service {

// Where and how often the service backs itself up. Each value has a setting (an environment
// variable) so an installation can move the archives or the recovery key off the data folder.
struct BackupSettings {
    std::filesystem::path dataDir;
    std::filesystem::path folder;          // AMBREL_BACKUP_DIR, else DATA/backups (0700)
    std::filesystem::path recoveryKeyFile; // AMBREL_BACKUP_RECOVERY_KEY_FILE, else DATA/backup-recovery.key
    std::chrono::hours interval{24};       // AMBREL_BACKUP_INTERVAL_HOURS
    int keep = 14;                         // AMBREL_BACKUP_KEEP: archives kept, the newest first

    static BackupSettings forDataFolder(const std::filesystem::path &dataDir);
};

class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypted backups of the whole database, taken with SQLite's online backup API while the service
// keeps serving: the copy is compressed and sealed (AES-256-GCM) under the recovery key, a key of its
// own in a 0600 file made at the first backup. The connection-secrets key goes into the archive too,
// so a restored journal can still open its sealed secrets. After each run the newest archive is
// restored into a temporary folder and checked. A schedule runs one every interval while the
// service runs; only the newest `keep` archives are kept.
class Backups {
public:
    explicit Backups(Store &store, BackupSettings settings);
    ~Backups();
    Backups(const Backups &) = delete;
    Backups &operator=(const Backups &) = delete;

    // Starts the schedule's thread; the first automatic backup is due one interval after the latest
    // successful one, or after this start when there is none.
    void startSchedule();

    // One run, recorded from its start: {"message", "run"}. Throws BackupError (after recording the
    // failed run) when the backup could not be taken.
    boost::json::object runNow(std::string_view trigger = "manual");
    // The status the owner sees: the schedule, the latest success and the latest runs.
    boost::json::object status();

    const BackupSettings &settings() const { return settings_; }

private:
    void scheduleLoop();
    bool due();

    Store &store_;
    BackupSettings settings_;
    std::mutex runMutex_; // one backup at a time
    std::chrono::system_clock::time_point started_;

    std::mutex scheduleMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread schedule_;
};

struct RestoredBackup {
    std::filesystem::path database;
    std::int64_t rowCount = 0;
};

// Restores an archive into dataDir, which must be empty or not exist yet: the database and, when
// the archive holds it, the connection-secrets key. Checks the restored database's integrity.
// Throws BackupError with a text that says what is wrong: the recovery key is not this archive's,
// the archive is incomplete or damaged, or the folder is not empty.
RestoredBackup restoreBackup(const std::filesystem::path &archive,
                             const std::filesystem::path &recoveryKeyFile,
                             const std::filesystem::path &dataDir);

// Rows in every table of the database file.
std::int64_t countDatabaseRows(const std::filesystem::path &database);

} // namespace ambrel::service

#pragma once

#include "store/store.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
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

// A run was asked for while another one is under way.
class BackupBusy : public BackupError {
public:
    using BackupError::BackupError;
};

// Encrypted backups of the whole database, taken with SQLite's online backup API while the service
// keeps serving: the copy is compressed and sealed (AES-256-GCM) under the recovery key, a key of its
// own in a 0600 file made at the first backup. The connection-secrets key goes into the archive too,
// so a restored journal can still open its sealed secrets. After each run the newest archive is
// opened and its database checked in memory, so no readable copy is ever written to disk. A
// schedule runs one every interval while the service runs; only the newest `keep` archives are kept.
class Backups {
public:
    explicit Backups(Store &store, BackupSettings settings);
    // Waits for a run under way to end.
    ~Backups();
    Backups(const Backups &) = delete;
    Backups &operator=(const Backups &) = delete;

    // For the service's start: runs recorded as running were cut short by a stop (or were copied into
    // a restored journal while running) and are marked failed; half-written archives and the check
    // folders of earlier versions are deleted. Returns how many of each it found.
    struct Recovered {
        int interruptedRuns = 0;
        int removedFiles = 0;
    };
    Recovered recoverInterrupted();

    // Starts the schedule's thread; the first automatic backup is due one interval after the latest
    // successful one, or after this start when there is none.
    void startSchedule();

    // One run, recorded from its start: {"message", "run"}. Waits for a run under way to end first.
    // Throws BackupError (after recording the failed run) when the backup could not be taken.
    boost::json::object runNow(std::string_view trigger = "manual");
    // Records a run and takes it on a thread of its own: {"run"} as it stands at its start, with no
    // message, since the outcome is known only later. Throws BackupBusy while another run is under way.
    boost::json::object startRun(std::string_view trigger = "manual");
    // Whether a run is under way.
    bool running();

    // Called at each stage of a run ("copied", "written", "checking", "checked"), on the run's thread;
    // tests hold a run there.
    void setStageHook(std::function<void(std::string_view stage)> hook);
    // The status the owner sees: the schedule, the latest success and the latest runs.
    boost::json::object status();

    const BackupSettings &settings() const { return settings_; }

private:
    std::int64_t recordStart(std::chrono::system_clock::time_point startedAt, std::string_view trigger);
    boost::json::object perform(std::int64_t runId, std::chrono::system_clock::time_point startedAt);
    void finished();
    void stage(std::string_view name);
    void scheduleLoop();
    bool due();

    Store &store_;
    BackupSettings settings_;
    std::chrono::system_clock::time_point started_;

    // One backup at a time: set while a run is under way, from its record to its outcome.
    std::mutex runMutex_;
    std::condition_variable runEnded_;
    bool running_ = false;
    std::thread worker_; // the latest run asked for by startRun
    std::function<void(std::string_view)> stageHook_;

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
// the archive holds it, the connection-secrets key. The database is checked in memory first (its
// integrity, and that it is a journal of this service), then written into a private folder beside
// dataDir that is renamed into place, so a refused or interrupted restore leaves dataDir as it was;
// the leftovers of an earlier interrupted restore into dataDir are cleared first. Throws BackupError
// with a text that says what is wrong: the recovery key is not this archive's, the archive is
// incomplete or damaged or holds another database, or the folder is not empty.
RestoredBackup restoreBackup(const std::filesystem::path &archive,
                             const std::filesystem::path &recoveryKeyFile,
                             const std::filesystem::path &dataDir);

class SecretBox;

// An archive as a backup writes it: the database image and, when given, the connection-secrets key,
// compressed and sealed under the recovery key.
std::string sealedBackup(const SecretBox &recoveryKey, std::string databaseImage,
                         std::optional<std::string> connectionKey = std::nullopt);

// Rows in every table of the database file.
std::int64_t countDatabaseRows(const std::filesystem::path &database);

} // namespace ambrel::service

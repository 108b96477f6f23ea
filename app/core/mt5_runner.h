#pragma once

#include "core/iso_time.h"
#include "core/json.h"
#include "core/mt5_profiles.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QProcess;

namespace ambrel {

// The service's record of one terminal connection (a row of GET /mt5/bridges or /mt4/bridges):
// "id", "enabled", "state", "environment", "account_id", and "bridge_token" only in the
// reply that created it. Other keys belong to the connections screens.
using BridgeRow = boost::json::object;

// This computer's status of one connection: "state" and "message", and from a running
// connection "last_sync_at", "market_quotes", "market_sampled_at" and the "capture_*" keys.
using BridgeLocalStatus = boost::json::object;

// Objects keyed by the text form of a bridge id, in the order their keys were first set.
class BridgeMap {
public:
    using Entry = std::pair<QString, boost::json::object>;

    const boost::json::object *find(const QString &id) const;
    // Replaces the object of a known id in its place, or appends a new one.
    void set(const QString &id, boost::json::object value);
    void remove(const QString &id);
    void clear() { entries_.clear(); }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

// One running terminal connection.
class Mt5Child {
public:
    virtual ~Mt5Child() = default;
    virtual QCoro::Task<> stop() = 0;
};

// Starts and stops the processes that read a terminal on this computer.
class Mt5Host {
public:
    virtual ~Mt5Host() = default;

    // The running connection of a saved profile, or none where no terminal can run.
    virtual QCoro::Task<std::unique_ptr<Mt5Child>> start(Mt5Profile profile) = 0;
    // Stops every process the host started; nothing starts afterwards.
    virtual QCoro::Task<> shutdown() = 0;
};

// The terminal connections of one family (MT5 or MT4) that this computer runs for the
// signed-in user: the saved profiles, a mirror of the service's rows, a local status per
// connection and a status tick. Listeners rebuild on changed().
class Mt5Runner : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<UtcTime()>;

    static constexpr std::chrono::milliseconds kTick{20000};
    static constexpr std::chrono::seconds kMarketSampleAge{180};

    // `serviceBase` is the service's base address text, written into each new profile.
    Mt5Runner(Mt5Host &host, QString serviceBase, Mt5ProfileStore &profiles,
              QString brokerLabel = QStringLiteral("MT5"), std::chrono::milliseconds tick = kTick,
              Clock clock = currentUtcTime, QObject *parent = nullptr);
    ~Mt5Runner() override;

    // Resets, mirrors `rows` (a JSON list of rows), loads the user's profiles and starts those
    // whose row is usable. Every step after a wait first asks `isCurrent`.
    QCoro::Task<> restore(QString userId, JsonDocument rows, std::function<bool()> isCurrent);
    // Forgets everything and stops every connection; does not notify.
    QCoro::Task<> stopAll(bool shuttingDown = false);
    // Replaces the mirror; notifies only when a row was added, removed or changed.
    void updateServerRows(const boost::json::value &rows);
    void updateServerRows(const std::vector<BridgeRow> &rows);
    // Saves a profile for a new connection and starts it. Throws ApiFailure before any
    // restore, and while the user's saved profiles are not loaded (see profileError()).
    QCoro::Task<> add(BridgeRow row, boost::json::object account, QString terminalPath);
    QCoro::Task<> restart(QString bridgeId);
    // Stops one connection and records why; does not notify.
    QCoro::Task<> stop(QString bridgeId, bool paused = false);
    // Drops every trace of one connection and saves the remaining profiles.
    QCoro::Task<> forget(QString bridgeId);
    // Where a running connection reports its status; notifies when it changed.
    void setLocalStatus(const QString &bridgeId, BridgeLocalStatus status);
    // Drops the local status of a connection that a pause stopped, once the service runs it again;
    // notifies when there was one. Any other status stays.
    void clearPausedStatus(const QString &bridgeId);
    // Stops without waiting and lets every listener go.
    void dispose();

    bool hasProfile(const QString &bridgeId) const;
    // Some mirrored row is neither "revoked" nor "expired".
    bool hasJournalConnection() const;
    // The mirrored rows that count as connected, in the mirror's order.
    std::vector<BridgeRow> connectedAccounts() const;
    // The freshest market sample of a connected row of the environment (and account),
    // at most three minutes old.
    std::optional<BridgeLocalStatus> marketWatch(const QString &environment,
                                                 const std::optional<QString> &accountId) const;
    // Alerts of running connections ("id", "title", "label", "message", "urgent"); this build
    // runs none, so there are never any.
    std::vector<boost::json::object> syncAlerts() const { return {}; }

    const QString &brokerLabel() const { return brokerLabel_; }
    bool stopped() const { return stopped_; }
    const std::optional<QString> &userId() const { return userId_; }
    const QList<Mt5Profile> &savedProfiles() const { return savedProfiles_; }
    const BridgeMap &serverRows() const { return serverRows_; }
    const BridgeMap &localStatuses() const { return localStatus_; }
    const BridgeLocalStatus *localStatus(const QString &bridgeId) const
    {
        return localStatus_.find(bridgeId);
    }
    // Why the saved profiles could not be opened at the last restore, or none. Shown nowhere
    // by the runner itself.
    const std::optional<QString> &profileError() const { return profileError_; }
    bool tickArmed() const { return tick_.isActive(); }

Q_SIGNALS:
    void changed();

private:
    bool fits(int generation, const QString &userId, const std::function<bool()> &isCurrent) const;
    QCoro::Task<> start(Mt5Profile profile);
    void watchHealth();
    void removeProfiles(const QString &bridgeId);
    QString unreadProfilesText() const;

    Mt5Host &host_;
    QString serviceBase_;
    Mt5ProfileStore &profiles_;
    QString brokerLabel_;
    Clock clock_;
    QTimer tick_;

    std::map<QString, std::unique_ptr<Mt5Child>> children_;
    // Bumped by every start and stop of an id, so a start that a stop overtook gives up.
    std::map<QString, int> startTickets_;
    BridgeMap localStatus_;
    BridgeMap serverRows_;
    bool stopped_ = true;
    QList<Mt5Profile> savedProfiles_;
    std::optional<QString> userId_;
    std::optional<QString> profileError_;
    int generation_ = 0;
};

// The text form of a bridge or profile "id" (12 and "12" name the same bridge).
QString bridgeId(const boost::json::object &record);

// How long a terminal process gets to end after its input closes, and how long
// its exit code is then awaited.
inline constexpr std::chrono::milliseconds kProcessStopLimit{800};
inline constexpr std::chrono::milliseconds kExitCodeLimit{350};

// Closes the process's standard input and waits for it to exit, at most `limit` in
// all; a process still running then is killed and its exit code awaited.
QCoro::Task<> stopProcess(QProcess &process, std::chrono::milliseconds limit = kProcessStopLimit);
// The process's exit code, waiting at most `limit`; none when it has not exited by then.
QCoro::Task<std::optional<int>> exitCode(QProcess &process, std::chrono::milliseconds limit = kExitCodeLimit);

} // namespace ambrel

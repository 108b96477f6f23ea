/*
 * Runs a child connection for saved terminal profiles and combines the service's rows with the
 * status known on this computer. restore stops everything, reads the saved list and starts the
 * profiles whose rows allow it; add, restart, stop and forget then act on single bridges. These
 * are coroutines over shared maps, so state can change at each wait. generation_ rises on every
 * full stop and a bridge's ticket on every start or stop of it; restore, add, start and stop
 * compare what they noted before going on.
 */
#include "core/mt5_runner.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"

#include <QCoroProcess>
#include <QPointer>
#include <QProcess>

#include <algorithm>

namespace ambrel {
namespace {

// A row without "enabled", or with a value that is no boolean, counts as switched off.
bool isEnabled(const BridgeRow &row)
{
    const boost::json::value *enabled = recordValue(row, "enabled");
    return enabled && enabled->is_bool() && enabled->get_bool();
}

bool stateIsOneOf(const boost::json::object &record, std::initializer_list<QStringView> states)
{
    return std::any_of(states.begin(), states.end(),
                       [&record](QStringView state) { return textIs(record, "state", state); });
}

bool isUsable(const BridgeRow &row)
{
    return !stateIsOneOf(row, {u"revoked", u"expired"});
}

BridgeLocalStatus stoppedStatus(bool paused)
{
    if (paused) return {{"state", "paused"}, {"message", "Automatic sync is paused."}};
    return {{"state", "stopped"}, {"message", "Sync is stopped on this computer."}};
}

} // namespace

QString bridgeId(const boost::json::object &record)
{
    const boost::json::value *id = record.if_contains("id");
    return plainText(orNull(id));
}

// --- Terminal processes

QCoro::Task<> stopProcess(QProcess &process, std::chrono::milliseconds limit)
{
    // The process may be destroyed during the wait, so the guard must be checked before the
    // reference is used again.
    const QPointer<QProcess> guard(&process);
    if (process.state() == QProcess::NotRunning) co_return;
    // Closing the write channel gives the child end of input, its chance to leave by itself; it is
    // killed once the limit has passed.
    process.closeWriteChannel();
    const bool ended = co_await qCoro(process).waitForFinished(limit);
    if (!guard || ended) co_return;
    process.kill();
    co_await exitCode(process);
}

QCoro::Task<std::optional<int>> exitCode(QProcess &process, std::chrono::milliseconds limit)
{
    const QPointer<QProcess> guard(&process);
    if (process.state() != QProcess::NotRunning) {
        const bool ended = co_await qCoro(process).waitForFinished(limit);
        // None means the process object is gone or the process did not end in time, so there is no
        // exit code to read.
        if (!guard || !ended) co_return std::nullopt;
    }
    co_return process.exitCode();
}

// --- BridgeMap

const boost::json::object *BridgeMap::find(const QString &id) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&id](const Entry &entry) { return entry.first == id; });
    return found == entries_.end() ? nullptr : &found->second;
}

void BridgeMap::set(const QString &id, boost::json::object value)
{
    // An existing entry is replaced in place, which keeps ids unique and the order of first
    // insertion.
    for (Entry &entry : entries_) {
        if (entry.first == id) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(id, std::move(value));
}

void BridgeMap::remove(const QString &id)
{
    std::erase_if(entries_, [&id](const Entry &entry) { return entry.first == id; });
}

// --- Mt5Runner

Mt5Runner::Mt5Runner(Mt5Host &host, QString serviceBase, Mt5ProfileStore &profiles, QString brokerLabel,
                     std::chrono::milliseconds tick, Clock clock, QObject *parent)
    : QObject(parent), host_(host), serviceBase_(std::move(serviceBase)), profiles_(profiles),
      brokerLabel_(std::move(brokerLabel)), clock_(std::move(clock))
{
    tick_.setInterval(tick);
    // The tick carries no data. It makes listeners ask again, since a quote sample can grow too
    // old for marketWatch without any other event.
    connect(&tick_, &QTimer::timeout, this, &Mt5Runner::changed);
}

Mt5Runner::~Mt5Runner() = default;

bool Mt5Runner::fits(int generation, const QString &userId, const std::function<bool()> &isCurrent) const
{
    return generation == generation_ && userId_ == userId && isCurrent();
}

QString Mt5Runner::unreadProfilesText() const
{
    return QStringLiteral("Saved ") + brokerLabel_ +
           QStringLiteral(" settings could not be opened securely. Refresh to retry, or reconnect ") +
           brokerLabel_ + QStringLiteral(" from its settings.");
}

QCoro::Task<> Mt5Runner::restore(QString userId, JsonDocument rows, std::function<bool()> isCurrent)
{
    const QPointer<Mt5Runner> self(this);
    // A QCoro task runs at once up to its first wait, so stopAll has already raised generation_
    // when the next line reads it. Noted any earlier, the number would be outdated and this
    // restore would give up. A second restore during the wait raises it again, and the first one
    // leaves.
    auto stopping = stopAll(false);
    const int generation = generation_;
    co_await std::move(stopping);
    if (!self || generation != generation_ || !isCurrent()) co_return;

    userId_ = userId;
    updateServerRows(rows ? *rows : boost::json::value());

    QList<Mt5Profile> read;
    try {
        read = co_await profiles_.read(userId);
    } catch (...) {
        // Stays stopped, so the controller's next refresh restores again.
        if (self && fits(generation, userId, isCurrent)) {
            savedProfiles_.clear();
            profileError_ = unreadProfilesText();
            Q_EMIT changed();
        }
        co_return;
    }
    if (!self || !fits(generation, userId, isCurrent)) co_return;

    savedProfiles_ = read;
    // From here on add and forget may write, because the list in memory now stands for the stored
    // one.
    stopped_ = false;
    // The loop walks the local copy, since add or forget may change savedProfiles_ while a start
    // is awaited.
    for (const Mt5Profile &profile : read) {
        const BridgeRow *row = serverRows_.find(bridgeId(profile));
        if (!row || !isEnabled(*row) || !isUsable(*row)) continue;
        co_await start(profile);
        if (!self) co_return;
    }
    if (!fits(generation, userId, isCurrent)) co_return;
    if (!savedProfiles_.isEmpty()) watchHealth();
    Q_EMIT changed();
}

QCoro::Task<> Mt5Runner::stopAll(bool shuttingDown)
{
    // All shared state is reset before the first wait, so code that runs meanwhile sees an empty
    // runner. Tickets count from 1 again afterwards, so an older start could hold an equal one;
    // the raised generation_ still tells it apart.
    ++generation_;
    tick_.stop();
    stopped_ = true;
    userId_.reset();
    // The local map keeps the children alive until their stops have finished.
    std::map<QString, std::unique_ptr<Mt5Child>> children = std::move(children_);
    children_.clear();
    startTickets_.clear();
    localStatus_.clear();
    serverRows_.clear();
    savedProfiles_ = QList<Mt5Profile>();
    profileError_.reset();

    if (shuttingDown) {
        co_await host_.shutdown();
        co_return;
    }
    // All at once, then wait for every one.
    std::vector<QCoro::Task<>> stops;
    // Each stop begins as its task is created, so the waits overlap: three children that need two
    // seconds each can end in about two, not six.
    for (auto &entry : children)
        stops.push_back(entry.second->stop());
    for (QCoro::Task<> &stopping : stops)
        co_await std::move(stopping);
}

void Mt5Runner::updateServerRows(const boost::json::value &rows)
{
    std::vector<BridgeRow> objects;
    if (rows.is_array()) {
        for (const boost::json::value &row : rows.get_array()) {
            if (row.is_object()) objects.push_back(row.get_object());
        }
    }
    updateServerRows(objects);
}

void Mt5Runner::updateServerRows(const std::vector<BridgeRow> &rows)
{
    BridgeMap next;
    // When two rows share an id, the later one wins.
    for (const BridgeRow &row : rows)
        next.set(bridgeId(row), row);
    // Ids are unique in both maps, so equal sizes and a match for each new entry mean equal
    // content. Order is ignored: A, B after B, A emits nothing.
    const bool same = next.size() == serverRows_.size() &&
                      std::all_of(next.begin(), next.end(), [this](const BridgeMap::Entry &entry) {
                          const BridgeRow *held = serverRows_.find(entry.first);
                          return held && *held == entry.second;
                      });
    if (same) return;
    serverRows_ = std::move(next);
    Q_EMIT changed();
}

QCoro::Task<> Mt5Runner::add(BridgeRow row, boost::json::object account, QString terminalPath)
{
    const QPointer<Mt5Runner> self(this);
    // Generation and user are noted before the write, so a sign-out or user change during it keeps
    // the connection from starting.
    const int generation = generation_;
    const std::optional<QString> user = userId_;
    if (!user) throw ApiFailure(QStringLiteral("Sign in again before connecting ") + brokerLabel_ + u'.');
    // Until the saved list has been read, writing would replace it and lose its bridge tokens.
    if (stopped_) throw ApiFailure(profileError_.value_or(unreadProfilesText()));

    const boost::json::value *token = recordValue(row, "bridge_token");
    const boost::json::value *id = row.if_contains("id");
    const Mt5Profile profile =
        mt5Profile(orNull(id), token && token->is_string() ? toQString(token->get_string()) : QString(),
                   account, terminalPath, serviceBase_);
    const QString key = bridgeId(row);
    // Removing the old profile first makes a reconnect replace it instead of leaving two with one
    // id.
    removeProfiles(key);
    savedProfiles_.append(profile);
    row["enabled"] = true;
    serverRows_.set(key, std::move(row));

    // The profile is saved before the connection starts; if the write throws, no start follows.
    co_await profiles_.write(*user, savedProfiles_);
    if (!self || generation != generation_ || userId_ != user) co_return;
    watchHealth();
    co_await start(profile);
}

QCoro::Task<> Mt5Runner::restart(QString bridgeId)
{
    const auto found =
        std::find_if(savedProfiles_.cbegin(), savedProfiles_.cend(),
                     [&bridgeId](const Mt5Profile &p) { return ambrel::bridgeId(p) == bridgeId; });
    if (found == savedProfiles_.cend())
        throw ApiFailure(QStringLiteral("Connect this ") + brokerLabel_ +
                         QStringLiteral(" account on this computer first."));
    // start takes the profile by value, so later changes to savedProfiles_ cannot disturb it. It
    // also replaces a child that is already running.
    co_await start(*found);
}

QCoro::Task<> Mt5Runner::stop(QString bridgeId, bool paused)
{
    const QPointer<Mt5Runner> self(this);
    const int generation = generation_;
    // Raised before any wait, the ticket outdates a start still pending in the host, which will
    // then stop its own child.
    const int ticket = ++startTickets_[bridgeId];
    if (auto found = children_.find(bridgeId); found != children_.end()) {
        // The child leaves the map before the wait, so a start in the meantime can store a new one
        // that this stop does not touch.
        std::unique_ptr<Mt5Child> child = std::move(found->second);
        children_.erase(found);
        co_await child->stop();
        if (!self) co_return;
    }
    // The newest request decides the status. If this stop took ticket 4 and a start took 5 during
    // the wait, "stopped" is not recorded.
    if (generation != generation_ || startTickets_[bridgeId] != ticket) co_return;
    localStatus_.set(bridgeId, stoppedStatus(paused));
}

QCoro::Task<> Mt5Runner::forget(QString bridgeId)
{
    const QPointer<Mt5Runner> self(this);
    co_await stop(bridgeId);
    if (!self) co_return;
    removeProfiles(bridgeId);
    localStatus_.remove(bridgeId);
    serverRows_.remove(bridgeId);
    if (savedProfiles_.isEmpty()) tick_.stop();
    // Until the saved list has been read, writing would replace it and lose its bridge tokens.
    if (userId_ && !stopped_) {
        co_await profiles_.write(*userId_, savedProfiles_);
        if (!self) co_return;
    }
    Q_EMIT changed();
}

void Mt5Runner::setLocalStatus(const QString &bridgeId, BridgeLocalStatus status)
{
    const BridgeLocalStatus *held = localStatus_.find(bridgeId);
    // An equal status emits nothing, so repeated reports do not make listeners refresh.
    if (held && *held == status) return;
    localStatus_.set(bridgeId, std::move(status));
    Q_EMIT changed();
}

void Mt5Runner::clearPausedStatus(const QString &bridgeId)
{
    const BridgeLocalStatus *held = localStatus_.find(bridgeId);
    // Other states, such as "error", stay as they are.
    if (!held || !textIs(*held, "state", u"paused")) return;
    localStatus_.remove(bridgeId);
    Q_EMIT changed();
}

void Mt5Runner::dispose()
{
    // The reset happens at once and the children end in the background. After its first wait
    // stopAll(false) uses locals alone, so it does not need this object any more.
    startDetached(stopAll(false));
    disconnect(this, &Mt5Runner::changed, nullptr, nullptr);
}

QCoro::Task<> Mt5Runner::start(Mt5Profile profile)
{
    const QPointer<Mt5Runner> self(this);
    const int generation = generation_;
    const QString id = bridgeId(profile);
    const int ticket = ++startTickets_[id];
    std::unique_ptr<Mt5Child> child = co_await host_.start(std::move(profile));
    // No child means nothing to store; a connection already running under this id stays.
    if (!child) co_return;
    // A stop, a newer start or a reset came first: this connection must not run.
    if (!self || generation != generation_ || startTickets_[id] != ticket) {
        co_await child->stop();
        co_return;
    }
    // The new child takes the slot before the old one is stopped, so a stop during that wait finds
    // the current connection. Both may run for a short while.
    std::unique_ptr<Mt5Child> previous = std::exchange(children_[id], std::move(child));
    if (previous) co_await previous->stop();
}

void Mt5Runner::watchHealth()
{
    // Starting an active QTimer again would restart its interval, so frequent calls could keep
    // delaying the tick.
    if (!tick_.isActive()) tick_.start();
}

void Mt5Runner::removeProfiles(const QString &bridgeId)
{
    savedProfiles_.removeIf(
        [&bridgeId](const Mt5Profile &profile) { return ambrel::bridgeId(profile) == bridgeId; });
}

bool Mt5Runner::hasProfile(const QString &bridgeId) const
{
    return std::any_of(
        savedProfiles_.cbegin(), savedProfiles_.cend(),
        [&bridgeId](const Mt5Profile &profile) { return ambrel::bridgeId(profile) == bridgeId; });
}

// A disabled or paused row still counts here; revoked and expired ones do not.
bool Mt5Runner::hasJournalConnection() const
{
    return std::any_of(serverRows_.begin(), serverRows_.end(),
                       [](const BridgeMap::Entry &entry) { return isUsable(entry.second); });
}

std::vector<BridgeRow> Mt5Runner::connectedAccounts() const
{
    std::vector<BridgeRow> connected;
    for (const auto &[id, row] : serverRows_) {
        if (!isEnabled(row) || stateIsOneOf(row, {u"revoked", u"expired", u"paused"})) continue;
        const BridgeLocalStatus *local = localStatus_.find(id);
        const BridgeLocalStatus none;
        const BridgeLocalStatus &status = local ? *local : none;
        // A local failure or stop outweighs the row: "connected" on the service with "error" here
        // is left out. Otherwise either side is enough, so a "needs_review" row without a local
        // status is listed.
        if (stateIsOneOf(status, {u"error", u"paused", u"stopped"})) continue;
        if (stateIsOneOf(status, {u"connected", u"syncing"}) ||
            stateIsOneOf(row, {u"connected", u"syncing", u"needs_review"}))
            connected.push_back(row);
    }
    return connected;
}

std::optional<BridgeLocalStatus> Mt5Runner::marketWatch(const QString &environment,
                                                        const std::optional<QString> &accountId) const
{
    const UtcTime now = clock_();
    const BridgeLocalStatus *best = nullptr;
    UtcTime bestTime{};
    for (const auto &[id, status] : localStatus_) {
        const BridgeRow *row = serverRows_.find(id);
        if (!row || !textIs(*row, "environment", environment)) continue;
        if (accountId && !textIs(*row, "account_id", *accountId)) continue;
        if (!stateIsOneOf(status, {u"connected", u"syncing"})) continue;
        const boost::json::value *quotes = recordValue(status, "market_quotes");
        if (!quotes || !quotes->is_array()) continue;
        const boost::json::value *sampled = status.if_contains("market_sampled_at");
        const std::optional<UtcTime> sampledAt = parseIsoDateTime(plainText(orNull(sampled)));
        // A status whose sample time cannot be parsed is passed over, as its age is unknown.
        if (!sampledAt) continue;
        // Among samples young enough the latest wins: of two taken one and three seconds ago, both
        // within kMarketSampleAge, the first is returned. On equal times the earlier entry stays.
        if (now - *sampledAt <= kMarketSampleAge && *sampledAt > bestTime) {
            best = &status;
            bestTime = *sampledAt;
        }
    }
    if (!best) return std::nullopt;
    // The result is a copy, so it stays valid when localStatus_ changes.
    return *best;
}

} // namespace ambrel

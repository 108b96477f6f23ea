#pragma once

#include "core/api.h"
#include "core/journal_derived.h"
#include "core/json.h"
#include "core/mt5_profiles.h"
#include "core/record.h"
#include "core/session_store.h"

#include <boost/json/object.hpp>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

class Mt5Host;
class Mt5ProfileStore;
class Mt5Runner;
class RunnerRestore;

// One terminal family's runner with the host and profile store it works on.
struct RunnerParts {
    std::unique_ptr<Mt5ProfileStore> profiles;
    std::unique_ptr<Mt5Host> host;
    std::unique_ptr<Mt5Runner> runner; // last, so it goes before what it uses

    RunnerParts();
    RunnerParts(std::unique_ptr<Mt5ProfileStore> profiles, std::unique_ptr<Mt5Host> host,
                std::unique_ptr<Mt5Runner> runner);
    RunnerParts(RunnerParts &&) noexcept;
    RunnerParts &operator=(RunnerParts &&) noexcept;
    ~RunnerParts();
};

// Records read from one service answer, without copying them: the list keeps
// the answer alive for as long as it is held.
template <class Document, class Object> struct BasicRecordList {
    Document owner;
    std::vector<const Object *> items;

    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
    const Object &operator[](std::size_t index) const { return *items[index]; }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
};
// Of an ordinary answer (accounts, connections).
using RecordList = BasicRecordList<JsonDocument, boost::json::object>;
// Of the journal answer: its trades or open positions.
using TradeList = BasicRecordList<RecordDocument, RecordObject>;

class SecureStorage;

// The runner of one terminal family on its keychain profile store and this computer's host.
RunnerParts terminalRunner(SecureStorage &storage, const QString &baseAddress, TerminalFamily family);

// The controller's fixed durations, shortened by tests.
struct ControllerTiming {
    std::chrono::milliseconds reconnectDelay{3000};
};

// The app-state object every screen holds: the session, the user, the journal
// data of the current reporting scope, the workspace documents and the
// notifications. Screens rebuild whenever it emits changed().
class JournalController : public QObject {
    Q_OBJECT
public:
    JournalController(std::unique_ptr<JournalApi> api, std::unique_ptr<SecureSessionStore> sessionStore,
                      RunnerParts mt5, RunnerParts mt4, ControllerTiming timing = ControllerTiming(),
                      QObject *parent = nullptr);
    ~JournalController() override;

    // ---- session lifecycle
    QCoro::Task<> initialize();
    QCoro::Task<bool> login(QString email, QString password, bool rememberDevice);
    QCoro::Task<bool> acceptSession(boost::json::value answer);
    QCoro::Task<bool> acceptExternalSession(boost::json::value answer);
    QCoro::Task<std::optional<QString>> logout();
    QCoro::Task<JsonDocument> request(QString method, QString path,
                                      std::optional<boost::json::value> body = std::nullopt,
                                      std::optional<QueryItems> query = std::nullopt);
    QCoro::Task<> stopReadersForExit();
    virtual void dispose();

    // ---- journal data and reporting scope
    QCoro::Task<> refresh();
    QCoro::Task<> selectEnvironment(QString environment);
    QCoro::Task<> selectScope(std::optional<QString> accountId,
                              std::optional<QString> reportingPeriod = std::nullopt,
                              std::optional<QString> reportingMonth = std::nullopt);
    QCoro::Task<> selectCurrency(std::optional<QString> currency);
    TradeList journalTrades() const;
    // Every closed trade of the journal answer, whatever the account or month of the scope.
    const TradeList &allTrades() const { return tradeIndex().all; }
    TradeList trades() const;
    TradeList positions() const;
    bool hasJournalSource() const;
    QCoro::Task<> restoreMt5();
    QCoro::Task<> restoreReader(Mt5Runner *runner, QString family);
    QCoro::Task<std::optional<QString>> saveReview(QString tradeId, boost::json::value entryReason,
                                                   boost::json::value lessons, QStringList tags);
    QCoro::Task<> saveProfile(QString displayName);

    // ---- workspace documents and notifications
    QCoro::Task<> loadWorkspace();
    boost::json::object preferences() const;
    QCoro::Task<JsonDocument> saveDocument(QString kind, QString key, boost::json::value document,
                                           std::optional<std::int64_t> revision = std::nullopt);
    QCoro::Task<> refreshNotifications();
    std::vector<boost::json::object> notificationItems() const;
    QCoro::Task<> markNotificationsRead(QStringList keys);

    // ---- state that screens read
    JournalApi &api() const { return *api_; }
    Mt5Runner &mt5Runner() const { return *mt5_.runner; }
    Mt5Runner &mt4Runner() const { return *mt4_.runner; }
    bool isSignedIn() const { return user_.has_value(); }
    const std::optional<boost::json::object> &user() const { return user_; }
    // The signed-in user's "id" as text, or none.
    std::optional<QString> userId() const;
    bool initializing() const { return initializing_; }
    bool signingIn() const { return signingIn_; }
    bool refreshing() const { return refreshing_; }
    bool exiting() const { return exiting_; }
    bool disposed() const { return disposed_; }
    int generation() const { return generation_; }
    const std::optional<QString> &message() const { return message_; }
    const JsonDocument &performance() const { return performance_; }
    const RecordDocument &journal() const { return journal_; }
    // What a screen derives from the held journal (a search index, a sample), made once per journal
    // answer and scope and kept here rather than by the screen, which a page switch destroys; see
    // JournalDerived. All of it goes with the journal.
    template <typename T, typename Make, typename Fits>
    std::shared_ptr<const T> journalDerived(const std::string &key, Make make, Fits fits) const
    {
        return derived_.get<T>(key, make, fits);
    }
    RecordList accounts() const;
    RecordList connections() const;
    const QString &environment() const { return environment_; }
    const std::optional<QString> &currency() const { return currency_; }
    const std::optional<QString> &accountId() const { return accountId_; }
    const QString &reportingPeriod() const { return reportingPeriod_; }
    const QString &reportingMonth() const { return reportingMonth_; }
    const std::vector<boost::json::object> &playbooks() const { return playbooks_; }
    const std::vector<boost::json::object> &views() const { return views_; }
    const std::optional<boost::json::object> &display() const { return display_; }
    bool workspaceLoaded() const { return workspaceLoaded_; }
    const std::vector<boost::json::object> &notifications() const { return notifications_; }
    const QSet<QString> &readKeys() const { return readKeys_; }
    // Whether a sign-in is held (the saved sign-in may be kept while no user is loaded).
    bool hasSession() const { return session_ != nullptr; }

    // The notification read request takes at most this many keys.
    static constexpr int kReadBatch = 100;

Q_SIGNALS:
    void changed();

private:
    using Session = std::shared_ptr<const SavedSession>;

    void notify();
    // Signs out on this computer; always completes, whatever the keychain answers.
    QCoro::Task<> forget();
    void armExpiry();
    void startExpiryTimer();
    void onExpiryTimer();
    QCoro::Task<> expire();
    void connectNotifications();
    void reconnect(Session stream);
    // `later` when called from inside one of the stream's own signals.
    void cancelStream(bool later = true);
    bool applySnapshot(const boost::json::value &snapshot);
    QCoro::Task<> runRestore(Mt5Runner *runner, QString family, RunnerRestore *restore);
    QCoro::Task<> revoke(QString token);
    void resetJournalState();
    bool sameUser(const std::optional<QString> &id) const;
    std::optional<QString> scopeCurrency() const;
    // Holds a new journal answer (or none), forgetting what was derived from the old one.
    void setJournal(RecordDocument journal, QByteArray etag = {});

    // The trades of the held journal answer with each one's journal month, read once per answer.
    struct TradeIndex {
        TradeList all;
        std::vector<int> months; // year * 12 + month - 1; -1 when the closing time does not parse
        bool hasPositions = false;
    };
    // A list derived for one answer and scope; reused while the scope stays the same.
    struct ScopeKey {
        const RecordValue *journal = nullptr;
        std::optional<QString> accountId;
        std::optional<int> month; // the month filtered on, none for every month
        std::optional<QString> currency;
        bool operator==(const ScopeKey &) const = default;
    };
    struct ScopedTrades {
        ScopeKey key;
        TradeList list;
    };
    const TradeIndex &tradeIndex() const;
    ScopeKey scopeKey(bool withCurrency) const;
    // The cached lists behind journalTrades() and trades().
    const TradeList &scopedJournalTrades() const;
    const TradeList &scopedTrades() const;

    std::unique_ptr<JournalApi> api_;
    std::unique_ptr<SecureSessionStore> sessionStore_;
    RunnerParts mt5_;
    RunnerParts mt4_;
    ControllerTiming timing_;
    Session session_;
    QTimer expiryTimer_;
    QTimer reconnectTimer_;
    std::map<Mt5Runner *, QPointer<RunnerRestore>> restoring_;
    std::unique_ptr<NotificationStream> stream_;
    Session streamSession_;
    bool disposed_ = false;
    bool exiting_ = false;
    int generation_ = 0;
    bool initializing_ = true;
    bool signingIn_ = false;
    bool refreshing_ = false;
    std::optional<QString> message_;
    std::optional<boost::json::object> user_;
    JsonDocument performance_;
    RecordDocument journal_;
    QByteArray journalEtag_; // the held journal answer's ETag, sent back to ask whether it changed
    // The held performance answer's query and ETag, likewise.
    QueryItems performanceQuery_;
    QByteArray performanceEtag_;
    mutable std::optional<TradeIndex> tradeIndex_;
    mutable std::optional<ScopedTrades> journalTrades_;
    mutable std::optional<ScopedTrades> trades_;
    mutable JournalDerived derived_;
    JsonDocument accounts_;
    JsonDocument connections_;
    QString environment_ = QStringLiteral("paper");
    std::optional<QString> currency_;
    std::optional<QString> accountId_;
    QString reportingPeriod_ = QStringLiteral("all");
    QString reportingMonth_;
    std::vector<boost::json::object> playbooks_;
    std::vector<boost::json::object> views_;
    std::optional<boost::json::object> display_;
    bool workspaceLoaded_ = false;
    std::vector<boost::json::object> notifications_;
    QSet<QString> readKeys_;
    quint64 readMarks_ = 0; // batches marked read so far, so a snapshot sent before one keeps its keys
};

// The reporting month ("yyyy-MM") a closing time falls in, at the journal's
// fixed UTC−05:00; none when the time does not parse.
std::optional<QString> journalMonthOf(QStringView closedAt);
// The same month as year * 12 + month - 1, for comparing many trades cheaply.
std::optional<int> journalMonthIndex(QStringView closedAt);
// A reporting month text ("yyyy-MM") as year * 12 + month - 1; none when it is no month.
std::optional<int> reportingMonthIndex(const QString &month);

} // namespace ambrel

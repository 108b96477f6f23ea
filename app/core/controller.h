#pragma once

#include "core/api.h"
#include "core/controller_session.h"
#include "core/journal_data.h"
#include "core/journal_derived.h"
#include "core/json.h"
#include "core/mt5_profiles.h"
#include "core/notification_inbox.h"
#include "core/record.h"
#include "core/session_store.h"
#include "core/signed_in_requests.h"
#include "core/tasks.h"
#include "core/workspace_documents.h"

#include <boost/json/object.hpp>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <deque>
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

class SecureStorage;

// The runner of one terminal family on its keychain profile store and this computer's host.
RunnerParts terminalRunner(SecureStorage &storage, const QString &baseAddress, TerminalFamily family);

// The controller's fixed durations, shortened by tests.
struct ControllerTiming {
    std::chrono::milliseconds reconnectDelay{3000};
};

// The app-state object every screen holds. It owns four parts, each with its own changed() signal:
// the sign-in (session()), the journal data of the current reporting scope (journalData()), the
// workspace documents (documents()) and the notifications (inbox()). Its operations change the parts
// and then notify: each part that changed emits its signal, and the controller emits changed() only
// when the session itself changed (a sign-in, a sign-out, another user). A screen listens to the
// parts it shows, so a change of one part rebuilds only the screens that show it.
class JournalController : public QObject, public SignedInRequests {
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
    QCoro::Task<JsonDocument> performanceFor(QueryItems query) override;
    QCoro::Task<> stopReadersForExit();
    virtual void dispose();

    // ---- journal data and reporting scope
    QCoro::Task<> refresh();
    QCoro::Task<> selectEnvironment(QString environment);
    QCoro::Task<> selectScope(std::optional<QString> accountId,
                              std::optional<QString> reportingPeriod = std::nullopt,
                              std::optional<QString> reportingMonth = std::nullopt);
    QCoro::Task<> selectCurrency(std::optional<QString> currency);
    bool hasJournalSource() const;
    QCoro::Task<> restoreMt5();
    QCoro::Task<> restoreReader(Mt5Runner *runner, QString family);
    QCoro::Task<std::optional<QString>> saveReview(QString tradeId, boost::json::value entryReason,
                                                   boost::json::value lessons, QStringList tags);
    QCoro::Task<> saveProfile(QString displayName);

    // ---- workspace documents and notifications
    QCoro::Task<> loadWorkspace();
    QCoro::Task<JsonDocument> saveDocument(QString kind, QString key, boost::json::value document,
                                           std::optional<std::int64_t> revision = std::nullopt);
    QCoro::Task<> refreshNotifications();
    std::vector<boost::json::object> notificationItems() const
    {
        return inbox_.items(*mt5_.runner, *mt4_.runner);
    }
    QCoro::Task<> markNotificationsRead(QStringList keys);

    // ---- the parts: what a screen reads, and whose changed() it listens to
    const ControllerSession &session() const { return session_; }
    const JournalData &journalData() const { return data_; }
    const WorkspaceDocuments &documents() const { return documents_; }
    const NotificationInbox &inbox() const { return inbox_; }

    // What a screen hands to the typed request modules: requests in the held sign-in, nothing else.
    SignedInRequests &requests() { return *this; }

    // ---- state that screens read
    JournalApi &api() const { return *api_; }
    Mt5Runner &mt5Runner() const { return *mt5_.runner; }
    Mt5Runner &mt4Runner() const { return *mt4_.runner; }
    // From a sign-out's revoke until the session is forgotten: the sign-in is ending.
    bool signingOut() const { return signingOut_; }
    bool exiting() const { return exiting_; }
    bool disposed() const { return disposed_; }
    int generation() const { return generation_; }

    // The notification read request takes at most this many keys.
    static constexpr int kReadBatch = 100;

Q_SIGNALS:
    // A sign-in, a sign-out (also one that found nobody signed in) or another user: emitted after the
    // parts' own signals.
    void changed();

private:
    using Session = ControllerSession::Token;

    // The one way out for a signed-in request: the held session's token, a sign-out on 401 and the
    // texts of core/controller_texts.h. Pages reach it only through the typed request modules of
    // core/ (*_requests.h), which call it through sessionRequest (core/session_request.h).
    QCoro::Task<JsonDocument> request(HttpMethod method, QString path, std::optional<boost::json::value> body,
                                      std::optional<QueryItems> query, Delivery delivery) override;
    QCoro::Task<RecordDocument> recordsRequest(HttpMethod method, QString path) override;
    // The held session a request goes out in; throws the sign-in failure when there is none.
    Session sessionToSend() const;
    // The answer of `sending`, sent in `sent`: a failure goes through passOn, and an answer that comes
    // after the sign-in ended is dropped.
    template <class Answer> QCoro::Task<Answer> answerInSignIn(Session sent, QCoro::Task<Answer> sending);

    // Lets each part that changed emit its signal, then emits changed() when the session changed.
    void notify();
    // The same after a sign-out, which emits changed() even when it found nobody signed in.
    void notifySignedOut();
    void announce(bool signedOut);
    // Signs out on this computer; always completes, whatever the keychain answers.
    QCoro::Task<> forget();
    void armExpiry();
    QCoro::Task<> expire();
    QCoro::Task<> runRestore(Mt5Runner *runner, QString family, RunnerRestore *restore);
    QCoro::Task<> revoke(QString token);
    void resetJournalState();
    bool sameUser(const std::optional<QString> &id) const;
    // The three document lists of one load of the workspace, each as it ended.
    struct WorkspaceAnswers {
        Settled<JsonDocument> playbooks;
        Settled<JsonDocument> views;
        Settled<JsonDocument> preferences;
    };
    // Sends the three requests of a load at once; never throws.
    QCoro::Task<WorkspaceAnswers> fetchWorkspace();
    // Applies a load asked for while `id` was signed in, and notifies; a failed one only marks the
    // documents not loaded.
    void applyWorkspace(const std::optional<QString> &id, const WorkspaceAnswers &answers);
    // Holds a new journal answer (or none), forgetting what was derived from the old one.
    void setJournal(RecordDocument journal, QByteArray etag = {},
                    std::shared_ptr<JournalData::Prepared> prepared = {},
                    std::shared_ptr<const HeldPieces> pieces = {});
    // Stops every listener of the controller and its parts.
    void disconnectListeners();

    std::unique_ptr<JournalApi> api_;
    std::unique_ptr<SecureSessionStore> sessionStore_;
    RunnerParts mt5_;
    RunnerParts mt4_;
    ControllerTiming timing_;
    ControllerSession session_;
    JournalData data_;
    WorkspaceDocuments documents_;
    NotificationInbox inbox_;
    std::map<Mt5Runner *, QPointer<RunnerRestore>> restoring_;
    bool disposed_ = false;
    bool exiting_ = false;
    bool signingOut_ = false; // from the revoke's start until the session is forgotten
    int generation_ = 0;
    // The sign-in and user of the last changed(), so the next one comes only when either changed.
    Session notifiedSession_;
    std::optional<QString> notifiedUser_;
    // A screen's call in the sign-in `sent` failed: a refused sign-in ends here, and the failure goes on
    // to the caller.
    QCoro::Task<> passOn(ApiFailure failure, Session sent);
    // The one place a 401 becomes a sign-out: the sign-in `sent` is forgotten when the failure refused
    // it and it is still the held one, never a newer sign-in. True when it signed out.
    QCoro::Task<bool> signOutIfRefused(ApiFailure failure, Session sent);
    // Answers of performanceFor, the most recently asked for last.
    struct HeldPerformance {
        QueryItems query;
        JsonDocument document;
        QByteArray etag;
    };
    static constexpr std::size_t kMaxHeldPerformances = 12;
    std::deque<HeldPerformance> heldPerformances_;
};

} // namespace ambrel

/*
 * Carries a sign-in from its start to its end and sends the requests made in it. A saved, typed or
 * externally obtained session becomes the held one, then the user is set, the expiry timer starts
 * and the journal and terminal readers are loaded. The held session's pointer identifies the
 * sign-in: an answer counts only while the session it was sent in is still held. Logout, expiry
 * and a refused request all end in forget(). Coroutines that use members after a wait hold a
 * QPointer and check it on waking, because the controller can be destroyed meanwhile.
 */
#include "core/controller.h"

#include "core/controller_texts.h"

#include "core/logging.h"
#include "core/mt5_profiles.h"
#include "core/mt5_runner.h"
#include "core/runner_restore.h"
#include "core/tasks.h"
#include "core/windows_mt5_host.h"

#include <boost/json/array.hpp>

namespace ambrel {
namespace {

using namespace controller_texts;

const QString kSavedExpired = QStringLiteral(
    "Your saved sign-in has expired. Sign in again to resume your journal and saved MT5 connections.");
const QString kCouldNotOpen = QStringLiteral("Could not open your saved sign-in. Please try again.");
const QString kSignInFailed = QStringLiteral("Sign-in could not be completed. Please try again.");
const QString kStorageUnavailable = QStringLiteral("Secure sign-in storage is unavailable on this device.");
const QString kExpired =
    QStringLiteral("Your sign-in has expired. MT5 syncing is stopped on this computer. Sign in "
                   "again to resume saved connections.");
const QString kRevokeUnreachable =
    QStringLiteral("Signed out on this device. The server could not be reached to "
                   "revoke the session; it will expire automatically.");
const QString kRevokeOther =
    QStringLiteral("Signed out on this device. The server session will expire automatically.");

// The month is taken in UTC, and zero padding keeps the "yyyy-MM" shape: March 2025 gives
// "2025-03".
QString currentUtcMonth()
{
    const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(currentUtcTime()));
    return QStringLiteral("%1-%2")
        .arg(static_cast<int>(today.year()), 4, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(today.month()), 2, 10, QLatin1Char('0'));
}

// Checks the answer before anything is changed, so a malformed one throws JsonShapeError while no
// session has been stored or held.
SavedSession sessionFromAnswer(const boost::json::value &answer)
{
    const auto *object = answer.if_object();
    const auto *token = object ? object->if_contains("session_token") : nullptr;
    const auto *expires = object ? object->if_contains("expires_at") : nullptr;
    if (!token || !token->is_string() || !isSafeToken(toQString(token->get_string())))
        throw JsonShapeError("the session answer has no usable session_token");
    if (!expires || !expires->is_string()) throw JsonShapeError("the session answer has no expires_at");
    const std::optional<UtcTime> at = parseIsoDateTime(toQString(expires->get_string()));
    if (!at) throw JsonShapeError("the session answer's expires_at is not a date and time");
    // This field is optional: absent, or anything but the JSON value true, counts as not
    // remembered.
    const auto *remembered = object->if_contains("remembered");
    return SavedSession{toQString(token->get_string()), *at,
                        remembered && remembered->is_bool() && remembered->get_bool()};
}

} // namespace

// The special members are defined here because the header only forward-declares Mt5Host and
// Mt5Runner, and unique_ptr needs the complete types to delete them.
RunnerParts::RunnerParts() = default;
RunnerParts::RunnerParts(std::unique_ptr<Mt5ProfileStore> profiles_, std::unique_ptr<Mt5Host> host_,
                         std::unique_ptr<Mt5Runner> runner_)
    : profiles(std::move(profiles_)), host(std::move(host_)), runner(std::move(runner_))
{
}
RunnerParts::RunnerParts(RunnerParts &&) noexcept = default;
RunnerParts &RunnerParts::operator=(RunnerParts &&) noexcept = default;
RunnerParts::~RunnerParts() = default;

RunnerParts terminalRunner(SecureStorage &storage, const QString &baseAddress, TerminalFamily family)
{
    auto profiles = std::make_unique<SecureMt5Profiles>(storage, baseAddress, family);
    auto host = std::make_unique<WindowsMt5Host>(family);
    // The runner is given references to the host and the profile store. Moving the unique_ptrs
    // below leaves those objects at their addresses, so the references stay valid inside
    // RunnerParts.
    auto runner = std::make_unique<Mt5Runner>(*host, baseAddress, *profiles,
                                              family == TerminalFamily::Mt5 ? QStringLiteral("MT5")
                                                                            : QStringLiteral("MT4"));
    return RunnerParts(std::move(profiles), std::move(host), std::move(runner));
}

// Members are built in the order the class declares them, so api_ and session_ exist before inbox_
// receives references to them. Moving inbox_ ahead of either in the header would break that.
JournalController::JournalController(std::unique_ptr<JournalApi> api,
                                     std::unique_ptr<SecureSessionStore> sessionStore, RunnerParts mt5,
                                     RunnerParts mt4, ControllerTiming timing, QObject *parent)
    : QObject(parent), api_(std::move(api)), sessionStore_(std::move(sessionStore)), mt5_(std::move(mt5)),
      mt4_(std::move(mt4)), timing_(timing), data_(currentUtcMonth()),
      inbox_(*api_, session_, timing_.reconnectDelay)
{
    // A signal handler cannot wait for a coroutine, so the expiry runs detached.
    connect(&session_, &ControllerSession::expired, this, [this] { startDetached(expire()); });
    connect(&inbox_, &NotificationInbox::streamed, this, &JournalController::notify);
    for (Mt5Runner *runner : {mt5_.runner.get(), mt4_.runner.get()})
        connect(runner, &Mt5Runner::changed, this, &JournalController::notify);
}

JournalController::~JournalController()
{
    inbox_.dispose();
    // Requests still waiting end (as unreachable) now, while every member they touch exists,
    // and nobody listens any more.
    disposed_ = true;
    // Must come before the client goes, since the requests that end with it resume coroutines that
    // may notify.
    disconnectListeners();
    // QObject clears QPointers only in its own destructor, which runs later. The coroutines
    // resumed here therefore still find `self` set and go on to use the members.
    api_.reset();
}

void JournalController::notify()
{
    announce(false);
}

void JournalController::notifySignedOut()
{
    announce(true);
}

void JournalController::announce(bool signedOut)
{
    // The parts first, so a screen that follows the session sees every part already changed.
    session_.flush();
    data_.flush();
    documents_.flush();
    inbox_.flush();
    std::optional<QString> user = session_.userId();
    if (!signedOut && session_.current() == notifiedSession_ && user == notifiedUser_) return;
    // Recorded before the signal goes out, so a listener that causes another announcement does not
    // get changed() twice for the same change.
    notifiedSession_ = session_.current();
    notifiedUser_ = std::move(user);
    Q_EMIT changed();
}

// Cuts the changed() signals only; the expired and streamed connections made in the constructor
// are not touched here.
void JournalController::disconnectListeners()
{
    disconnect(this, &JournalController::changed, nullptr, nullptr);
    disconnect(&session_, &ControllerSession::changed, nullptr, nullptr);
    disconnect(&data_, &JournalData::changed, nullptr, nullptr);
    disconnect(&documents_, &WorkspaceDocuments::changed, nullptr, nullptr);
    disconnect(&inbox_, &NotificationInbox::changed, nullptr, nullptr);
}

// Being signed in is asked separately because two absent ids compare equal: without it, nobody
// signed in would match an `id` of none.
bool JournalController::sameUser(const std::optional<QString> &id) const
{
    return !disposed_ && session_.isSignedIn() && session_.userId() == id;
}

// ---- start-up

QCoro::Task<> JournalController::initialize()
{
    const QPointer<JournalController> self(this);
    session_.setInitializing(true);
    session_.setMessage(std::nullopt);
    notify();

    // Failures are noted in the handlers and dealt with after them, because C++ does not allow
    // co_await inside a catch block.
    std::optional<ApiFailure> apiFailure;
    bool otherFailure = false;
    Session sent;
    try {
        const std::optional<SavedSession> saved = co_await sessionStore_->read();
        if (!self) co_return;
        // A missing and an expired sign-in both clear the store, but only the expired one leaves a
        // message; a first start stays silent.
        if (!saved || saved->expired()) {
            co_await sessionStore_->clear();
            if (!self) co_return;
            if (saved) session_.setMessage(kSavedExpired);
        } else {
            // Held before the service has confirmed it, so that a 401 from the calls below can be
            // matched to this sign-in through `sent`.
            session_.setCurrent(std::make_shared<const SavedSession>(*saved));
            sent = session_.current();
            const QString token = session_.current()->token;
            const JsonDocument me = co_await api_->me(token);
            if (!self) co_return;
            session_.setUser(me->as_object());
            armExpiry();
            co_await refresh();
            if (!self) co_return;
            co_await restoreMt5();
            if (!self) co_return;
        }
    } catch (const ApiFailure &failure) {
        apiFailure = failure;
    } catch (...) {
        otherFailure = true;
    }

    // Only a 401 ends the saved sign-in. With a 503, for example, signOutIfRefused returns false,
    // the session stays held and the user just sees the failure's text.
    if (apiFailure) {
        co_await signOutIfRefused(*apiFailure, sent);
        if (!self) co_return;
        session_.setMessage(apiFailure->message);
    }
    if (otherFailure) session_.setMessage(kCouldNotOpen);
    session_.setInitializing(false);
    notify();
}

// ---- signing in and out

QCoro::Task<bool> JournalController::login(QString email, QString password, bool rememberDevice)
{
    const QPointer<JournalController> self(this);
    // A second attempt during a running one returns at once and leaves the first one's state and
    // message alone.
    if (session_.signingIn()) co_return false;
    session_.setSigningIn(true);
    session_.setMessage(std::nullopt);
    notify();

    bool result = false;
    try {
        const JsonDocument answer = co_await api_->login(email, password, rememberDevice);
        if (!self) co_return false;
        result = co_await acceptSession(*answer);
        if (!self) co_return false;
    } catch (const ApiFailure &failure) {
        session_.setMessage(failure.message);
    } catch (...) {
        session_.setMessage(kSignInFailed);
    }
    // Reached after success and after either failure, so the signing-in state cannot outlast the
    // attempt while the controller exists.
    session_.setSigningIn(false);
    notify();
    co_return result;
}

// Swallows a failed logout call, so callers can await it in the middle of their own error
// handling. The token is taken by value because it has to live as long as the request.
QCoro::Task<> JournalController::revoke(QString token)
{
    const QPointer<JournalController> self(this);
    try {
        co_await api_->logout(token);
        if (!self) co_return;
    } catch (...) {
        // Best effort: the session expires on the service by itself.
        qCDebug(logApi) << "POST /auth/logout of an unused session failed:"
                        << failureSummary(std::current_exception());
    }
}

// Stores the session first and holds it only once the write succeeded. If the write fails, the
// session is revoked on the service and the caller gets the storage failure, with the previously
// held state unchanged.
QCoro::Task<bool> JournalController::acceptSession(boost::json::value answer)
{
    const QPointer<JournalController> self(this);
    auto fresh = std::make_shared<const SavedSession>(sessionFromAnswer(answer));
    bool stored = true;
    try {
        co_await sessionStore_->write(*fresh);
        if (!self) co_return false;
    } catch (...) {
        stored = false;
    }
    // The revoke needs a co_await, so it waits until the catch block above has been left.
    if (!stored) {
        co_await revoke(fresh->token);
        if (!self) co_return false;
        throw ApiFailure(kStorageUnavailable);
    }

    session_.setCurrent(fresh);
    const auto *user = answer.as_object().if_contains("user");
    if (!user || !user->is_object()) throw JsonShapeError("the session answer has no user");
    session_.setUser(user->get_object());
    armExpiry();
    co_await refresh();
    if (!self) co_return false;
    co_await restoreMt5();
    if (!self) co_return false;
    // Asked again rather than assumed, since the sign-in may have ended during the two waits
    // above.
    co_return session_.isSignedIn();
}

QCoro::Task<bool> JournalController::acceptExternalSession(boost::json::value answer)
{
    const QPointer<JournalController> self(this);
    // The offered session is not going to be used, so it is revoked instead of being left open on
    // the service. An answer without a text token has nothing to revoke and is just declined.
    if (session_.signingIn() || session_.isSignedIn()) {
        const auto *object = answer.if_object();
        const auto *token = object ? object->if_contains("session_token") : nullptr;
        if (token && token->is_string()) {
            co_await revoke(toQString(token->get_string()));
            if (!self) co_return false;
        }
        co_return false;
    }
    session_.setSigningIn(true);
    notify();
    std::exception_ptr failure;
    bool result = false;
    try {
        result = co_await acceptSession(std::move(answer));
        if (!self) co_return false;
    } catch (...) {
        // Kept until the signing-in state is cleared and announced, then thrown on to the caller.
        // Unlike login(), this leaves the failure's text to whoever called.
        failure = std::current_exception();
    }
    session_.setSigningIn(false);
    notify();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::optional<QString>> JournalController::logout()
{
    const QPointer<JournalController> self(this);
    std::optional<QString> outcome;
    if (session_.hasSession()) {
        // The revoke is sent first, on a connection of its own; the screens' requests still waiting
        // are dropped, so none holds the service up and none shows a failure of its own meanwhile.
        auto revoking = api_->logout(session_.current()->token);
        // From here sessionToSend refuses new requests and answerInSignIn discards late answers,
        // although the session is still held until forget().
        signingOut_ = true;
        ++generation_;
        inbox_.stopListening();
        api_->dropWaiting();
        try {
            co_await std::move(revoking);
            if (!self) co_return std::nullopt;
        } catch (const ApiFailure &failure) {
            // A 401 or 403 means the service no longer accepts the token, so there is nothing to
            // report. A status of 500 yields the "could not be reached" text instead.
            if (failure.status != 401 && failure.status != 403) outcome = kRevokeUnreachable;
        } catch (...) {
            outcome = kRevokeOther;
        }
    }
    // Runs even when no session is held, so a logout always leaves the local state and the saved
    // sign-in cleared in the same way.
    co_await forget();
    if (!self) co_return std::nullopt;
    signingOut_ = false;
    session_.setMessage(outcome);
    notifySignedOut();
    co_return outcome;
}

// The shared end of every sign-in. The session is dropped before the first wait, so an answer that
// arrives while the runners stop no longer matches the held session and is discarded by
// answerInSignIn.
QCoro::Task<> JournalController::forget()
{
    const QPointer<JournalController> self(this);
    ++generation_;
    inbox_.stopListening();
    restoring_.clear();
    session_.clear();

    // Both stops are started before either is awaited, so the two families stop side by side
    // rather than one after the other.
    auto mt5Stopped = mt5_.runner->stopAll(false);
    auto mt4Stopped = mt4_.runner->stopAll(false);
    co_await std::move(mt5Stopped);
    if (!self) co_return;
    co_await std::move(mt4Stopped);
    if (!self) co_return;

    // Comes after both runners have stopped, so the journal state is emptied once their work is
    // over.
    resetJournalState();
    // Signing out on this computer always completes: a saved sign-in the keychain would not delete
    // is revoked on the service or ends by itself, and the next start finds it refused.
    try {
        co_await sessionStore_->clear();
    } catch (const std::exception &failure) {
        qWarning("The saved sign-in could not be deleted from the keychain: %s", failure.what());
    } catch (...) {
        qWarning("The saved sign-in could not be deleted from the keychain.");
    }
}

void JournalController::resetJournalState()
{
    if (data_.reset()) data_.derivedValues().clear();
    // The entries are keyed by query alone, without a user. Left in place, they would be matched
    // when the next user asks for the same figures.
    heldPerformances_.clear();
    inbox_.clear();
    documents_.reset();
}

// ---- session expiry

void JournalController::armExpiry()
{
    inbox_.listen();
    session_.startExpiryTimer();
}

// No request is sent to the service here, unlike logout(). notify() is enough to emit changed(),
// because the held session now differs from the last one announced.
QCoro::Task<> JournalController::expire()
{
    const QPointer<JournalController> self(this);
    co_await forget();
    if (!self) co_return;
    session_.setMessage(kExpired);
    notify();
}

// ---- the authenticated request

JournalController::Session JournalController::sessionToSend() const
{
    // Both refusals carry status 401, as the service's own would, and both are thrown before
    // anything is sent.
    const Session sent = session_.current();
    if (!sent) throw ApiFailure(kPleaseSignIn, 401);
    if (signingOut_) throw ApiFailure(kSessionEnded, 401);
    return sent;
}

// Waits for a request that is already under way and decides whether its outcome still counts. The
// check for an ended sign-in comes before the failure is looked at, so a 500 that arrives after a
// sign-out is reported as the ended session. Exceptions other than ApiFailure pass straight
// through.
template <class Answer>
QCoro::Task<Answer> JournalController::answerInSignIn(Session sent, QCoro::Task<Answer> sending)
{
    const QPointer<JournalController> self(this);
    std::optional<ApiFailure> failure;
    Answer answer;
    try {
        answer = co_await std::move(sending);
    } catch (const ApiFailure &caught) {
        failure = caught;
    }
    // A controller gone meanwhile ended its sign-in with it.
    if (!self || signingOut_ || session_.current() != sent) throw ApiFailure(kSessionEnded, 401);
    if (!failure) co_return answer;
    co_await passOn(*failure, sent);
    throw *failure;
}

QCoro::Task<JsonDocument> JournalController::request(HttpMethod method, QString path,
                                                     std::optional<boost::json::value> body,
                                                     std::optional<QueryItems> query, Delivery delivery)
{
    // Taken once and used for both the token and the later comparison, so the two cannot refer to
    // different sign-ins.
    const Session sent = sessionToSend();
    co_return co_await answerInSignIn(
        sent, api_->request(method, path, sent->token, std::move(body), std::move(query), delivery));
}

QCoro::Task<RecordDocument> JournalController::recordsRequest(HttpMethod method, QString path)
{
    const Session sent = sessionToSend();
    co_return co_await answerInSignIn(sent, api_->recordsRequest(method, path, sent->token));
}

// Keeps recent answers with their ETags and asks the service only whether they changed. The
// document returned is the held one when it did not, otherwise the new one.
QCoro::Task<JsonDocument> JournalController::performanceFor(QueryItems query)
{
    const Session sent = sessionToSend();
    const auto found = std::ranges::find(heldPerformances_, query, &HeldPerformance::query);
    // A copy, not an iterator: other calls can change the deque while this one waits. Without a
    // held entry the request goes out with an empty ETag.
    const HeldPerformance held =
        found != heldPerformances_.end() ? *found : HeldPerformance{query, nullptr, {}};
    // Past this, the controller is still here and the answer is of the sign-in that asked.
    const PerformanceAnswer answer = co_await answerInSignIn(
        sent, api_->performanceIfChanged(sent->token, query, held.document ? held.etag : QByteArray()));
    HeldPerformance kept{std::move(query), answer.unchanged ? held.document : answer.document,
                         answer.unchanged ? held.etag : answer.etag};
    // Removing the old entry and appending the new one moves this query to the recent end. It is
    // searched for again because another call for the same query may have added an entry during
    // the wait.
    std::erase_if(heldPerformances_,
                  [&kept](const HeldPerformance &other) { return other.query == kept.query; });
    // An answer without an ETag cannot be asked about again.
    if (!kept.etag.isEmpty()) heldPerformances_.push_back(kept);
    // One call adds at most one entry, so one removal is enough: the 13th entry pushes out the
    // front one, which was asked for longest ago.
    if (heldPerformances_.size() > kMaxHeldPerformances) heldPerformances_.pop_front();
    co_return kept.document;
}

// Always ends by throwing the failure it was given, whether or not that failure signed the user
// out.
QCoro::Task<> JournalController::passOn(ApiFailure failure, Session sent)
{
    const QPointer<JournalController> self(this);
    const bool signedOut = co_await signOutIfRefused(failure, std::move(sent));
    // The controller is gone, so its members must not be touched, but the caller still gets the
    // failure.
    if (!self) throw failure;
    if (signedOut) {
        session_.setMessage(kSignInEnded);
        notify();
    }
    throw failure;
}

QCoro::Task<bool> JournalController::signOutIfRefused(ApiFailure failure, Session sent)
{
    const QPointer<JournalController> self(this);
    // If a request sent in sign-in A is refused after B has signed in, the pointers differ and B
    // stays signed in. A 403 or 500 never signs out here.
    if (failure.status != 401 || session_.current() != sent) co_return false;
    co_await forget();
    // False when the controller was destroyed during forget(), which keeps callers from setting a
    // message on it.
    co_return static_cast<bool>(self);
}

// ---- exit and disposal

QCoro::Task<> JournalController::stopReadersForExit()
{
    // Unlike forget(), this leaves the session, the journal state and the saved sign-in in place,
    // so the next start can resume them.
    const QPointer<JournalController> self(this);
    exiting_ = true;
    ++generation_;
    auto mt5Stopped = mt5_.runner->stopAll(true);
    auto mt4Stopped = mt4_.runner->stopAll(true);
    co_await std::move(mt5Stopped);
    if (!self) co_return;
    co_await std::move(mt4Stopped);
    if (!self) co_return;
}

void JournalController::dispose()
{
    // At once, while the client its answer belongs to still exists.
    inbox_.dispose();
    disposed_ = true;
    session_.stopExpiryTimer();
    api_->close();
    for (Mt5Runner *runner : {mt5_.runner.get(), mt4_.runner.get()}) {
        // Disconnected before the runner is disposed, so a change it signals while shutting down
        // no longer reaches notify().
        disconnect(runner, nullptr, this, nullptr);
        runner->dispose();
    }
    disconnectListeners();
}

} // namespace ambrel

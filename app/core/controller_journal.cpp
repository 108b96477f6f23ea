// The journal data and reporting scope of the app-state controller.
#include "core/controller.h"

#include "core/controller_texts.h"

#include "core/account_requests.h"
#include "core/bridge_requests.h"
#include "core/heap_release.h"
#include "core/logging.h"
#include "core/mt5_runner.h"
#include "core/review_requests.h"
#include "core/runner_restore.h"
#include "core/tasks.h"

#include <QCoroSignal>
#include <QThreadPool>

namespace ambrel {
namespace {

using namespace controller_texts;

const QString kJournalNotLoaded = QStringLiteral("Your journal could not be loaded. Please try again.");
const QString kTooManyTags = QStringLiteral("Use at most 10 strategy tags.");
const QString kTagTooLong = QStringLiteral("Keep each strategy tag within 40 characters.");
const QString kReviewFailed = QStringLiteral("The review could not be saved. Please try again.");

constexpr int kMaxTags = 10;
constexpr qsizetype kMaxTagUnits = 40;

} // namespace

// ---- refresh

QCoro::Task<> JournalController::refresh()
{
    const QPointer<JournalController> self(this);
    if (!session_.hasSession() || disposed_ || exiting_ || signingOut_) co_return;
    const int ticket = ++generation_;
    // With "refresh applied" below, a mark for measuring refresh times from the log.
    qCDebug(logController) << "refresh started";
    data_.setRefreshing(true);
    session_.setMessage(std::nullopt);
    notify();

    const Session sent = session_.current();
    const QString token = sent->token;
    std::optional<ApiFailure> apiFailure;
    bool otherFailure = false;
    try {
        // The held answer is of this environment (a change of environment lets it go), so its
        // ETag asks the service whether it is still current.
        RecordDocument held = data_.journal();
        const QByteArray heldEtag = held ? data_.journalEtag() : QByteArray();
        // So does the held performance answer's, when it is of the same query.
        const JsonDocument heldPerformance = data_.performance();
        const QueryItems query = data_.performanceQuery();
        const QByteArray heldPerformanceEtag = data_.performanceEtag(query);
        const QString environment = data_.environment();
        // Started here, in this order; settleAll only waits for them.
        auto performanceTask = api_->performanceIfChanged(token, query, heldPerformanceEtag);
        auto journalTask = api_->tradesIfChanged(token, environment, heldEtag, data_.journalPieces());
        auto accountsTask = api_->accountsIfChanged(token, data_.accountsEtag());
        auto connectionsTask = api_->connectionsIfChanged(token, data_.connectionsEtag());
        // The portfolio is only checked here: its failure fails the refresh, its data is not kept.
        // Its ETag is, so an unchanged wallet answers 304 instead of every holding again.
        std::optional<QCoro::Task<PerformanceAnswer>> portfolioTask;
        if (environment == QLatin1String("live"))
            portfolioTask.emplace(api_->portfolioIfChanged(token, data_.portfolioEtag()));
        // The documents are asked for in the same round, and applied only after the journal data
        // of a refresh that succeeded; their failure leaves the refresh alone.
        const std::optional<QString> user = session_.userId();
        std::optional<QCoro::Task<WorkspaceAnswers>> workspaceTask;
        if (user) workspaceTask.emplace(fetchWorkspace());
        const auto [performance, journal, accounts, connections, portfolio, workspace] = co_await settleAll(
            std::move(performanceTask), std::move(journalTask), std::move(accountsTask),
            std::move(connectionsTask), std::move(portfolioTask), std::move(workspaceTask));
        if (!self) co_return;

        // An unchanged answer counts as the held one arriving again.
        const RecordDocument trades = journal.value.unchanged ? held : journal.value.document;
        // A replaced answer is let go once the controller lets it go (on a worker): a copy held
        // here would free 100,000 trades on the UI thread when this ends.
        held = nullptr;
        // The portfolio has no failure when it was not asked for.
        if (const std::exception_ptr failure =
                firstFailure(performance, journal, accounts, connections, portfolio))
            std::rethrow_exception(failure);

        // A new journal answer is read for the screens on a worker first: 100,000 trades take the
        // UI thread tens of milliseconds.
        std::shared_ptr<JournalData::Prepared> prepared;
        if (generation_ == ticket && !journal.value.unchanged && trades) {
            const auto prepare = data_.preparer(
                trades, performance.value.unchanged ? heldPerformance : performance.value.document);
            prepared = co_await onWorker(prepare);
            if (!self) co_return;
        }
        if (generation_ == ticket) {
            if (performance.value.unchanged)
                data_.holdPerformance(heldPerformance, query, heldPerformanceEtag);
            else
                data_.holdPerformance(performance.value.document, query, performance.value.etag);
            setJournal(trades, journal.value.unchanged ? heldEtag : journal.value.etag, std::move(prepared),
                       journal.value.pieces);
            data_.holdLists(accounts.value, connections.value);
            if (environment == QLatin1String("live") && !portfolio.value.unchanged)
                data_.holdPortfolioEtag(portfolio.value.etag);
            if (user) applyWorkspace(user, workspace.value);
            startDetached(refreshNotifications());
            if (mt5_.runner->stopped() || mt4_.runner->stopped()) {
                co_await restoreMt5();
                if (!self) co_return;
            }
        } else {
            qCDebug(logController) << "a refresh answer arrived after a newer refresh started; dropped";
        }
    } catch (const ApiFailure &failure) {
        apiFailure = failure;
    } catch (...) {
        otherFailure = true;
    }

    if (generation_ != ticket && (apiFailure || otherFailure))
        qCDebug(logController) << "a refresh that failed after a newer one started was dropped:"
                               << (apiFailure ? apiFailure->status.value_or(0) : 0);
    // Taken before a sign-out, which starts a generation of its own.
    const bool latest = generation_ == ticket;
    bool signedOut = false;
    if (latest && apiFailure) {
        signedOut = co_await signOutIfRefused(*apiFailure, sent);
        if (!self) co_return;
    }
    if (latest) {
        if (signedOut) {
            session_.setMessage(kSignInEnded);
        } else if (apiFailure) {
            session_.setMessage(apiFailure->message);
        } else if (otherFailure) {
            session_.setMessage(kJournalNotLoaded);
        }
    }
    if (generation_ == ticket) {
        data_.setRefreshing(false);
        notify();
        // A mark for measuring start-up and refresh times from the log.
        qCDebug(logController) << "refresh applied:" << (data_.journal() ? data_.allTrades().size() : 0)
                               << "trades";
        // The buffers of the transfer and the decode are free now; giving them back walks the
        // whole heap, which a worker does.
        QThreadPool::globalInstance()->start(releaseFreeHeap);
    } else if (!session_.isSignedIn()) {
        notify();
    }
}

// ---- scope

QCoro::Task<> JournalController::selectEnvironment(QString environment)
{
    const QPointer<JournalController> self(this);
    if (!data_.selectEnvironment(environment)) co_return;
    setJournal(nullptr);
    co_await refresh();
    if (!self) co_return;
}

QCoro::Task<> JournalController::selectScope(std::optional<QString> accountId,
                                             std::optional<QString> reportingPeriod,
                                             std::optional<QString> reportingMonth)
{
    const QPointer<JournalController> self(this);
    data_.selectScope(std::move(accountId), std::move(reportingPeriod), std::move(reportingMonth));
    co_await refresh();
    if (!self) co_return;
}

QCoro::Task<> JournalController::selectCurrency(std::optional<QString> currency)
{
    const QPointer<JournalController> self(this);
    data_.selectCurrency(std::move(currency));
    co_await refresh();
    if (!self) co_return;
}

// ---- the held journal

void JournalController::setJournal(RecordDocument journal, QByteArray etag,
                                   std::shared_ptr<JournalData::Prepared> prepared,
                                   std::shared_ptr<const HeldPieces> pieces)
{
    DerivedValues derived = prepared ? std::move(prepared->derived) : DerivedValues();
    if (!data_.holdJournal(std::move(journal), std::move(etag), std::move(prepared), std::move(pieces)))
        return;
    // What was derived from the replaced answer goes on a worker, as the answer itself does.
    freeOnWorker(this, data_.derivedValues().takeAll());
    for (DerivedValue &made : derived)
        data_.derivedValues().offer(made.key, std::move(made.value), made.bytes);
}

bool JournalController::hasJournalSource() const
{
    if (data_.hasActiveConnection()) return true;
    if (mt5_.runner->hasJournalConnection() || mt4_.runner->hasJournalConnection()) return true;
    if (data_.hasScopedTrades()) return true;
    if (data_.hasPositions()) return true;
    return data_.hasTerminalAccount();
}

// ---- terminal runners

QCoro::Task<> JournalController::restoreMt5()
{
    const QPointer<JournalController> self(this);
    auto mt5 = restoreReader(mt5_.runner.get(), QStringLiteral("mt5"));
    auto mt4 = restoreReader(mt4_.runner.get(), QStringLiteral("mt4"));
    co_await std::move(mt5);
    if (!self) co_return;
    co_await std::move(mt4);
    if (!self) co_return;
}

QCoro::Task<> JournalController::restoreReader(Mt5Runner *runner, QString family)
{
    const QPointer<JournalController> self(this);
    if (exiting_ || !session_.isSignedIn() || !runner->stopped()) co_return;
    const auto running = restoring_.find(runner);
    if (running != restoring_.end() && running->second) {
        QPointer<RunnerRestore> other = running->second;
        if (!other->done()) {
            co_await qCoro(other.data(), &RunnerRestore::finished);
            if (!self) co_return;
        }
        co_return;
    }
    auto *restore = new RunnerRestore(this);
    restoring_[runner] = restore;
    co_await runRestore(runner, family, restore);
    if (!self) co_return;
    const auto entry = restoring_.find(runner);
    if (entry != restoring_.end() && entry->second == restore) restoring_.erase(entry);
    restore->finish();
    restore->deleteLater();
}

QCoro::Task<> JournalController::runRestore(Mt5Runner *runner, QString family, RunnerRestore *)
{
    const QPointer<JournalController> self(this);
    const Session started = session_.current();
    const QString user = session_.userId().value_or(QString());
    const std::function<bool()> isCurrent = [self, started] {
        return self && !self->disposed_ && !self->exiting_ && self->session_.current() == started &&
               self->session_.isSignedIn();
    };
    try {
        const TerminalFamily terminal =
            family == terminalFamilyName(TerminalFamily::Mt4) ? TerminalFamily::Mt4 : TerminalFamily::Mt5;
        const JsonDocument rows = co_await terminalBridges(*this, terminal);
        if (!self) co_return;
        if (isCurrent()) {
            co_await runner->restore(user, rows, isCurrent);
            if (!self) co_return;
        }
    } catch (...) {
        // The runner stays stopped; the next refresh tries again.
        qCDebug(logController) << "restoring the" << family
                               << "bridges failed:" << failureSummary(std::current_exception());
    }
}

// ---- saves

QCoro::Task<std::optional<QString>> JournalController::saveReview(QString tradeId,
                                                                  boost::json::value entryReason,
                                                                  boost::json::value lessons,
                                                                  QStringList tags)
{
    const QPointer<JournalController> self(this);
    if (!session_.hasSession()) co_return kPleaseSignIn;
    if (tags.size() > kMaxTags) co_return kTooManyTags;
    for (const QString &tag : tags) {
        if (tag.size() > kMaxTagUnits) co_return kTagTooLong;
    }

    const Session sent = session_.current();
    std::optional<ApiFailure> failure;
    bool otherFailure = false;
    try {
        co_await putTradeReview(*this, std::move(tradeId), std::move(entryReason), std::move(lessons),
                                std::move(tags));
        if (!self) co_return std::nullopt;
    } catch (const ApiFailure &caught) {
        failure = caught;
    } catch (...) {
        otherFailure = true;
    }

    if (failure) {
        // request() has signed out the sign-in that sent the review on a 401 (never a newer one); the
        // sign-in screen then says why.
        if (failure->status == 401 && !session_.hasSession()) {
            session_.setMessage(failure->message);
            notify();
        }
        co_return failure->message;
    }
    if (otherFailure) co_return kReviewFailed;
    if (session_.current() != sent) co_return kSessionEnded;
    co_await refresh();
    if (!self) co_return std::nullopt;
    // A copy: GCC 12 moves a member named in co_return, which would empty the held message.
    const std::optional<QString> message = session_.message();
    co_return message;
}

QCoro::Task<> JournalController::saveProfile(QString displayName)
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = session_.userId();
    const JsonDocument answer = co_await saveDisplayName(*this, displayName.trimmed());
    if (!self) co_return;
    if (!sameUser(id)) co_return;
    if (!answer->is_object()) throw JsonShapeError("the profile answer is not an object");
    session_.setUser(answer->as_object());
    notify();
}

} // namespace ambrel

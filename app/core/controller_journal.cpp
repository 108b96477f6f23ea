// The journal data and reporting scope of the app-state controller.
#include "core/controller.h"

#include "core/controller_texts.h"

#include "core/heap_release.h"
#include "core/iso_time.h"
#include "core/logging.h"
#include "core/mt5_runner.h"
#include "core/runner_restore.h"
#include "core/tasks.h"

#include <boost/json/array.hpp>

#include <QCoroSignal>
#include <QThreadPool>

#include <limits>

namespace ambrel {
namespace {

using namespace controller_texts;

const QString kJournalNotLoaded = QStringLiteral("Your journal could not be loaded. Please try again.");
const QString kTooManyTags = QStringLiteral("Use at most 10 strategy tags.");
const QString kTagTooLong = QStringLiteral("Keep each strategy tag within 40 characters.");
const QString kReviewFailed = QStringLiteral("The review could not be saved. Please try again.");
constexpr HttpMethod kGet = HttpMethod::Get;

constexpr int kMaxTags = 10;
constexpr qsizetype kMaxTagUnits = 40;
// Journal days run at a fixed UTC−05:00, the same all year.
constexpr std::chrono::seconds kJournalOffset{5 * 3600};

// The objects of a list held in `owner` (at `key` of its object, or the whole answer).
RecordList objectsIn(const JsonDocument &owner, const char *key = nullptr)
{
    RecordList list{owner, {}};
    if (!owner) return list;
    const boost::json::value *items = owner.get();
    if (key) {
        const auto *object = owner->if_object();
        items = object ? object->if_contains(key) : nullptr;
    }
    if (!items || !items->is_array()) return list;
    for (const auto &item : items->get_array()) {
        if (item.is_object()) list.items.push_back(&item.get_object());
    }
    return list;
}

template <class Object> bool textEquals(const Object &record, const char *key, const QString &text)
{
    const auto *value = record.if_contains(key);
    return value && value->is_string() && toQString(value->get_string()) == text;
}

template <typename List, typename Keep> List filtered(List list, Keep keep)
{
    std::erase_if(list.items, [&keep](const auto *record) { return !keep(*record); });
    return list;
}

// The objects of a list held in the journal answer's object at `key`.
TradeList tradesIn(const RecordDocument &journal, const char *key)
{
    TradeList list{journal, {}};
    const RecordObject *object = journal ? journal->if_object() : nullptr;
    const RecordValue *items = object ? object->if_contains(key) : nullptr;
    if (!items || !items->is_array()) return list;
    list.items.reserve(items->get_array().size());
    for (const RecordValue &item : items->get_array()) {
        if (item.is_object()) list.items.push_back(&item.get_object());
    }
    return list;
}

} // namespace

namespace {

std::optional<std::chrono::year_month_day> journalDayOf(QStringView closedAt)
{
    const std::optional<UtcTime> at = parseIsoDateTime(closedAt);
    if (!at) return std::nullopt;
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*at - kJournalOffset));
}

// Matches no trade: the month filter of a reporting month that is no month.
constexpr int kNoMonth = std::numeric_limits<int>::min();

} // namespace

std::optional<QString> journalMonthOf(QStringView closedAt)
{
    const std::optional<std::chrono::year_month_day> day = journalDayOf(closedAt);
    if (!day) return std::nullopt;
    return QStringLiteral("%1-%2")
        .arg(static_cast<int>(day->year()), 4, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(day->month()), 2, 10, QLatin1Char('0'));
}

std::optional<int> journalMonthIndex(QStringView closedAt)
{
    const std::optional<std::chrono::year_month_day> day = journalDayOf(closedAt);
    if (!day) return std::nullopt;
    return static_cast<int>(day->year()) * 12 + static_cast<int>(static_cast<unsigned>(day->month())) - 1;
}

std::optional<int> reportingMonthIndex(const QString &month)
{
    // Exactly the "yyyy-MM" texts journalMonthOf gives.
    if (month.size() != 7 || month[4] != QLatin1Char('-')) return std::nullopt;
    for (int i : {0, 1, 2, 3, 5, 6}) {
        if (month[i] < QLatin1Char('0') || month[i] > QLatin1Char('9')) return std::nullopt;
    }
    const int year = QStringView(month).left(4).toInt();
    const int number = QStringView(month).mid(5).toInt();
    if (number < 1 || number > 12) return std::nullopt;
    return year * 12 + number - 1;
}

// ---- refresh

QCoro::Task<> JournalController::refresh()
{
    const QPointer<JournalController> self(this);
    if (!session_ || disposed_ || exiting_) co_return;
    const int ticket = ++generation_;
    refreshing_ = true;
    message_.reset();
    notify();

    const QString token = session_->token;
    std::optional<ApiFailure> apiFailure;
    bool otherFailure = false;
    try {
        // The held answer is of this environment (a change of environment lets it go), so its
        // ETag asks the service whether it is still current.
        const RecordDocument held = journal_;
        const QByteArray heldEtag = held ? journalEtag_ : QByteArray();
        // So does the held performance answer's, when it is of the same query.
        const JsonDocument heldPerformance = performance_;
        const QueryItems query =
            performanceQuery(environment_, accountId_, currency_, reportingMonth_, reportingPeriod_);
        const QByteArray heldPerformanceEtag =
            heldPerformance && query == performanceQuery_ ? performanceEtag_ : QByteArray();
        // Started here, in this order; settleAll only waits for them.
        auto performanceTask = api_->performanceIfChanged(token, query, heldPerformanceEtag);
        auto journalTask = api_->tradesIfChanged(token, environment_, heldEtag);
        auto accountsTask = api_->accounts(token);
        auto connectionsTask = api_->connections(token);
        // The portfolio is only checked here: its failure fails the refresh, its data is not kept.
        std::optional<QCoro::Task<JsonDocument>> portfolioTask;
        if (environment_ == QLatin1String("live")) portfolioTask.emplace(api_->portfolio(token));
        const auto [performance, journal, accounts, connections, portfolio] =
            co_await settleAll(std::move(performanceTask), std::move(journalTask), std::move(accountsTask),
                               std::move(connectionsTask), std::move(portfolioTask));
        if (!self) co_return;

        // An unchanged answer counts as the held one arriving again.
        const RecordDocument trades = journal.value.unchanged ? held : journal.value.document;
        // The portfolio has no failure when it was not asked for.
        if (const std::exception_ptr failure =
                firstFailure(performance, journal, accounts, connections, portfolio))
            std::rethrow_exception(failure);

        if (generation_ == ticket) {
            if (performance.value.unchanged) {
                performance_ = heldPerformance;
                performanceEtag_ = heldPerformanceEtag;
            } else {
                performance_ = performance.value.document;
                performanceEtag_ = performance.value.etag;
            }
            performanceQuery_ = query;
            setJournal(trades, journal.value.unchanged ? heldEtag : journal.value.etag);
            accounts_ = accounts.value;
            connections_ = connections.value;
            co_await loadWorkspace();
            if (!self) co_return;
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
    if (generation_ == ticket) {
        if (apiFailure && apiFailure->status == 401) {
            co_await forget();
            if (!self) co_return;
            message_ = kSignInEnded;
        } else if (apiFailure) {
            message_ = apiFailure->message;
        } else if (otherFailure) {
            message_ = kJournalNotLoaded;
        }
    }
    if (generation_ == ticket) {
        refreshing_ = false;
        notify();
        // A mark for measuring start-up and refresh times from the log.
        qCDebug(logController) << "refresh applied:" << (journal_ ? tradeIndex().all.size() : 0) << "trades";
        // The buffers of the transfer and the decode are free now; giving them back walks the
        // whole heap, which a worker does.
        QThreadPool::globalInstance()->start(releaseFreeHeap);
    } else if (!isSignedIn()) {
        notify();
    }
}

// ---- scope

QCoro::Task<> JournalController::selectEnvironment(QString environment)
{
    const QPointer<JournalController> self(this);
    if (environment == environment_) co_return;
    environment_ = environment;
    currency_.reset();
    accountId_.reset();
    setJournal(nullptr);
    performance_.reset();
    co_await refresh();
    if (!self) co_return;
}

QCoro::Task<> JournalController::selectScope(std::optional<QString> accountId,
                                             std::optional<QString> reportingPeriod,
                                             std::optional<QString> reportingMonth)
{
    const QPointer<JournalController> self(this);
    accountId_ = accountId && !accountId->isEmpty() ? accountId : std::nullopt;
    if (reportingPeriod) reportingPeriod_ = *reportingPeriod;
    if (reportingMonth) reportingMonth_ = *reportingMonth;
    currency_.reset();
    performance_.reset();
    co_await refresh();
    if (!self) co_return;
}

QCoro::Task<> JournalController::selectCurrency(std::optional<QString> currency)
{
    const QPointer<JournalController> self(this);
    currency_ = currency;
    performance_.reset();
    co_await refresh();
    if (!self) co_return;
}

// ---- getters

RecordList JournalController::accounts() const
{
    return objectsIn(accounts_);
}

RecordList JournalController::connections() const
{
    return objectsIn(connections_);
}

void JournalController::setJournal(RecordDocument journal, QByteArray etag)
{
    journalEtag_ = journal ? std::move(etag) : QByteArray();
    if (journal == journal_) return;
    tradeIndex_.reset();
    journalTrades_.reset();
    trades_.reset();
    derived_.clear();
    // The old answer (100,000 trades may take a tenth of a second to free) is freed on a worker,
    // after the screens have shown the new one: nothing else refers to it any more.
    if (journal_ && journal_.use_count() == 1)
        QTimer::singleShot(0, this, [old = std::move(journal_)]() mutable {
            QThreadPool::globalInstance()->start([old = std::move(old)]() mutable {
                old.reset();
                releaseFreeHeap();
            });
        });
    journal_ = std::move(journal);
}

const JournalController::TradeIndex &JournalController::tradeIndex() const
{
    if (tradeIndex_) return *tradeIndex_;
    TradeIndex index{tradesIn(journal_, "trades"), {}, !tradesIn(journal_, "open_positions").empty()};
    index.months.reserve(index.all.size());
    for (const RecordObject *trade : index.all) {
        const auto *closed = trade->if_contains("closed_at");
        const std::optional<int> month =
            closed && closed->is_string() ? journalMonthIndex(toQString(closed->get_string())) : std::nullopt;
        index.months.push_back(month.value_or(-1));
    }
    return tradeIndex_.emplace(std::move(index));
}

JournalController::ScopeKey JournalController::scopeKey(bool withCurrency) const
{
    ScopeKey key{journal_.get(), accountId_, std::nullopt, std::nullopt};
    if (reportingPeriod_ == QLatin1String("month"))
        key.month = reportingMonthIndex(reportingMonth_).value_or(kNoMonth);
    if (withCurrency) key.currency = scopeCurrency();
    return key;
}

const TradeList &JournalController::scopedJournalTrades() const
{
    ScopeKey key = scopeKey(false);
    if (journalTrades_ && journalTrades_->key == key) return journalTrades_->list;
    const TradeIndex &index = tradeIndex();
    TradeList list{journal_, {}};
    for (std::size_t i = 0; i < index.all.size(); ++i) {
        const RecordObject &trade = index.all[i];
        // An account id is text here: a number 12 in a trade is a different value from "12".
        if (accountId_ && !textEquals(trade, "account_id", *accountId_)) continue;
        if (key.month && index.months[i] != *key.month) continue;
        list.items.push_back(&trade);
    }
    return journalTrades_.emplace(ScopedTrades{std::move(key), std::move(list)}).list;
}

TradeList JournalController::journalTrades() const
{
    return scopedJournalTrades();
}

std::optional<QString> JournalController::scopeCurrency() const
{
    if (currency_) return currency_;
    if (!performance_ || !performance_->is_object()) return std::nullopt;
    const auto *filters = performance_->as_object().if_contains("filters");
    const auto *currency =
        filters && filters->is_object() ? filters->get_object().if_contains("currency") : nullptr;
    if (!currency || !currency->is_string()) return std::nullopt;
    return toQString(currency->get_string());
}

const TradeList &JournalController::scopedTrades() const
{
    ScopeKey key = scopeKey(true);
    if (!key.currency) return scopedJournalTrades();
    if (trades_ && trades_->key == key) return trades_->list;
    TradeList list = filtered(scopedJournalTrades(), [&key](const RecordObject &trade) {
        return textEquals(trade, "currency", *key.currency);
    });
    return trades_.emplace(ScopedTrades{std::move(key), std::move(list)}).list;
}

TradeList JournalController::trades() const
{
    return scopedTrades();
}

TradeList JournalController::positions() const
{
    return filtered(tradesIn(journal_, "open_positions"), [this](const RecordObject &position) {
        return !accountId_ || textEquals(position, "account_id", *accountId_);
    });
}

bool JournalController::hasJournalSource() const
{
    for (const auto *connection : connections()) {
        if (textEquals(*connection, "status", QStringLiteral("connected")) ||
            textEquals(*connection, "status", QStringLiteral("paused")))
            return true;
    }
    if (mt5_.runner->hasJournalConnection() || mt4_.runner->hasJournalConnection()) return true;
    if (!scopedTrades().empty()) return true;
    if (tradeIndex().hasPositions) return true;
    for (const auto *account : accounts()) {
        if (textEquals(*account, "provider", QStringLiteral("metatrader5"))) return true;
    }
    return false;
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
    if (exiting_ || !isSignedIn() || !runner->stopped()) co_return;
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
    const Session started = session_;
    const QString user = userId().value_or(QString());
    const std::function<bool()> isCurrent = [self, started] {
        return self && !self->disposed_ && !self->exiting_ && self->session_ == started && self->isSignedIn();
    };
    try {
        const QString path = QStringLiteral("/") + family + QStringLiteral("/bridges");
        const JsonDocument rows = co_await request(kGet, path);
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
    if (!session_) co_return kPleaseSignIn;
    if (tags.size() > kMaxTags) co_return kTooManyTags;
    for (const QString &tag : tags) {
        if (tag.size() > kMaxTagUnits) co_return kTagTooLong;
    }

    boost::json::array tagList;
    for (const QString &tag : tags)
        tagList.emplace_back(tag.toStdString());
    boost::json::object body{{"entry_reason", std::move(entryReason)},
                             {"lessons", std::move(lessons)},
                             {"tags", std::move(tagList)}};
    const Session sent = session_;
    const QString path = QStringLiteral("/trades/") + pathSegment(tradeId) + QStringLiteral("/review");
    const HttpMethod method = HttpMethod::Put;
    std::optional<ApiFailure> failure;
    bool otherFailure = false;
    try {
        co_await request(method, path, boost::json::value(std::move(body)));
        if (!self) co_return std::nullopt;
    } catch (const ApiFailure &caught) {
        failure = caught;
    } catch (...) {
        otherFailure = true;
    }

    if (failure) {
        // A 401 signs out only the sign-in that sent the review, never a newer one.
        if (failure->status == 401 && (!session_ || session_ == sent)) {
            if (session_) {
                co_await forget();
                if (!self) co_return std::nullopt;
            }
            message_ = failure->message;
            notify();
        }
        co_return failure->message;
    }
    if (otherFailure) co_return kReviewFailed;
    if (session_ != sent) co_return kSessionEnded;
    co_await refresh();
    if (!self) co_return std::nullopt;
    // A copy: GCC 12 moves a member named in co_return, which would empty the held message.
    const std::optional<QString> message = message_;
    co_return message;
}

QCoro::Task<> JournalController::saveProfile(QString displayName)
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = userId();
    boost::json::object body{{"display_name", displayName.trimmed().toStdString()}};
    const HttpMethod method = HttpMethod::Patch;
    const QString path = QStringLiteral("/auth/me");
    const JsonDocument answer = co_await request(method, path, boost::json::value(std::move(body)));
    if (!self) co_return;
    if (!sameUser(id)) co_return;
    if (!answer->is_object()) throw JsonShapeError("the profile answer is not an object");
    user_ = answer->as_object();
    notify();
}

} // namespace ambrel

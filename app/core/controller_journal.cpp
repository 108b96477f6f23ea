// The journal data and reporting scope of the app-state controller.
#include "core/controller.h"

#include "core/controller_texts.h"

#include "core/iso_time.h"
#include "core/logging.h"
#include "core/mt5_runner.h"
#include "core/runner_restore.h"
#include "core/tasks.h"

#include <boost/json/array.hpp>

#include <QCoroSignal>

namespace ambrel {
namespace {

using namespace controller_texts;

const QString kJournalNotLoaded = QStringLiteral("Your journal could not be loaded. Please try again.");
const QString kTooManyTags = QStringLiteral("Use at most 10 strategy tags.");
const QString kTagTooLong = QStringLiteral("Keep each strategy tag within 40 characters.");
const QString kReviewFailed = QStringLiteral("The review could not be saved. Please try again.");
const QString kGet = QStringLiteral("GET");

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

bool textEquals(const boost::json::object &record, const char *key, const QString &text)
{
    const auto *value = record.if_contains(key);
    return value && value->is_string() && toQString(value->get_string()) == text;
}

template <typename Keep> RecordList filtered(RecordList list, Keep keep)
{
    std::erase_if(list.items, [&keep](const boost::json::object *record) { return !keep(*record); });
    return list;
}

} // namespace

std::optional<QString> journalMonthOf(QStringView closedAt)
{
    const std::optional<UtcTime> at = parseIsoDateTime(closedAt);
    if (!at) return std::nullopt;
    const auto shifted = std::chrono::floor<std::chrono::days>(*at - kJournalOffset);
    const std::chrono::year_month_day day(shifted);
    return QStringLiteral("%1-%2")
        .arg(static_cast<int>(day.year()), 4, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(day.month()), 2, 10, QLatin1Char('0'));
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
        int arrivals = 0;
        Settled<JsonDocument> performance, trades, accounts, connections, portfolio;
        auto a = settleInto(
            api_->performance(token, environment_, accountId_, currency_, reportingMonth_, reportingPeriod_),
            performance, arrivals);
        auto b = settleInto(api_->trades(token, environment_), trades, arrivals);
        auto c = settleInto(api_->accounts(token), accounts, arrivals);
        auto d = settleInto(api_->connections(token), connections, arrivals);
        const bool live = environment_ == QLatin1String("live");
        // The portfolio is only checked here: its failure fails the refresh, its data is not kept.
        std::optional<QCoro::Task<>> e;
        if (live) e.emplace(settleInto(api_->portfolio(token), portfolio, arrivals));
        co_await std::move(a);
        if (!self) co_return;
        co_await std::move(b);
        if (!self) co_return;
        co_await std::move(c);
        if (!self) co_return;
        co_await std::move(d);
        if (!self) co_return;
        if (e) {
            co_await std::move(*e);
            if (!self) co_return;
        }

        std::vector<const Settled<JsonDocument> *> all{&performance, &trades, &accounts, &connections};
        if (live) all.push_back(&portfolio);
        if (const std::exception_ptr failure = firstFailure(all)) std::rethrow_exception(failure);

        if (generation_ == ticket) {
            performance_ = performance.value;
            journal_ = trades.value;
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
    journal_.reset();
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

RecordList JournalController::journalTrades() const
{
    const bool byMonth = reportingPeriod_ == QLatin1String("month");
    return filtered(objectsIn(journal_, "trades"), [this, byMonth](const boost::json::object &trade) {
        // An account id is text here: a number 12 in a trade is a different value from "12".
        if (accountId_ && !textEquals(trade, "account_id", *accountId_)) return false;
        if (!byMonth) return true;
        const auto *closed = trade.if_contains("closed_at");
        if (!closed || !closed->is_string()) return false;
        return journalMonthOf(toQString(closed->get_string())) == reportingMonth_;
    });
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

RecordList JournalController::trades() const
{
    const std::optional<QString> currency = scopeCurrency();
    if (!currency) return journalTrades();
    return filtered(journalTrades(), [&currency](const boost::json::object &trade) {
        return textEquals(trade, "currency", *currency);
    });
}

RecordList JournalController::positions() const
{
    return filtered(objectsIn(journal_, "open_positions"), [this](const boost::json::object &position) {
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
    if (!trades().empty()) return true;
    if (!objectsIn(journal_, "open_positions").empty()) return true;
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
    const QString method = QStringLiteral("PUT");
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
    co_return message_;
}

QCoro::Task<> JournalController::saveProfile(QString displayName)
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = userId();
    boost::json::object body{{"display_name", displayName.trimmed().toStdString()}};
    const QString method = QStringLiteral("PATCH");
    const QString path = QStringLiteral("/auth/me");
    const JsonDocument answer = co_await request(method, path, boost::json::value(std::move(body)));
    if (!self) co_return;
    if (!sameUser(id)) co_return;
    if (!answer->is_object()) throw JsonShapeError("the profile answer is not an object");
    user_ = answer->as_object();
    notify();
}

} // namespace ambrel

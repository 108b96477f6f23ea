/*
 * Holds the answers of the last refresh and narrows the journal's trades in steps: tradeIndex()
 * reads each trade's month, scopedJournalTrades() keeps one account and month, scopedTrades()
 * keeps one currency. Each step is worked out on first read and cached, the two lists under a
 * ScopeKey, so a scope change rebuilds only what no longer matches. preparer() runs the same
 * static steps away from the object for a new answer, and holdJournal() moves the results into
 * those caches. The select, hold and set methods only raise flags; signals go out when flush() is
 * called.
 */
#include "core/journal_data.h"

#include "core/heap_release.h"
#include "core/iso_time.h"
#include "core/stretches.h"
#include "core/trade_records.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

namespace ambrel {
namespace {

// Journal days run at a fixed UTC−05:00, the same all year.
constexpr std::chrono::seconds kJournalOffset{5 * 3600};
// Matches no trade: the month filter of a reporting month that is no month.
constexpr int kNoMonth = std::numeric_limits<int>::min();

// The objects of a list held in `owner` (at `key` of its object, or the whole answer).
RecordList objectsIn(const JsonDocument &owner, const char *key = nullptr)
{
    // The items point into the document, which the list shares through `owner`, so they stay valid
    // for as long as the list lives. Elements that are not objects are skipped.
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
    // A missing key or a value that is not a string equals no text, not even an empty one.
    const auto *value = record.if_contains(key);
    return value && value->is_string() && toQString(value->get_string()) == text;
}

// The same for a text known in UTF-8, as the records hold it: no text made per record.
template <class Object> bool textEquals(const Object &record, const char *key, std::string_view utf8)
{
    const auto *value = record.if_contains(key);
    return value && value->is_string() &&
           std::string_view(value->get_string().data(), value->get_string().size()) == utf8;
}

template <typename List, typename Keep> List filtered(List list, Keep keep)
{
    // The list is taken by value, so erasing leaves the caller's list as it was. The records keep
    // their order and the list keeps its owner.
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

template <typename Text> std::optional<std::chrono::year_month_day> journalDayOf(Text closedAt)
{
    const std::optional<UtcTime> at = parseIsoDateTime(closedAt);
    if (!at) return std::nullopt;
    // Shifting first makes the day a UTC−05:00 day: 2025-03-01T04:59:59Z becomes 23:59:59 on 28
    // February. floor rounds down for times before 1970 too, where a plain cast would round up to
    // the next day.
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*at - kJournalOffset));
}

template <typename Text> std::optional<int> monthIndexOf(Text closedAt)
{
    const std::optional<std::chrono::year_month_day> day = journalDayOf(closedAt);
    if (!day) return std::nullopt;
    // Consecutive months differ by one across a year's end: December 2024 is 2024 * 12 + 11 =
    // 24299 and January 2025 is 24300.
    return static_cast<int>(day->year()) * 12 + static_cast<int>(static_cast<unsigned>(day->month())) - 1;
}

} // namespace

std::optional<QString> journalMonthOf(QStringView closedAt)
{
    const std::optional<std::chrono::year_month_day> day = journalDayOf(closedAt);
    if (!day) return std::nullopt;
    // Zero padding keeps the text at seven characters, as in "2025-03", the length
    // reportingMonthIndex() asks for.
    return QStringLiteral("%1-%2")
        .arg(static_cast<int>(day->year()), 4, 10, QLatin1Char('0'))
        .arg(static_cast<unsigned>(day->month()), 2, 10, QLatin1Char('0'));
}

std::optional<int> journalMonthIndex(QStringView closedAt)
{
    return monthIndexOf(closedAt);
}

std::optional<int> journalMonthIndex(std::string_view closedAt)
{
    return monthIndexOf(closedAt);
}

std::optional<int> reportingMonthIndex(const QString &month)
{
    // Exactly the "yyyy-MM" texts journalMonthOf gives.
    if (month.size() != 7 || month[4] != QLatin1Char('-')) return std::nullopt;
    // Each place but the dash at 4 must be an ASCII digit, because toInt() alone would also take a
    // sign, as in "+025-03".
    for (int i : {0, 1, 2, 3, 5, 6}) {
        if (month[i] < QLatin1Char('0') || month[i] > QLatin1Char('9')) return std::nullopt;
    }
    const int year = QStringView(month).left(4).toInt();
    const int number = QStringView(month).mid(5).toInt();
    // Without this range check "2025-13" would give 24312, the same number as "2026-01".
    if (number < 1 || number > 12) return std::nullopt;
    return year * 12 + number - 1;
}

JournalData::JournalData(QString reportingMonth, QObject *parent)
    : QObject(parent), reportingMonth_(std::move(reportingMonth))
{
}

// ---- scope and held answers

bool JournalData::selectEnvironment(const QString &environment)
{
    // Selecting the same environment again must not cost the user the chosen account and currency,
    // so it ends here.
    if (environment == environment_) return false;
    environment_ = environment;
    currency_.reset();
    accountId_.reset();
    performance_.reset();
    dirty_ = true;
    return true;
}

void JournalData::selectScope(std::optional<QString> accountId, std::optional<QString> reportingPeriod,
                              std::optional<QString> reportingMonth)
{
    // An empty id means every account, like none. Unlike the period and month below, which stay as
    // they are when none is given, a missing account clears the filter.
    accountId_ = accountId && !accountId->isEmpty() ? accountId : std::nullopt;
    if (reportingPeriod) reportingPeriod_ = *reportingPeriod;
    if (reportingMonth) reportingMonth_ = *reportingMonth;
    // With both the currency and the performance answer gone, scopeCurrency() gives none, so
    // trades() is not narrowed by currency until one of them is set again.
    currency_.reset();
    performance_.reset();
    dirty_ = true;
}

void JournalData::selectCurrency(std::optional<QString> currency)
{
    currency_ = std::move(currency);
    // The figures were for the former currency. The cached trade lists need no reset, since their
    // keys show whether they still fit.
    performance_.reset();
    dirty_ = true;
}

void JournalData::setRefreshing(bool refreshing)
{
    if (refreshing_ == refreshing) return;
    refreshing_ = refreshing;
    refreshingDirty_ = true;
}

QueryItems JournalData::performanceQuery() const
{
    return ambrel::performanceQuery(environment_, accountId_, currency_, reportingMonth_, reportingPeriod_);
}

QByteArray JournalData::performanceEtag(const QueryItems &query) const
{
    // The tag counts only while its answer is held and the query is the same; otherwise an
    // "unchanged" reply would confirm figures that are not here.
    return performance_ && query == performanceQuery_ ? performanceEtag_ : QByteArray();
}

namespace {

// Equal values with their keys in the same order: record views show the keys as the service sent
// them, so another order is a change.
bool sameInOrder(const boost::json::value &a, const boost::json::value &b)
{
    // Boost.JSON's own == ignores the order of an object's keys, so members are compared pair by
    // pair: {"a":1,"b":2} and {"b":2,"a":1} differ here. The sizes go first because this form of
    // std::equal expects the second range to be at least as long.
    if (a.is_object() && b.is_object()) {
        const boost::json::object &left = a.get_object();
        const boost::json::object &right = b.get_object();
        return left.size() == right.size() &&
               std::equal(left.begin(), left.end(), right.begin(), [](const auto &x, const auto &y) {
                   return x.key() == y.key() && sameInOrder(x.value(), y.value());
               });
    }
    // Arrays are walked element by element for the sake of objects inside them, whose key order ==
    // would overlook.
    if (a.is_array() && b.is_array()) {
        const boost::json::array &left = a.get_array();
        const boost::json::array &right = b.get_array();
        return left.size() == right.size() &&
               std::equal(left.begin(), left.end(), right.begin(), sameInOrder);
    }
    return a == b;
}

// Whether `answer` holds what `held` holds: the same answer, or both none, or the same values.
bool sameAnswer(const JsonDocument &held, const JsonDocument &answer)
{
    if (held == answer) return true;
    return held && answer && sameInOrder(*held, *answer);
}

// Takes a refresh's answer of a list: true when the held list changed.
bool holdList(JsonDocument &held, QByteArray &heldEtag, PerformanceAnswer answer)
{
    // A 304 confirms the held tag, whatever it names itself.
    if (answer.unchanged) return false;
    // The new tag and document are taken even when the values are equal, so the next request names
    // the latest tag. The comparison has to come before the move that overwrites the held
    // document.
    heldEtag = std::move(answer.etag);
    const bool changed = !sameAnswer(held, answer.document);
    held = std::move(answer.document);
    return changed;
}

} // namespace

void JournalData::holdPerformance(JsonDocument performance, QueryItems query, QByteArray etag)
{
    // A new answer of the same figures is held all the same (screens take a new answer as new
    // trades with it), but shows nothing new by itself.
    const bool changed = query != performanceQuery_ || !sameAnswer(performance_, performance);
    // These are replaced only after the comparison above, which needs the former query and answer.
    performance_ = std::move(performance);
    performanceQuery_ = std::move(query);
    performanceEtag_ = std::move(etag);
    if (changed) dirty_ = true;
}

void JournalData::holdLists(PerformanceAnswer accounts, PerformanceAnswer connections)
{
    // Two separate statements, because joining the calls with || would skip the second list
    // whenever the first had changed.
    const bool accountsChanged = holdList(accounts_, accountsEtag_, std::move(accounts));
    const bool connectionsChanged = holdList(connections_, connectionsEtag_, std::move(connections));
    if (accountsChanged || connectionsChanged) dirty_ = true;
}

bool JournalData::holdJournal(RecordDocument journal, QByteArray etag, std::shared_ptr<Prepared> prepared,
                              std::shared_ptr<const HeldPieces> pieces)
{
    // The tag is updated even when the same document comes again, and cleared with no journal, so
    // that a tag is not sent for an answer that is gone.
    journalEtag_ = journal ? std::move(etag) : QByteArray();
    if (journal == journal_) return false;
    journalPieces_ = journal ? std::move(pieces) : nullptr;
    // The index carries no key, so it has to be dropped by hand. All three caches also share
    // ownership of the old answer through their lists; while one remained, the use count below
    // could not fall to 1.
    tradeIndex_.reset();
    journalTrades_.reset();
    trades_.reset();
    // Work prepared for another document is ignored, and the caches then fill on first read. The
    // lists are moved out of `prepared`, so it can serve only once.
    if (prepared && prepared->journal == journal) {
        tradeIndex_.emplace(std::move(prepared->index));
        journalTrades_.emplace(std::move(prepared->journalTrades));
        if (prepared->trades) trades_.emplace(std::move(*prepared->trades));
    }
    dirty_ = true;
    // The old answer (100,000 trades may take a tenth of a second to free) is freed on a worker,
    // after the screens have shown the new one: nothing else refers to it any more.
    if (journal_ && journal_.use_count() == 1) freeOnWorker(this, std::move(journal_));
    journal_ = std::move(journal);
    return true;
}

bool JournalData::reset()
{
    // This also clears the journal's tag, its pieces and the trade caches. The performance tag may
    // stay, as performanceEtag() gives it out only with a held answer.
    const bool dropped = holdJournal(nullptr);
    performance_.reset();
    portfolioEtag_.clear();
    accounts_.reset();
    connections_.reset();
    accountsEtag_.clear();
    connectionsEtag_.clear();
    if (refreshing_) refreshingDirty_ = true;
    refreshing_ = false;
    environment_ = QStringLiteral("paper");
    currency_.reset();
    accountId_.reset();
    reportingPeriod_ = QStringLiteral("all");
    dirty_ = true;
    return dropped;
}

void JournalData::flush()
{
    // Each flag is cleared before its signal, so a change made by a slot during the signal raises
    // it again for the next flush() instead of being lost.
    if (std::exchange(dirty_, false)) Q_EMIT changed();
    if (std::exchange(refreshingDirty_, false)) Q_EMIT refreshingChanged();
}

// ---- reading

namespace {

// The currency a performance answer's filters name.
std::optional<QString> currencyOf(const JsonDocument &performance)
{
    // Reads filters.currency; a missing or differently typed step on the way gives none.
    if (!performance || !performance->is_object()) return std::nullopt;
    const auto *filters = performance->as_object().if_contains("filters");
    const auto *currency =
        filters && filters->is_object() ? filters->get_object().if_contains("currency") : nullptr;
    if (!currency || !currency->is_string()) return std::nullopt;
    return toQString(currency->get_string());
}

} // namespace

RecordList JournalData::accounts() const
{
    return objectsIn(accounts_);
}

RecordList JournalData::connections() const
{
    return objectsIn(connections_);
}

bool JournalData::hasActiveConnection() const
{
    for (const auto *connection : connections()) {
        if (textEquals(*connection, "status", QStringLiteral("connected")) ||
            textEquals(*connection, "status", QStringLiteral("paused")))
            return true;
    }
    return false;
}

bool JournalData::hasTerminalAccount() const
{
    for (const auto *account : accounts()) {
        if (textEquals(*account, "provider", QStringLiteral("metatrader5"))) return true;
    }
    return false;
}

JournalData::TradeIndex JournalData::indexOf(const RecordDocument &journal)
{
    TradeIndex index{tradesIn(journal, "trades"), {}, !tradesIn(journal, "open_positions").empty()};
    // months[i] belongs to all[i]. The vector has its full size before the stretches start, so
    // each writes only its own places and nothing is reallocated under them.
    index.months.resize(index.all.size());
    inStretches(index.all.size(), [&index](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            // Read from the record's UTF-8 text: a UTF-16 copy per trade was most of this pass.
            const std::optional<std::string_view> closed = textBytes(*index.all.items[i], "closed_at");
            const std::optional<int> month = closed ? journalMonthIndex(*closed) : std::nullopt;
            // -1 equals no month that reportingMonthIndex() gives, as those run from 0 to 119999.
            // Such a trade is left out of every single month but stays in the list of all months.
            index.months[i] = month.value_or(-1);
        }
    });
    return index;
}

const JournalData::TradeIndex &JournalData::tradeIndex() const
{
    // The reference stays good until holdJournal() takes another answer and drops the index.
    if (!tradeIndex_) tradeIndex_.emplace(indexOf(journal_));
    return *tradeIndex_;
}

JournalData::ScopeKey JournalData::scopeKey(bool withCurrency) const
{
    // The journal is known by its address alone, which a later document might reuse; holdJournal()
    // emptying the caches keeps an old key from matching it. In the "month" period an unreadable
    // month becomes kNoMonth, which selects nothing. A -1 there would select the trades whose
    // closing time does not parse.
    ScopeKey key{journal_.get(), accountId_, std::nullopt, std::nullopt};
    if (reportingPeriod_ == QLatin1String("month"))
        key.month = reportingMonthIndex(reportingMonth_).value_or(kNoMonth);
    if (withCurrency) key.currency = scopeCurrency();
    return key;
}

TradeList JournalData::journalTradesOf(const RecordDocument &journal, const TradeIndex &index,
                                       const ScopeKey &key)
{
    TradeList list{journal, {}};
    // The id is converted once, before the loop, so that each trade costs only a byte comparison.
    const std::optional<std::string> accountId = key.accountId ? recordUtf8(*key.accountId) : std::nullopt;
    if (key.accountId && !accountId) return list; // no record holds such a text
    list.items.reserve(index.all.size());
    for (std::size_t i = 0; i < index.all.size(); ++i) {
        const RecordObject &trade = index.all[i];
        // An account id is text here: a number 12 in a trade is a different value from "12".
        if (accountId && !textEquals(trade, "account_id", std::string_view(*accountId))) continue;
        if (key.month && index.months[i] != *key.month) continue;
        list.items.push_back(&trade);
    }
    return list;
}

TradeList JournalData::currencyTradesOf(const TradeList &trades, const QString &currency)
{
    const std::optional<std::string> utf8 = recordUtf8(currency);
    // A currency that cannot be written as record text gives an empty list, not an unfiltered one.
    if (!utf8) return TradeList{trades.owner, {}};
    return filtered(trades, [&utf8](const RecordObject &trade) {
        return textEquals(trade, "currency", std::string_view(*utf8));
    });
}

const TradeList &JournalData::scopedJournalTrades() const
{
    // The key leaves the currency out, so choosing another currency reuses this list.
    ScopeKey key = scopeKey(false);
    if (journalTrades_ && journalTrades_->key == key) return journalTrades_->list;
    TradeList list = journalTradesOf(journal_, tradeIndex(), key);
    return journalTrades_.emplace(ScopedTrades{std::move(key), std::move(list)}).list;
}

std::function<std::shared_ptr<JournalData::Prepared>()> JournalData::preparer(RecordDocument journal,
                                                                              JsonDocument performance) const
{
    // The scope is that of the moment of the call, but the key must name the incoming journal,
    // which is not held yet.
    ScopeKey key = scopeKey(false);
    key.journal = journal.get();
    // Everything is captured by value and `this` is not, so the function can run on a worker while
    // the scope changes here. If it does change, the key no longer matches and the list is rebuilt
    // on reading.
    return [journal = std::move(journal), performance = std::move(performance), key = std::move(key),
            currency = currency_, period = reportingPeriod_, month = reportingMonth_] {
        auto prepared = std::make_shared<Prepared>();
        prepared->journal = journal;
        prepared->index = indexOf(journal);
        prepared->journalTrades = {key, journalTradesOf(journal, prepared->index, key)};
        ScopeKey withCurrency = key;
        // The same choice as scopeCurrency(), made from the performance answer passed in. A
        // different rule here would give a key that scopedTrades() never matches.
        withCurrency.currency = currency ? currency : currencyOf(performance);
        if (withCurrency.currency)
            prepared->trades = ScopedTrades{
                withCurrency, currencyTradesOf(prepared->journalTrades.list, *withCurrency.currency)};
        const std::optional<QString> &account = key.accountId;
        JournalReading reading{journal,
                               prepared->index.all,
                               prepared->journalTrades.list,
                               prepared->trades ? prepared->trades->list : prepared->journalTrades.list,
                               filtered(tradesIn(journal, "open_positions"),
                                        [&account](const RecordObject &position) {
                                            return !account || textEquals(position, "account_id", *account);
                                        }),
                               account,
                               period,
                               month,
                               performance};
        // Comes after the lists are complete, since the preparers read them through `reading`.
        prepared->derived = prepareDerived(reading);
        return prepared;
    };
}

TradeList JournalData::journalTrades() const
{
    // Returns a copy, which a later scope change cannot alter, while the cached list is replaced
    // in place.
    return scopedJournalTrades();
}

std::optional<QString> JournalData::scopeCurrency() const
{
    if (currency_) return currency_;
    return currencyOf(performance_);
}

const TradeList &JournalData::scopedTrades() const
{
    ScopeKey key = scopeKey(true);
    // With no currency the account and month list is itself the result, and trades_ is left alone.
    if (!key.currency) return scopedJournalTrades();
    if (trades_ && trades_->key == key) return trades_->list;
    TradeList list = currencyTradesOf(scopedJournalTrades(), *key.currency);
    return trades_.emplace(ScopedTrades{std::move(key), std::move(list)}).list;
}

TradeList JournalData::trades() const
{
    return scopedTrades();
}

namespace {

std::vector<JournalPreparer> &journalPreparers()
{
    // A local static is created on first use, so a preparer can be added during static
    // initialisation of another source file, whatever the order.
    static std::vector<JournalPreparer> preparers;
    return preparers;
}

} // namespace

void addJournalPreparer(JournalPreparer preparer)
{
    // Nothing locks this list. Adding while prepareDerived() reads it on another thread could move
    // its elements, so additions must be finished before then.
    journalPreparers().push_back(std::move(preparer));
}

DerivedValues prepareDerived(const JournalReading &reading)
{
    // Side by side, each on a thread of its own: every one takes tens of milliseconds at 100,000
    // trades, and the answer waits for all of them.
    const std::vector<JournalPreparer> &preparers = journalPreparers();
    // One slot per preparer lets the threads write without a lock and keeps the results in the
    // order the preparers were added.
    std::vector<DerivedValues> made(preparers.size());
    const auto prepare = [&](std::size_t index) {
        // What fails here fails again when the screen makes it, which shows the failure its way.
        try {
            // An exception that left a thread's function would end the program. When one is caught
            // here, the slot stays empty and the other preparers' values are still used.
            made[index] = preparers[index](reading);
        } catch (const std::exception &) {
        }
    };
    {
        // The jthreads join as this block closes, so every slot is filled before the values are
        // gathered below.
        std::vector<std::jthread> others;
        // Starts at 1 because the calling thread runs preparer 0 itself: three preparers need two
        // extra threads, and one needs none.
        for (std::size_t index = 1; index < preparers.size(); ++index)
            others.emplace_back(prepare, index);
        if (!preparers.empty()) prepare(0);
    }
    DerivedValues values;
    for (DerivedValues &part : made)
        std::move(part.begin(), part.end(), std::back_inserter(values));
    return values;
}

TradeList JournalData::positions() const
{
    // Only the account narrows the open positions; the scope's month and currency do not apply.
    // The list is built anew on each call.
    return filtered(tradesIn(journal_, "open_positions"), [this](const RecordObject &position) {
        return !accountId_ || textEquals(position, "account_id", *accountId_);
    });
}

} // namespace ambrel

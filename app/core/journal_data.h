#pragma once

#include "core/api.h"
#include "core/journal_derived.h"
#include "core/json.h"
#include "core/record.h"

#include <boost/json/object.hpp>

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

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

// The journal part of the app-state controller: the journal, performance, accounts and connections
// answers of the last refresh, the reporting scope they are of, and whether a refresh is running. At
// the controller's next notification it emits changed() when an answer or the scope changed (an
// answer that brings the held values again is no change), and refreshingChanged() when a refresh
// started or ended, so a refresh that finds nothing new rebuilds only what shows that it runs. The
// controller fills it; screens read it.
class JournalData : public QObject {
    Q_OBJECT
public:
    explicit JournalData(QString reportingMonth, QObject *parent = nullptr);

    // ---- the held answers
    const JsonDocument &performance() const { return performance_; }
    const RecordDocument &journal() const { return journal_; }
    RecordList accounts() const;
    RecordList connections() const;
    bool refreshing() const { return refreshing_; }

    // ---- the reporting scope
    const QString &environment() const { return environment_; }
    const std::optional<QString> &currency() const { return currency_; }
    const std::optional<QString> &accountId() const { return accountId_; }
    const QString &reportingPeriod() const { return reportingPeriod_; }
    const QString &reportingMonth() const { return reportingMonth_; }
    // The currency trades are filtered on: the selected one, else the performance answer's.
    std::optional<QString> scopeCurrency() const;
    // The performance query of the current scope.
    QueryItems performanceQuery() const;

    // ---- the trades of the scope
    // Every closed trade of the journal answer, whatever the account or month of the scope.
    const TradeList &allTrades() const { return tradeIndex().all; }
    // The trades of the selected account and month.
    TradeList journalTrades() const;
    // Those, of the scope's currency.
    TradeList trades() const;
    TradeList positions() const;
    // Whether the journal answer has any open position, of whichever account.
    bool hasPositions() const { return tradeIndex().hasPositions; }
    bool hasScopedTrades() const { return !scopedTrades().empty(); }
    // An exchange connection that is "connected" or "paused".
    bool hasActiveConnection() const;
    // An account of the MetaTrader 5 provider.
    bool hasTerminalAccount() const;

    // What a screen derives from the held journal (a search index, a sample), made once per journal
    // answer and scope and kept here rather than by the screen, which a page switch destroys; see
    // JournalDerived. All of it goes with the journal.
    template <typename T, typename Make, typename Fits>
    std::shared_ptr<const T> derived(const std::string &key, Make make, Fits fits) const
    {
        return derived_.get<T>(key, make, fits);
    }

    // ---- changed by the controller only
    // A different environment drops the scope's account, currency and performance answer (the
    // controller lets the journal answer go); false when it is the same.
    bool selectEnvironment(const QString &environment);
    void selectScope(std::optional<QString> accountId, std::optional<QString> reportingPeriod,
                     std::optional<QString> reportingMonth);
    void selectCurrency(std::optional<QString> currency);
    void setRefreshing(bool refreshing);
    // What reading a journal answer takes first: its trade index and the trades of a scope.
    // Worked out on a worker for a new answer, so the UI thread takes it ready-made.
    struct Prepared;
    // A function to run on any thread: `journal` read for the current scope, with the currency
    // of `performance` when no currency is selected (the performance answer held with it).
    std::function<std::shared_ptr<Prepared>()> preparer(RecordDocument journal,
                                                        JsonDocument performance) const;
    // Holds a new journal answer (or none); true when it is another answer than the held one.
    // What `prepared` holds for it is kept; whatever is not of the scope by then is made anew.
    // `pieces`: how it came, for the next answer to take its unchanged pieces from it.
    bool holdJournal(RecordDocument journal, QByteArray etag = {}, std::shared_ptr<Prepared> prepared = {},
                     std::shared_ptr<const HeldPieces> pieces = {});
    // The held journal answer's ETag, sent back to ask whether it changed.
    const QByteArray &journalEtag() const { return journalEtag_; }
    // The pieces the held journal answer came in (none when it came whole).
    const std::shared_ptr<const HeldPieces> &journalPieces() const { return journalPieces_; }
    void holdPerformance(JsonDocument performance, QueryItems query, QByteArray etag);
    // The held performance answer's ETag when it is of `query`, else empty.
    QByteArray performanceEtag(const QueryItems &query) const;
    // Holds the lists of a refresh (a 304 keeps the held one); only other values than the held ones
    // are a change. Each ETag is sent back to ask whether its list changed.
    void holdLists(PerformanceAnswer accounts, PerformanceAnswer connections);
    const QByteArray &accountsEtag() const { return accountsEtag_; }
    const QByteArray &connectionsEtag() const { return connectionsEtag_; }
    // The ETag of the last portfolio answer the refresh checked: only the tag is kept, so the next
    // refresh can ask whether the portfolio changed without holding its holdings.
    const QByteArray &portfolioEtag() const { return portfolioEtag_; }
    void holdPortfolioEtag(QByteArray etag) { portfolioEtag_ = std::move(etag); }
    // Back to the signed-out state: no answers, the paper environment, every account and month.
    // Returns true when a held journal answer was let go.
    bool reset();
    // Emits changed() when something changed since the last call.
    void flush();
    // The values derived from the held journal, as the controller swaps them with the answer.
    JournalDerived &derivedValues() { return derived_; }

Q_SIGNALS:
    void changed();
    void refreshingChanged();

private:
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
    static TradeIndex indexOf(const RecordDocument &journal);
    static TradeList journalTradesOf(const RecordDocument &journal, const TradeIndex &index,
                                     const ScopeKey &key);
    static TradeList currencyTradesOf(const TradeList &trades, const QString &currency);
    // The cached lists behind journalTrades() and trades().
    const TradeList &scopedJournalTrades() const;
    const TradeList &scopedTrades() const;

    JsonDocument performance_;
    RecordDocument journal_;
    QByteArray journalEtag_;
    std::shared_ptr<const HeldPieces> journalPieces_;
    // The held performance answer's query and ETag.
    QueryItems performanceQuery_;
    QByteArray performanceEtag_;
    QByteArray portfolioEtag_;
    mutable std::optional<TradeIndex> tradeIndex_;
    mutable std::optional<ScopedTrades> journalTrades_;
    mutable std::optional<ScopedTrades> trades_;
    JsonDocument accounts_;
    JsonDocument connections_;
    QByteArray accountsEtag_;
    QByteArray connectionsEtag_;
    QString environment_ = QStringLiteral("paper");
    std::optional<QString> currency_;
    std::optional<QString> accountId_;
    QString reportingPeriod_ = QStringLiteral("all");
    QString reportingMonth_;
    bool refreshing_ = false;
    bool dirty_ = false;
    bool refreshingDirty_ = false;
    // Last, so it goes before the answer its values were made from.
    mutable JournalDerived derived_;
};

// A journal answer as the scope reads it, for what screens derive from each new answer.
struct JournalReading {
    RecordDocument journal;
    TradeList allTrades;     // every closed trade, as allTrades() reads them
    TradeList journalTrades; // the closed trades of the scope's account and month
    TradeList trades;        // those of the scope's currency, as trades() reads them
    TradeList positions;     // the open positions of the scope's account
    std::optional<QString> accountId;
    QString reportingPeriod;
    QString reportingMonth;
    JsonDocument performance; // the performance answer held with it
};

// A value a screen derives from a journal answer, with the key it is kept under and its bytes.
struct DerivedValue {
    std::string key;
    std::shared_ptr<const void> value;
    std::size_t bytes = 0;
};
template <typename T> DerivedValue derivedValue(std::string key, std::shared_ptr<const T> value)
{
    const std::size_t bytes = derivedBytes(*value);
    return DerivedValue{std::move(key), std::move(value), bytes};
}
using DerivedValues = std::vector<DerivedValue>;
// Made on a worker for each new answer before the screens take it: it must read only `reading`
// (and what it keeps must be safe to share between threads). One that throws adds nothing.
using JournalPreparer = std::function<DerivedValues(const JournalReading &reading)>;
// Adds a preparer run for every new journal answer (at start-up, before any answer arrives).
void addJournalPreparer(JournalPreparer preparer);
// What every added preparer makes of `reading`.
DerivedValues prepareDerived(const JournalReading &reading);

struct JournalData::Prepared {
    RecordDocument journal;
    TradeIndex index;
    ScopedTrades journalTrades;
    std::optional<ScopedTrades> trades; // with a currency in the scope
    DerivedValues derived;              // of the added preparers
};

// The reporting month ("yyyy-MM") a closing time falls in, at the journal's
// fixed UTC−05:00; none when the time does not parse.
std::optional<QString> journalMonthOf(QStringView closedAt);
// The same month as year * 12 + month - 1, for comparing many trades cheaply.
std::optional<int> journalMonthIndex(QStringView closedAt);
// The same of the UTF-8 text a record holds, without a UTF-16 copy.
std::optional<int> journalMonthIndex(std::string_view closedAt);
// A reporting month text ("yyyy-MM") as year * 12 + month - 1; none when it is no month.
std::optional<int> reportingMonthIndex(const QString &month);

} // namespace ambrel

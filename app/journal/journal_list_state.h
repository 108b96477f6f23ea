#pragma once

#include "core/journal_data.h"
#include "core/trade_records.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ambrel {

// What the journal list reads of the journal data for one build.
struct JournalSources {
    TradeList trades;       // journalTrades: the closed trades of the scope, in the service's order
    TradeList positions;    // the open positions of the scope
    RecordDocument journal; // the journal answer, for its "issues"
    std::optional<QString> accountId;
    // Keeps the row indexes of the journal for the next list built; none: the list keeps its own.
    const JournalData *data = nullptr;

    static JournalSources of(const JournalData &data);
};

// The rows of one list (closed trades or open positions) prepared once per journal
// answer: each row's lower-cased search text, its filter fields and the order of its
// time key, so a keystroke or a page turn never reads or sorts the records again.
class JournalRowIndex {
public:
    JournalRowIndex(TradeList rows, std::string_view timeKey);

    // What a row must match: the lower-cased query, and the side, tag and currency as
    // the index's own numbers (kAny for no filter, kNone for a value no row has).
    struct Filter {
        std::string query;
        int side = kAny;
        int tag = kAny;
        int currency = kAny;
    };
    static constexpr int kAny = -2;
    static constexpr int kNone = -3;

    const TradeList &rows() const { return rows_; }
    // What the index takes, in bytes (the rows' records are the journal's, not counted).
    std::size_t bytes() const;
    bool sameRows(const TradeList &rows) const { return rows.items == rows_.items; }
    // Tells one index apart from the one it replaced.
    std::uint64_t serial() const { return serial_; }
    // Row positions, newest time key first.
    const std::vector<int> &newestFirst() const { return newestFirst_; }
    // An empty side, tag or currency text is no filter; `query` is already lower-cased.
    Filter filterFor(const QString &query, const QString &side, const QString &tag,
                     const QString &currency) const;
    // The rows that pass, in newest-first order: of all rows, or of `from` (an earlier answer).
    std::vector<int> select(const Filter &filter, const std::vector<int> *from = nullptr) const;
    // The distinct review tags of all rows, sorted.
    const QStringList &tags() const { return tags_; }
    // The distinct currencies of all rows (texts that are not empty), sorted.
    const QStringList &currencyNames() const { return currencyNames_; }

private:
    using Names = std::unordered_map<std::string, int>;
    static int idOf(const Names &names, const QString &text);
    bool passes(int row, const Filter &filter) const;
    std::string_view searchText(int row) const;

    TradeList rows_;
    std::uint64_t serial_;
    // Every row's search text, lower-cased, one after another with a NUL after each.
    std::string texts_;
    std::vector<std::uint32_t> textStart_;
    std::vector<int> side_;
    std::vector<int> currency_;
    std::vector<int> tagIds_;
    std::vector<std::uint32_t> tagStart_;
    Names sides_;
    Names currencies_;
    Names tagNames_;
    std::vector<int> newestFirst_;
    QStringList tags_;
    QStringList currencyNames_;
};

// The state of the journal list page and its build pipeline: search, side, tag, sort
// and currency filters, paging ten to a page and the selected trade. It lives as long
// as the page; nothing of it is stored.
class JournalListState {
public:
    static constexpr int kPageSize = 10;

    // What one build shows.
    struct Build {
        RecordRefs pageRows;
        int total = 0;       // rows after filtering
        int sourceCount = 0; // rows before filtering
        int page = 0;        // the page on show
        const RecordObject *selected = nullptr;
        QStringList currencies;
        QString effectiveCurrency;
        QStringList tags;
        RecordRefs issues;
        bool noMatch() const { return pageRows.empty() && sourceCount > 0; }
        bool hasPager() const { return total > kPageSize; }
        bool hasPrevious() const { return page > 0; }
        bool hasNext() const { return page * kPageSize + kPageSize < total; }
        QString pagerText() const;
    };

    explicit JournalListState(const QString &pageSection);

    // The search field's text as typed.
    QString search;
    QString section;
    QString side = QStringLiteral("all");
    QString tag;
    QString sort = QStringLiteral("recent");
    QString currency;
    int page = 0;
    std::optional<QString> selectedKey;
    bool showAccountName = false;
    bool showOpenedTime = false;
    bool showStrategyTags = false;
    // Unsaved note drafts of the inspector, by trade key.
    QMap<QString, QString> drafts;

    bool open() const { return section == QLatin1String("open"); }

    // Applies a change of filters: back to the first page, no selection.
    void filter(const std::function<void(JournalListState &)> &change);
    // Applies a saved view document: its search, side and section.
    void applyView(const boost::json::object &view);
    // Clears search, side, tag and sort (currency, section and switches stay).
    void clearFilters();

    Build build(const JournalSources &sources);
    // The row indexes of an older answer that the last build let go: a 100,000-trade index takes
    // milliseconds to free, which the caller may do elsewhere. Freed with the next build if not taken.
    std::vector<std::shared_ptr<const JournalRowIndex>> takeReplaced()
    {
        return std::exchange(replaced_, {});
    }
    // The whole filtered, sorted list of the last build (all pages).
    TradeList filteredRows() const;

private:
    const JournalRowIndex &indexFor(const JournalSources &sources);
    void refilter(const JournalRowIndex &index, const QString &query, const QString &effectiveCurrency);

    std::shared_ptr<const JournalRowIndex> closed_;
    std::shared_ptr<const JournalRowIndex> openRows_;
    std::vector<std::shared_ptr<const JournalRowIndex>> replaced_; // by the last build
    QStringList currencies_;
    bool currenciesFresh_ = false;

    // The filtered rows (in newest-first order) and what they were filtered by.
    struct Filtered {
        std::uint64_t serial = 0;
        QString query, side, tag, currency;
        std::vector<int> rows;
    };
    std::optional<Filtered> filtered_;
    bool ascending_ = false;
};

// The view document of a saved journal view.
boost::json::object journalViewDocument(const QString &name, const JournalListState &state);

} // namespace ambrel

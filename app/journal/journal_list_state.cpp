#include "journal/journal_list_state.h"

#include "core/formatting.h"

#include <algorithm>
#include <set>

namespace ambrel {
namespace {

std::uint64_t nextSerial()
{
    static std::uint64_t serial = 0;
    return ++serial;
}

// The text form of the row's time key, compared as plain text; an absent key sorts as the empty text.
std::string timeText(const boost::json::object &row, std::string_view key)
{
    const boost::json::value *value = recordValue(row, key);
    if (!value) return {};
    if (value->is_string()) return std::string(value->get_string());
    return plainText(*value).toStdString();
}

QString searchText(const boost::json::object &row, const ReviewRecord *review, const QStringList &tags)
{
    const QStringList parts{
        recordText(row, "symbol").value_or(QString()),
        recordText(row, "account_name").value_or(QString()),
        review ? recordText(*review, "entry_reason").value_or(QString()) : QString(),
        review ? recordText(*review, "lessons").value_or(QString()) : QString(),
        tags.join(QLatin1Char(' ')),
    };
    return parts.join(QLatin1Char(' ')).toLower();
}

void addCurrencies(const RecordList &rows, std::set<QString> &into)
{
    for (const auto *row : rows) {
        const boost::json::value *value = recordValue(*row, "currency");
        if (value && value->is_string() && !value->get_string().empty())
            into.insert(QString::fromUtf8(value->get_string().data(), qsizetype(value->get_string().size())));
    }
}

} // namespace

JournalSources JournalSources::of(const JournalController &controller)
{
    return {controller.journalTrades(), controller.positions(), controller.journal(), controller.accountId()};
}

JournalRowIndex::JournalRowIndex(RecordList rows, std::string_view timeKey)
    : rows_(std::move(rows)), serial_(nextSerial())
{
    const int count = int(rows_.size());
    fields_.reserve(std::size_t(count));
    std::vector<std::string> times;
    times.reserve(std::size_t(count));
    for (const auto *row : rows_) {
        const ReviewRecord *review = tradeReview(*row);
        QStringList tags = review ? reviewTags(*review) : QStringList();
        QString search = searchText(*row, review, tags);
        fields_.push_back({std::move(search), std::move(tags), recordText(*row, "direction"),
                           recordText(*row, "currency")});
        times.push_back(timeText(*row, timeKey));
    }
    newestFirst_.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        newestFirst_[std::size_t(i)] = i;
    std::sort(newestFirst_.begin(), newestFirst_.end(),
              [&times](int a, int b) { return times[std::size_t(b)] < times[std::size_t(a)]; });
}

bool JournalRowIndex::matches(int row, const QString &query, const QString &side, const QString &tag,
                              const QString &currency) const
{
    const Fields &fields = fields_[std::size_t(row)];
    if (!currency.isEmpty() && fields.currency != currency) return false;
    if (side != QLatin1String("all") && fields.direction != side) return false;
    if (!tag.isEmpty() && !fields.tags.contains(tag)) return false;
    return query.isEmpty() || fields.search.contains(query);
}

QStringList JournalRowIndex::tags() const
{
    std::set<QString> tags;
    for (const Fields &fields : fields_)
        tags.insert(fields.tags.begin(), fields.tags.end());
    return QStringList(tags.begin(), tags.end());
}

QString JournalListState::Build::pagerText() const
{
    const int first = page * kPageSize + 1;
    const int last = std::min(page * kPageSize + kPageSize, total);
    return QStringLiteral("%1\u2013%2 of %3 trades").arg(first).arg(last).arg(total);
}

JournalListState::JournalListState(const QString &pageSection)
    : section(pageSection == QLatin1String("open") ? QStringLiteral("open") : QStringLiteral("closed"))
{
}

void JournalListState::filter(const std::function<void(JournalListState &)> &change)
{
    change(*this);
    page = 0;
    selectedKey.reset();
}

void JournalListState::applyView(const boost::json::object &view)
{
    filter([&view](JournalListState &state) {
        state.search = recordText(view, "search").value_or(QString());
        state.side = recordText(view, "side").value_or(QStringLiteral("all"));
        state.section = textIs(view, "section", u"open") ? QStringLiteral("open") : QStringLiteral("closed");
    });
}

void JournalListState::clearFilters()
{
    filter([](JournalListState &state) {
        state.search.clear();
        state.side = QStringLiteral("all");
        state.tag.clear();
        state.sort = QStringLiteral("recent");
    });
}

const JournalRowIndex &JournalListState::indexFor(const JournalSources &sources)
{
    if (!closed_ || !closed_->sameRows(sources.trades)) {
        closed_.emplace(sources.trades, "closed_at");
        currenciesFresh_ = false;
    }
    if (!openRows_ || !openRows_->sameRows(sources.positions)) {
        openRows_.emplace(sources.positions, "opened_at");
        currenciesFresh_ = false;
    }
    if (!currenciesFresh_) {
        std::set<QString> currencies;
        addCurrencies(sources.trades, currencies);
        addCurrencies(sources.positions, currencies);
        currencies_ = QStringList(currencies.begin(), currencies.end());
        currenciesFresh_ = true;
    }
    return open() ? *openRows_ : *closed_;
}

void JournalListState::refilter(const JournalRowIndex &index, const QString &query,
                                const QString &effectiveCurrency)
{
    const QString shownTag = open() ? QString() : tag;
    if (filtered_ && filtered_->serial == index.serial() && filtered_->query == query &&
        filtered_->side == side && filtered_->tag == shownTag && filtered_->currency == effectiveCurrency)
        return;
    Filtered next{index.serial(), query, side, shownTag, effectiveCurrency, {}};
    // A longer query only narrows what the shorter one kept, so typing filters the kept rows.
    const bool narrowing = filtered_ && filtered_->serial == index.serial() && filtered_->side == side &&
                           filtered_->tag == shownTag && filtered_->currency == effectiveCurrency &&
                           query.contains(filtered_->query);
    const std::vector<int> &from = narrowing ? filtered_->rows : index.newestFirst();
    next.rows.reserve(from.size());
    for (int row : from) {
        if (index.matches(row, query, side, shownTag, effectiveCurrency)) next.rows.push_back(row);
    }
    filtered_ = std::move(next);
}

JournalListState::Build JournalListState::build(const JournalSources &sources)
{
    const JournalRowIndex &index = indexFor(sources);
    Build out;
    out.currencies = currencies_;
    out.effectiveCurrency = currencies_.contains(currency) ? currency : QString();
    out.tags = closed_->tags();
    out.sourceCount = int(index.rows().size());
    refilter(index, search.trimmed().toLower(), out.effectiveCurrency);
    ascending_ = sort == QLatin1String("oldest");

    const auto &rows = filtered_->rows;
    out.total = int(rows.size());
    const int lastPage = std::max(0, (out.total - 1) / kPageSize);
    out.page = std::clamp(page, 0, lastPage);
    const int first = out.page * kPageSize;
    const int end = std::min(first + kPageSize, out.total);
    for (int i = first; i < end; ++i) {
        const int row = ascending_ ? rows[std::size_t(out.total - 1 - i)] : rows[std::size_t(i)];
        out.pageRows.push_back(index.rows().items[std::size_t(row)]);
    }
    if (selectedKey) {
        for (const auto *row : out.pageRows)
            if (tradeKey(*row) == *selectedKey) out.selected = row;
    }
    if (!out.selected && !out.pageRows.empty()) out.selected = out.pageRows.front();

    for (const auto *issue : payloadIssues(sources.journal ? *sources.journal : boost::json::value())) {
        if (!sources.accountId || textIs(*issue, "account_id", *sources.accountId))
            out.issues.push_back(issue);
    }
    return out;
}

RecordList JournalListState::filteredRows() const
{
    RecordList out;
    const JournalRowIndex *index =
        open() ? (openRows_ ? &*openRows_ : nullptr) : (closed_ ? &*closed_ : nullptr);
    if (!index || !filtered_ || filtered_->serial != index->serial()) return out;
    out.owner = index->rows().owner;
    const auto &rows = filtered_->rows;
    out.items.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = ascending_ ? rows[rows.size() - 1 - i] : rows[i];
        out.items.push_back(index->rows().items[std::size_t(row)]);
    }
    return out;
}

boost::json::object journalViewDocument(const QString &name, const JournalListState &state)
{
    return {{"name", name.toStdString()},
            {"search", state.search.toStdString()},
            {"side", state.side.toStdString()},
            {"section", state.section.toStdString()}};
}

} // namespace ambrel

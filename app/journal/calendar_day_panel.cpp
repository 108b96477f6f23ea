#include "journal/calendar_day_panel.h"

#include "core/calendar_requests.h"
#include "core/formatting.h"
#include "core/journal_data.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/calendar_parts.h"
#include "journal/journal_format.h"
#include "journal/trade_views.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

using namespace calendar_parts;

// ---- the day's trades

namespace {

// The parts of one trade row that change from trade to trade of the same source and sign.
struct TradeRowTexts {
    StyledText *symbol = nullptr;
    StyledText *result = nullptr;
};

// Lays out one trade row inside `row`: the symbol over its source on the left, the result at the right.
TradeRowTexts buildTradeRow(QWidget *row, const JournalData &data, const boost::json::object &trade)
{
    row->setObjectName(QStringLiteral("calendarTrade"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    TradeRowTexts parts;
    parts.symbol = new StyledText(textUnder(trade, "symbol"), TextRole::bodyLarge);
    texts->addWidget(parts.symbol);
    texts->addWidget(new TradeSourceLabel(data, trade, 2));
    line->addLayout(texts, 1);
    parts.result = new StyledText(signedAmount(valueOrNull(trade, "net_pnl")));
    parts.result->setFont(appFont(13, 600));
    setTone(parts.result, pnlRole(valueOrNull(trade, "net_pnl")));
    line->addWidget(parts.result);
    return parts;
}

// Row sizes as measured through the row prototypes, by what decides them (the prototype's source,
// sign and text scale, the symbol, the result's advance and, for heights, the width): shared by
// every day list, so a day seen again, a refreshed journal or the page built again on a later visit
// measures only rows it has not seen. Dropped when the application's style sheet or font is another
// than the one they were measured under, or when a list sees its font or style change.
struct RowMeasures {
    QString stamp;
    QHash<QString, int> heights;                   // width, then the row's key
    QHash<QString, std::pair<QSize, QSize>> hints; // size hint and minimum size hint
    qsizetype bytes = 0;                           // of both, keys included
    // Past this all goes, to be measured again as rows are shown: a row's key is its symbol, source
    // and figures, some tens of characters.
    static constexpr qsizetype kMostBytes = 4 << 20;
    static constexpr qsizetype kEntryBytes = 64; // a hashed entry besides its key's text

    // Counts an entry just kept under `key`.
    void kept(const QString &key) { bytes += kEntryBytes + key.size() * qsizetype(sizeof(QChar)); }

    static RowMeasures &shared()
    {
        static RowMeasures measures;
        return measures;
    }
    static RowMeasures &current()
    {
        RowMeasures &measures = shared();
        const QString stamp = styleSheetStamp() + QLatin1Char('/') + QApplication::font().key();
        if (measures.stamp != stamp || measures.bytes > kMostBytes) {
            drop();
            measures.stamp = stamp;
        }
        return measures;
    }
    static void drop()
    {
        shared().heights.clear();
        shared().hints.clear();
        shared().bytes = 0;
    }
};

} // namespace

// The selected day's trades, one row each, in one widget: a day of a large journal holds
// hundreds, so rows are not widgets of their own. Each row is measured and painted by a row
// built as a single trade row would be, one for each source and sign of result, kept hidden
// off screen; only the rows in view are painted. A row opens its trade when tapped, or on Enter
// or Space while it is the current one; Tab goes from row to row as it would between widgets.
class CalendarTradeList : public QWidget {
public:
    CalendarTradeList(const JournalData &data, std::function<void(int)> open, QWidget *parent = nullptr)
        : QWidget(parent), data_(data), open_(std::move(open))
    {
        setObjectName(QStringLiteral("calendarTrades"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setTrades(const std::vector<boost::json::object> &trades)
    {
        rows_.clear();
        // Rows are built for each source and sign once and kept for the next days.
        if (prototypes_.size() > kKeptPrototypes) {
            prototypes_.clear();
            prototypeOf_.clear();
        }
        layouts_.clear();
        hints_.reset();
        current_ = -1;
        pressed_ = -1;
        rows_.reserve(trades.size());
        const QString scale = QString::number(textScaleFactor());
        for (const auto &trade : trades) {
            const TradeSource source = tradeSource(data_, trade);
            const PaletteRole tone = pnlRole(valueOrNull(trade, "net_pnl"));
            const QString key = source.platformIcon + QLatin1Char('\n') + source.text() + QLatin1Char('\n') +
                                QString::number(static_cast<int>(tone)) + QLatin1Char('\n') + scale;
            auto found = prototypeOf_.constFind(key);
            if (found == prototypeOf_.cend()) {
                Prototype kept{std::make_unique<QWidget>(), {}, key};
                kept.texts = buildTradeRow(kept.row.get(), data_, trade);
                // Shown within their hidden row, so that rendering the row draws them.
                for (QWidget *part : kept.row->findChildren<QWidget *>())
                    part->show();
                kept.row->setEnabled(isEnabled());
                kept.row->ensurePolished();
                found = prototypeOf_.insert(key, static_cast<int>(prototypes_.size()));
                prototypes_.push_back(std::move(kept));
            }
            rows_.push_back(
                Row{textUnder(trade, "symbol"), signedAmount(valueOrNull(trade, "net_pnl")), *found});
        }
        setAccessibleName(QString());
        updateGeometry();
        update();
    }

    int rowCount() const { return static_cast<int>(rows_.size()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const Layout &layout = layoutAt(width);
        return layout.tops.empty() ? 0 : layout.tops.back();
    }
    // As a column of the row widgets would have them: the widest row, the rows' heights summed.
    QSize sizeHint() const override { return hints().first; }
    QSize minimumSizeHint() const override { return hints().second; }

    // Where row `index` lies at the list's width.
    QRect rowRect(int index) const
    {
        const Layout &layout = layoutAt(width());
        if (index < 0 || index >= rowCount()) return QRect();
        const int top = layout.tops[static_cast<std::size_t>(index)];
        return QRect(0, top, width(), layout.tops[static_cast<std::size_t>(index) + 1] - top);
    }

    int rowAt(int y) const
    {
        const Layout &layout = layoutAt(width());
        if (rows_.empty() || y < 0 || y >= layout.tops.back()) return -1;
        const auto after = std::upper_bound(layout.tops.begin(), layout.tops.end(), y);
        return static_cast<int>(after - layout.tops.begin()) - 1;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (rows_.empty()) return;
        QPainter painter(this);
        const QRect exposed = event->rect();
        const int first = std::max(0, rowAt(exposed.top()));
        // Rows of the same look, texts and size paint alike: each is rendered once and drawn from
        // the kept picture on later paints, days and visits.
        const QString look =
            lookStamp(this) + QLatin1Char('\n') + QString::number(isEnabled()) + QLatin1Char('\n');
        for (int index = first; index < rowCount(); ++index) {
            const QRect box = rowRect(index);
            if (box.top() > exposed.bottom()) break;
            const Row &row = rows_[static_cast<std::size_t>(index)];
            const QString key = QStringLiteral("calendar trade\n") + look +
                                prototypes_[static_cast<std::size_t>(row.prototype)].key + QLatin1Char('\n') +
                                row.symbol + QLatin1Char('\n') + row.result + QLatin1Char('\n') +
                                QString::number(box.width()) + QLatin1Char('x') +
                                QString::number(box.height());
            // Through a picture on the panel's surface the list lies on, so that text edges blend
            // as they would drawn in place (rendered straight onto this painter, a widget inside a
            // window's paint lands elsewhere).
            drawKept(painter, this, box.topLeft(), box.size(), key, [this, index, &box](QPixmap &picture) {
                showRow(index, box.size()).render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            });
        }
    }

    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        switch (event->type()) {
        case QEvent::EnabledChange:
            // The rows read as disabled while the page loads, as row widgets would.
            for (const Prototype &prototype : prototypes_)
                prototype.row->setEnabled(isEnabled());
            update();
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::ApplicationFontChange:
        case QEvent::ApplicationPaletteChange:
            for (const Row &row : rows_)
                row.resultAdvance = -1;
            RowMeasures::drop();
            layouts_.clear();
            hints_.reset();
            updateGeometry();
            update();
            break;
        default:
            break;
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        pressed_ = rowAt(event->position().toPoint().y());
        if (pressed_ >= 0) setCurrent(pressed_, false);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
        const QPoint at = event->position().toPoint();
        const int pressed = std::exchange(pressed_, -1);
        if (pressed >= 0 && rect().contains(at) && rowAt(at.y()) == pressed) open_(pressed);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (current_ >= 0) open_(current_);
            return;
        case Qt::Key_Up:
            if (current_ > 0) setCurrent(current_ - 1, true);
            return;
        case Qt::Key_Down:
            if (current_ + 1 < rowCount()) setCurrent(current_ + 1, true);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

    // Tab and Backtab stop at each row before leaving the list.
    bool focusNextPrevChild(bool next) override
    {
        if (hasFocus()) {
            const int to = current_ + (next ? 1 : -1);
            if (to >= 0 && to < rowCount()) {
                setCurrent(to, true);
                return true;
            }
        }
        return QWidget::focusNextPrevChild(next);
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason || current_ < 0)
            setCurrent(rows_.empty() ? -1 : 0, event->reason() == Qt::TabFocusReason);
        else if (event->reason() == Qt::BacktabFocusReason)
            setCurrent(rowCount() - 1, true);
    }

private:
    struct Prototype {
        std::unique_ptr<QWidget> row;
        TradeRowTexts texts;
        QString key; // its source, sign and text scale
    };
    struct Row {
        QString symbol;
        QString result;
        int prototype = 0;
        mutable qreal resultAdvance = -1;
    };
    // Row tops at one width, the list's height last.
    struct Layout {
        int width = -1;
        std::vector<int> tops;
    };
    static constexpr std::size_t kKeptLayouts = 4;
    static constexpr std::size_t kKeptPrototypes = 32;

    // The prototype of row `index` showing that row, at `size` when given.
    QWidget &showRow(int index, QSize size = QSize()) const
    {
        const Row &row = rows_[static_cast<std::size_t>(index)];
        const Prototype &prototype = prototypes_[static_cast<std::size_t>(row.prototype)];
        if (prototype.texts.symbol->text() != row.symbol) prototype.texts.symbol->setText(row.symbol);
        if (prototype.texts.result->text() != row.result) prototype.texts.result->setText(row.result);
        if (size.isValid() && prototype.row->size() != size) prototype.row->resize(size);
        return *prototype.row;
    }

    // Rows of the same prototype and symbol whose results are as wide measure the same: the result
    // label is as wide as its text's advance rounded up, the rest goes to the symbol and source, and
    // a journal repeats symbols and result widths a lot.
    QString measureKey(const Row &row) const
    {
        if (row.resultAdvance < 0) {
            const Prototype &prototype = prototypes_[static_cast<std::size_t>(row.prototype)];
            row.resultAdvance = QFontMetricsF(prototype.texts.result->font()).horizontalAdvance(row.result);
        }
        return prototypes_[static_cast<std::size_t>(row.prototype)].key + QLatin1Char('\n') + row.symbol +
               QLatin1Char('\n') + QString::number(std::ceil(row.resultAdvance));
    }

    const Layout &layoutAt(int width) const
    {
        for (const Layout &layout : layouts_)
            if (layout.width == width) return layout;
        Layout layout{width, {}};
        layout.tops.reserve(rows_.size() + 1);
        RowMeasures &measures = RowMeasures::current();
        QHash<QString, int> &heights = measures.heights;
        const QString atWidth = QString::number(width) + QLatin1Char('\n');
        int top = 0;
        layout.tops.push_back(top);
        for (int index = 0; index < rowCount(); ++index) {
            const QString key = atWidth + measureKey(rows_[static_cast<std::size_t>(index)]);
            auto found = heights.constFind(key);
            if (found == heights.cend()) {
                found = heights.insert(key, showRow(index).heightForWidth(width));
                measures.kept(key);
            }
            top += *found;
            layout.tops.push_back(top);
        }
        if (layouts_.size() >= kKeptLayouts) layouts_.erase(layouts_.begin());
        layouts_.push_back(std::move(layout));
        return layouts_.back();
    }

    std::pair<QSize, QSize> hints() const
    {
        if (hints_) return *hints_;
        QSize hint(0, 0);
        QSize minimum(0, 0);
        RowMeasures &measures = RowMeasures::current();
        QHash<QString, std::pair<QSize, QSize>> &measured = measures.hints;
        for (int index = 0; index < rowCount(); ++index) {
            const QString key = measureKey(rows_[static_cast<std::size_t>(index)]);
            auto found = measured.constFind(key);
            if (found == measured.cend()) {
                const QWidget &row = showRow(index);
                found = measured.insert(key, std::make_pair(row.sizeHint(), row.minimumSizeHint()));
                measures.kept(key);
            }
            hint = QSize(std::max(hint.width(), found->first.width()), hint.height() + found->first.height());
            minimum = QSize(std::max(minimum.width(), found->second.width()),
                            minimum.height() + found->second.height());
        }
        hints_ = std::make_pair(hint, minimum);
        return *hints_;
    }

    void setCurrent(int index, bool reveal)
    {
        current_ = index;
        setAccessibleName(index >= 0 ? rows_[static_cast<std::size_t>(index)].symbol : QString());
        if (!reveal || index < 0) return;
        // As a scroll area brings a focused row widget into view.
        for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget()) {
                const QRect box = rowRect(index);
                const QPoint centre = mapTo(area->widget(), box.center());
                area->ensureVisible(centre.x(), centre.y(), 50, box.height() / 2 + 50);
                break;
            }
        }
    }

    const JournalData &data_;
    std::function<void(int)> open_;
    std::vector<Row> rows_;
    std::vector<Prototype> prototypes_;
    QHash<QString, int> prototypeOf_;
    mutable std::vector<Layout> layouts_;
    mutable std::optional<std::pair<QSize, QSize>> hints_;
    int current_ = -1;
    int pressed_ = -1;
};

namespace {

// The places of the scope's trades in the journal's list, by "id" text: made once per journal
// answer, so selecting a day does not read every trade again. Kept as (hash of the id's UTF-8,
// place) pairs in order, with no text copied per trade; a look-up checks the text of each match.
struct TradesById {
    decltype(TradeList::items) items;
    std::vector<std::pair<std::size_t, std::size_t>> places;

    std::size_t bytes() const
    {
        return sizeof(*this) + items.capacity() * sizeof(items[0]) + places.capacity() * sizeof(places[0]);
    }

    explicit TradesById(const TradeList &trades) : items(trades.items)
    {
        places.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            places.emplace_back(textUnderHash(*items[i], "id"), i);
        std::ranges::sort(places);
    }

    // The places of the trades whose "id" text is `id`, in the journal's order.
    void find(const QString &id, std::vector<std::size_t> &into) const
    {
        const std::optional<std::string> utf8 = recordUtf8(id);
        if (!utf8) return;
        const std::size_t hash = std::hash<std::string_view>{}(*utf8);
        const auto first = std::ranges::lower_bound(places, std::pair<std::size_t, std::size_t>{hash, 0});
        for (auto at = first; at != places.end() && at->first == hash; ++at) {
            if (textUnder(*items[at->second], "id") == id) into.push_back(at->second);
        }
    }
};

constexpr const char *kTradesByIdKey = "calendar trades by id";

// Made on a worker for each new journal answer before the calendar asks for it.
const bool kTradesByIdPrepared =
    (addJournalPreparer([](const JournalReading &reading) {
         return DerivedValues{
             derivedValue(kTradesByIdKey, std::make_shared<const TradesById>(reading.allTrades))};
     }),
     true);

} // namespace

CalendarDayPanel::CalendarDayPanel(const JournalData &data, QWidget *below, QWidget *parent)
    : QWidget(parent), data_(data)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    dayTitle_ = new StyledText(QString(), TextRole::titleLarge);
    dayTitle_->setObjectName(QStringLiteral("calendarDayTitle"));
    column->addWidget(dayTitle_);
    summary_ = mutedText(QString(), 12);
    summary_->setObjectName(QStringLiteral("calendarDaySummary"));
    column->addWidget(summary_);
    column->addWidget(new Divider(Qt::Horizontal, 1));
    tradeList_ = new QVBoxLayout;
    tradeList_->setSpacing(0);
    noTrades_ = new StyledText;
    noTrades_->setObjectName(QStringLiteral("calendarNoTrades"));
    noTrades_->setFont(appFont(12));
    noTrades_->setContentsMargins(0, 12, 0, 12);
    tradeList_->addWidget(noTrades_);
    trades_ = new CalendarTradeList(data_, [this](int index) {
        if (index < 0 || index >= static_cast<int>(dayTrades_.size())) return;
        emit tradeChosen(dayTrades_[static_cast<std::size_t>(index)]);
    });
    trades_->hide();
    tradeList_->addWidget(trades_);
    column->addLayout(tradeList_);
    column->addWidget(below);
}

void CalendarDayPanel::refresh(const JsonDocument &performance, const std::optional<QString> &selectedDate,
                               bool loading, const QString &currency)
{
    const QDate date =
        selectedDate ? QDate::fromString(*selectedDate, QStringLiteral("yyyy-MM-dd")) : QDate();
    dayTitle_->setText(!selectedDate    ? QStringLiteral("Select a day")
                       : date.isValid() ? englishDate(date, QStringLiteral("dddd, MMM d"))
                                        : *selectedDate);
    rebuildTrades(performance, selectedDate, loading);
    const auto *day = dayOf(performance, selectedDate);
    const boost::json::value &pnl = day ? valueOrNull(*day, "net_pnl") : boost::json::value();
    summary_->setText(
        QString::number(dayTrades_.size()) + QStringLiteral(" trades / ") +
        (!day || pnl.is_null() ? QStringLiteral("No realized result") : signedAmount(pnl, currency)));
}

const boost::json::object *CalendarDayPanel::dayOf(const JsonDocument &performance,
                                                   const std::optional<QString> &selectedDate)
{
    if (!selectedDate) return nullptr;
    for (const auto *day : calendarDays(performance))
        if (textUnder(*day, "date") == *selectedDate) return day;
    return nullptr;
}

std::vector<boost::json::object> CalendarDayPanel::findDayTrades(const boost::json::object *day) const
{
    std::vector<boost::json::object> found;
    const RefsOf<boost::json::object> listed =
        day ? recordObjects(*day, "trades") : RefsOf<boost::json::object>();
    if (listed.empty()) return found;
    QSet<QString> ids;
    for (const boost::json::object *trade : listed)
        ids.insert(textUnder(*trade, "id"));
    // The whole answer: a day of another month than the reporting one still finds its trades.
    const TradeList &trades = data_.allTrades();
    const auto byId = data_.derived<TradesById>(
        kTradesByIdKey, [&trades] { return TradesById(trades); },
        [&trades](const TradesById &kept) { return kept.items == trades.items; });
    // In the journal's order, as the day panel lists them.
    std::vector<std::size_t> places;
    for (const QString &id : ids)
        byId->find(id, places);
    std::ranges::sort(places);
    for (const std::size_t place : places)
        found.push_back(toJsonObject(*trades.items[place]));
    return found;
}

// The day's trades are looked up in the journal only when the day, the month or the journal changes.
void CalendarDayPanel::rebuildTrades(const JsonDocument &performance,
                                     const std::optional<QString> &selectedDate, bool loading)
{
    trades_->setEnabled(!loading);
    const auto source = std::make_tuple(static_cast<const void *>(performance.get()),
                                        static_cast<const void *>(data_.journal().get()), selectedDate);
    if (tradesBuiltFrom_ == source) return;
    tradesBuiltFrom_ = source;
    std::vector<boost::json::object> found = findDayTrades(dayOf(performance, selectedDate));
    // A refreshed journal mostly lists the same trades for the day: the list keeps its rows then.
    const bool same = found == dayTrades_ && trades_->rowCount() == static_cast<int>(found.size());
    dayTrades_ = std::move(found);
    if (!same) trades_->setTrades(dayTrades_);
    // Without its text while rows stand in its place, so nothing on the page reads "No trades".
    noTrades_->setText(dayTrades_.empty() ? QStringLiteral("No trades on this day.") : QString());
    noTrades_->setVisible(dayTrades_.empty());
    trades_->setVisible(!dayTrades_.empty());
}

} // namespace ambrel

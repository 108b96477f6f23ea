/*
 * Ranks the priced trades of one side by instrument and shows a tappable row for each, with a bar
 * for its share of the largest result. rows groups and sorts, and the constructor turns that
 * ranking into row widgets, the first four in view and the rest in a closed tile. setRows later
 * refills the same widgets as long as the symbols and their order are unchanged; when it returns
 * false, nothing was touched and the caller needs a new widget. Both paths get a row's text,
 * colour, bar and tap from shownOf, so they cannot drift apart.
 */
#include "analysis/instrument_results.h"

#include "analysis/performance_empty.h"
#include "analysis/tabular_text.h"
#include "core/trade_records.h"
#include "ui/divider.h"
#include "ui/expansion_tile.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace ambrel {
namespace {

constexpr int kShownRows = 4;
constexpr qreal kGap = 8;
constexpr qreal kInset = 6; // inside the highlight

QFont rowFont()
{
    return smallFont(13, QFont::DemiBold);
}

// "All" keeps every trade; "Long" and "Short" those whose direction is exactly "long" or "short".
bool onSide(const TradeRecord &trade, const std::optional<QString> &direction)
{
    return !direction || textIs(trade, "direction", *direction);
}

// Adding a view to the layout makes it a child of the list, which owns it from then on.
QWidget *rowList(const std::vector<InstrumentRowView *> &views, QWidget *parent)
{
    auto *list = new QWidget(parent);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (InstrumentRowView *view : views)
        layout->addWidget(view);
    return list;
}

} // namespace

InstrumentRowView::InstrumentRowView(InstrumentRow row, QString money, PaletteRole color, double fill,
                                     std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), row_(std::move(row)), money_(std::move(money)), color_(color), fill_(fill),
      onTap_(std::move(onTap))
{
    // The parameters have been moved from by now, so the count and texts must be read from the
    // members.
    const auto count = static_cast<qsizetype>(row_.trades.size());
    setToolTip(QStringLiteral("%1 trades · Net %2").arg(count).arg(money_));
    setAccessibleName(row_.symbol + QStringLiteral(", ") + money_);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize InstrumentRowView::sizeHint() const
{
    // The height follows the row font, with 16 pixels to spare; the width is only a hint, since
    // the size policy lets the row expand.
    return QSize(240, qCeil(QFontMetricsF(rowFont()).height() + 16));
}

void InstrumentRowView::paintEvent(QPaintEvent *)
{
    const AppPalette colors = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_ || hasFocus()) {
        QColor highlight = colors.accent();
        highlight.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlight);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QRectF inner = QRectF(rect()).adjusted(kInset, 0, -kInset, 0);
    // Symbol, bar and money share the width 2 : 3 : 2 after two gaps. A row 308 wide has 296
    // inside the insets and 280 without the gaps, so a unit is 40 and the boxes are 80, 120 and
    // 80. The lower bound of 0 keeps a very narrow row from getting negative boxes.
    const qreal unit = std::max(0.0, inner.width() - 2 * kGap) / 7;
    const QRectF symbolBox(inner.left(), inner.top(), 2 * unit, inner.height());
    const QRectF barBox(symbolBox.right() + kGap, inner.center().y() - 4, 3 * unit, 8);
    const QRectF moneyBox(barBox.right() + kGap, inner.top(), 2 * unit, inner.height());

    painter.setFont(rowFont());
    painter.setPen(colors.ink());
    const QString symbol =
        QFontMetricsF(rowFont()).elidedText(row_.symbol, Qt::ElideRight, symbolBox.width());
    painter.drawText(symbolBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, symbol);

    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.line());
    painter.drawRoundedRect(barBox, 3, 3);
    // The coloured part lies over the full-length track: a fill of 0.25 covers 30 of a bar 120
    // wide, and a fill of 0 leaves the bare track.
    if (fill_ > 0) {
        painter.setBrush(colors.color(color_));
        painter.drawRoundedRect(QRectF(barBox.left(), barBox.top(), barBox.width() * fill_, barBox.height()),
                                3, 3);
    }

    painter.setPen(colors.color(color_));
    drawTabular(painter, moneyBox, Qt::AlignRight | Qt::AlignVCenter, money_);
}

void InstrumentRowView::setRow(InstrumentRow row, QString money, PaletteRole color, double fill,
                               std::function<void()> onTap)
{
    // Compared before anything is moved. Only what can be seen counts here, and for the trades
    // that is their number.
    const bool same = row.trades.size() == row_.trades.size() && row.symbol == row_.symbol && money == money_ &&
                      color == color_ && fill == fill_;
    // Stored even when the row looks the same: an equal number of trades can still be different
    // trades, and the tap must open the current ones.
    row_ = std::move(row);
    onTap_ = std::move(onTap);
    if (same) return;
    money_ = std::move(money);
    color_ = color;
    fill_ = fill;
    const auto count = static_cast<qsizetype>(row_.trades.size());
    setToolTip(QStringLiteral("%1 trades · Net %2").arg(count).arg(money_));
    setAccessibleName(row_.symbol + QStringLiteral(", ") + money_);
    updateGeometry();
    update();
}

// The queued call has this row as its context, so it is dropped if the row is deleted first.
void InstrumentRowView::tapLater()
{
    // After the event returns: what the tap opens may rebuild the page and delete this row.
    if (onTap_) QMetaObject::invokeMethod(this, onTap_, Qt::QueuedConnection);
}

void InstrumentRowView::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void InstrumentRowView::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void InstrumentRowView::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the row and released outside does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tapLater();
}

void InstrumentRowView::keyPressEvent(QKeyEvent *event)
{
    // Without a tap action these keys go on to the base class like others, so a parent widget can
    // still handle them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        onTap_)
        return tapLater();
    QWidget::keyPressEvent(event);
}

// Makes one pass over the priced trades, whose results lie at the same index in pricedResults, and
// adds each trade and its result to its symbol's row. Rows are addressed by index, not by
// reference, because the vector may reallocate as it grows.
std::vector<InstrumentRow> InstrumentResults::rows(const PerformanceSample &sample, const QString &side)
{
    std::vector<InstrumentRow> rows;
    QHash<QString, std::size_t> indexOf;
    // Symbols are few: a text symbol's row is found by its bytes, read as text once per symbol.
    std::vector<std::pair<std::string_view, std::size_t>> byBytes;
    // Finds the row of a trade's symbol or appends an empty one. A trade without a readable symbol
    // is filed under "null".
    const auto rowOf = [&rows, &indexOf](const TradeRecord &trade) {
        const QString symbol = recordText(trade, "symbol").value_or(QStringLiteral("null"));
        auto found = indexOf.find(symbol);
        if (found == indexOf.end()) {
            found = indexOf.insert(symbol, rows.size());
            rows.push_back({symbol, {}, 0});
        }
        return *found;
    };
    const std::optional<QString> direction =
        side == QLatin1String("All") ? std::nullopt : std::optional<QString>(side.toLower());
    const RecordRefs &priced = sample.priced();
    for (std::size_t i = 0; i < priced.size(); ++i) {
        const TradeRecord *trade = priced[i];
        if (!onSide(*trade, direction)) continue;
        std::size_t row = 0;
        if (const std::optional<std::string_view> bytes = textBytes(*trade, "symbol")) {
            const auto known =
                std::ranges::find(byBytes, *bytes, &std::pair<std::string_view, std::size_t>::first);
            // The first trade of a symbol goes through rowOf and its index is remembered; later
            // ones with equal bytes skip the conversion to QString. The views point into the trade
            // records, which must stay in place until the loop ends.
            row = known != byBytes.end() ? known->second : byBytes.emplace_back(*bytes, rowOf(*trade)).second;
        } else {
            row = rowOf(*trade);
        }
        rows[row].trades.push_back(trade);
        rows[row].total += sample.pricedResults()[i];
    }
    // Largest result first, whether gain or loss, with ties settled by symbol. A at 50, C at -120
    // and B at 120 come out as B, C, A. The first row therefore has the largest size, which the
    // bar scale relies on.
    std::stable_sort(rows.begin(), rows.end(), [](const InstrumentRow &a, const InstrumentRow &b) {
        const double sizeA = std::fabs(a.total);
        const double sizeB = std::fabs(b.total);
        if (sizeA != sizeB) return sizeA > sizeB;
        return a.symbol < b.symbol;
    });
    return rows;
}

InstrumentResults::InstrumentResults(const PerformanceSample &sample, const QString &side, OpenTrades onOpen,
                                     QWidget *parent)
    : InstrumentResults(sample, rows(sample, side), std::move(onOpen), parent)
{
}

InstrumentResults::InstrumentResults(const PerformanceSample &sample,
                                     const std::vector<InstrumentRow> &ranked, OpenTrades onOpen,
                                     QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Returns with views_ empty, before front() is read from an empty ranking.
    if (ranked.empty()) {
        layout->addWidget(
            new PerformanceEmpty(QStringLiteral("No instrument results"),
                                 QStringLiteral("Closed trades for this side will appear here."), this));
        return;
    }
    auto *header = new QHBoxLayout;
    header->setContentsMargins(static_cast<int>(kInset), 0, static_cast<int>(kInset), 0);
    header->addWidget(new StyledText(QStringLiteral("Instrument"), TextRole::bodySmall, this));
    header->addStretch();
    auto *net = new StyledText(QStringLiteral("Net P/L"), TextRole::bodySmall, this);
    net->setAlignment(Qt::AlignRight);
    header->addWidget(net);
    layout->addLayout(header);
    layout->addWidget(new Divider(Qt::Horizontal, 9, this));

    const double scale = std::fabs(ranked.front().total);
    std::vector<InstrumentRowView *> &views = views_;
    for (const InstrumentRow &row : ranked) {
        Shown shown = shownOf(sample, row, scale, onOpen);
        views.push_back(new InstrumentRowView(row, std::move(shown.money), shown.color, shown.fill,
                                              std::move(shown.tap)));
    }
    const auto shown = std::min<std::size_t>(views.size(), kShownRows);
    layout->addWidget(rowList({views.begin(), views.begin() + static_cast<std::ptrdiff_t>(shown)}, this));
    // Six instruments give four rows and a closed tile named "2 more instruments"; with four or
    // fewer there is no tile.
    if (views.size() > kShownRows) {
        const auto further = views.size() - kShownRows;
        QWidget *rest = rowList({views.begin() + kShownRows, views.end()}, nullptr);
        more_ = new ExpansionTile(QStringLiteral("%1 more instruments").arg(further), rest, false, this);
        more_->setHeaderMetrics(34, QMargins());
        layout->addWidget(more_);
    }
    layout->addStretch();
}

// The bar is the row's size relative to the largest: with a scale of 120, a total of -30 gives
// 0.25. When every total is 0 the scale is 0 too, and the bar stays empty instead of dividing by
// zero. The tap holds its own symbol and trade list, so it does not depend on the row passed in.
InstrumentResults::Shown InstrumentResults::shownOf(const PerformanceSample &sample, const InstrumentRow &row,
                                                   double scale, const OpenTrades &onOpen)
{
    const TradeList trades = sample.listOf(row.trades);
    auto tap = [onOpen, symbol = row.symbol, trades]() {
        if (onOpen) onOpen(symbol, trades);
    };
    return {sample.money(row.total), PerformanceSample::signRole(row.total),
            scale > 0 ? std::fabs(row.total) / scale : 0, std::move(tap)};
}

bool InstrumentResults::setRows(const PerformanceSample &sample, const std::vector<InstrumentRow> &ranked,
                                OpenTrades onOpen)
{
    // All symbols are compared before any row changes, so a refusal leaves the old contents whole.
    // Rows A, B given a ranking of B, A are refused, since their places would have to swap.
    if (ranked.size() != views_.size()) return false;
    for (std::size_t i = 0; i < ranked.size(); ++i)
        if (ranked[i].symbol != views_[i]->row().symbol) return false;
    // Both sides are empty here, so the empty message still holds and there is no front row to
    // take a scale from.
    if (ranked.empty()) return true;
    const double scale = std::fabs(ranked.front().total);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        Shown shown = shownOf(sample, ranked[i], scale, onOpen);
        views_[i]->setRow(ranked[i], std::move(shown.money), shown.color, shown.fill, std::move(shown.tap));
    }
    return true;
}

// Searches at any depth, because the rows are children of the row lists and not of this widget.
QList<InstrumentRowView *> InstrumentResults::rowViews() const
{
    return findChildren<InstrumentRowView *>();
}

} // namespace ambrel

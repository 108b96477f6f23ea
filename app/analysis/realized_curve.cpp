/*
 * Draws the realized result of closed trades in one currency, as a running total or day by day.
 * CurveSeries::of filters and sorts the trades, builds both value lists and caches the latest
 * answer, from which RealizedCurve lays out its canvas and dates. CurveCanvas draws the grid and
 * end chip on each paint but takes the stroked line as a picture from CurveLineLayer, a small
 * store shared with worker threads under a mutex. CurvePainter does the geometry and drawing for
 * both. Value lists are compared by pointer, not content, so changed values must come in a new
 * list.
 */
#include "analysis/realized_curve.h"

#include "analysis/performance_toggle.h"
#include "core/formatting.h"
#include "core/heap_release.h"
#include "core/stretches.h"
#include "core/tasks.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/overview_panel_heading.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ambrel {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;

// Below these widths geometry() returns an undrawn result, and everything that paints from it does
// nothing.
constexpr qreal kSparkMinWidth = 12;
constexpr qreal kNormalMinWidth = 100;

// The trading day of a close: the fixed UTC−05:00 calendar day.
days journalDay(UtcTime time)
{
    // A close at 03:00 UTC on the 10th becomes 22:00 on the 9th and counts for the 9th. Floor,
    // unlike a plain duration cast, also rounds times before 1970 down to their own day.
    return floor<days>(time - hours(5)).time_since_epoch();
}

// A missing or unreadable close, or a time that cannot be formatted, gives an empty string rather
// than an error.
QString shortDate(const TradeRecord &trade)
{
    const std::optional<UtcTime> time = recordTime(trade, "closed_at");
    if (!time) return {};
    return formatJournalTime(*time, QStringLiteral("MMM d")).value_or(QString());
}

// Painted text ignores the theme, so the face is named and the scale fixed at 1.
QFont interFont(qreal pixels, int weight)
{
    QFont font(appFontFamilies().value(0, QStringLiteral("Inter")));
    font.setFamilies(appFontFamilies());
    font.setPixelSize(static_cast<int>(pixels));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Mixes channel by channel into an opaque colour: with opacity 0.13, a red of 1.0 over a red of
// 0.0 gives 0.13. Being opaque, the result hides whatever was painted beneath it, which a
// translucent brush would not.
QColor blended(const QColor &top, qreal opacity, const QColor &under)
{
    return QColor::fromRgbF(top.redF() * opacity + under.redF() * (1 - opacity),
                            top.greenF() * opacity + under.greenF() * (1 - opacity),
                            top.blueF() * opacity + under.blueF() * (1 - opacity));
}

} // namespace

namespace {

// A priced trade with what the curve reads of it, read once.
struct PricedTrade {
    // A view into the record's own text, not a copy, so an entry must not outlive the records it
    // was read from.
    std::string_view closedAt; // the text the trades are sorted by
    double pnl = 0;
    long long day = 0; // the UTC−05:00 day of the close
    const TradeRecord *trade = nullptr;
};

// The value must already be known to be a string, since get_string() does not convert. The bytes
// are not copied.
std::string_view utf8Of(const RecordValue &text)
{
    const boost::json::string_view view = text.get_string();
    return {view.data(), view.size()};
}

// A text currency is compared by its bytes (none equals a currency without UTF-8); other values
// as their plain text, as textIs compares them.
std::vector<PricedTrade> pricedTrades(const RecordRefs &trades, const QString &currency)
{
    // Converted once here, so that comparing a text currency costs no conversion per trade.
    const std::optional<std::string> wanted = recordUtf8(currency);
    // Read in stretches side by side, then joined in the trades' order.
    std::vector<std::vector<PricedTrade>> stretches(stretchesOf(trades.size()));
    // Each part writes to its own element of stretches, which was sized beforehand, so the parts
    // share no mutable state and need no lock.
    inStretches(trades.size(), [&](std::size_t part, std::size_t from, std::size_t to) {
        std::vector<PricedTrade> &found = stretches[part];
        found.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            const TradeRecord *trade = trades[i];
            const RecordValue *value = recordValue(*trade, "currency");
            if (!value) continue;
            // Reads as two cases: a text value is skipped when there is no UTF-8 form to match or
            // the bytes differ, and a value of another type is skipped when its plain text
            // differs.
            if (value->is_string() ? !wanted || utf8Of(*value) != *wanted : plainText(*value) != currency)
                continue;
            // A trade stays out of the curve unless it has a numeric net result and a close that
            // is text and parses as a time. The later code relies on this and does not check
            // again.
            const std::optional<double> pnl = recordNumber(*trade, "net_pnl");
            if (!pnl) continue;
            const RecordValue *closed = recordValue(*trade, "closed_at");
            if (!closed || !closed->is_string()) continue;
            const std::string_view closedAt = utf8Of(*closed);
            const std::optional<UtcTime> time = parseIsoDateTime(closedAt);
            if (!time) continue;
            found.push_back({closedAt, *pnl, journalDay(*time).count(), trade});
        }
    });
    std::vector<PricedTrade> kept;
    // With a single stretch its vector is taken over whole, without copying the entries.
    if (stretches.size() == 1) {
        kept = std::move(stretches.front());
    } else {
        std::size_t total = 0;
        for (const std::vector<PricedTrade> &found : stretches)
            total += found.size();
        kept.reserve(total);
        for (const std::vector<PricedTrade> &found : stretches)
            kept.insert(kept.end(), found.begin(), found.end());
    }
    // A time reads only in ASCII, where the bytes sort as the text does.
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.closedAt < b.closedAt; });
    return kept;
}

} // namespace

// The trades come back sorted by close, each with a readable result and close, which is what
// cumulativeResults and dailyResults demand of their input.
RecordRefs pricedCurveTrades(const RecordRefs &trades, const QString &currency)
{
    const std::vector<PricedTrade> kept = pricedTrades(trades, currency);
    RecordRefs priced;
    priced.reserve(kept.size());
    for (const PricedTrade &entry : kept)
        priced.push_back(entry.trade);
    return priced;
}

// Starts at 0, so n trades give n + 1 values: results of 50, −20 and 30 give 0, 50, 30, 60. An
// empty list gives the single value 0.
std::vector<double> cumulativeResults(const RecordRefs &trades)
{
    std::vector<double> values;
    values.reserve(trades.size() + 1);
    values.push_back(0.0);
    double running = 0;
    for (const TradeRecord *trade : trades) {
        const std::optional<double> pnl = recordNumber(*trade, "net_pnl");
        // A trade without a result breaks the precondition. Skipping it silently would leave the
        // values out of step with the trades.
        if (!pnl) throw std::invalid_argument("a curve trade without a net result");
        running += *pnl;
        values.push_back(running);
    }
    return values;
}

// Holds a leading 0, then one sum per trading day that has trades; days without trades get no
// entry. Results of 50 and −20 on one day and 30 on the next give 0, 30, 30. Days stand in the
// order they first appear, so the trades must come sorted by close.
std::vector<double> dailyResults(const RecordRefs &trades)
{
    std::vector<double> values{0.0};
    std::unordered_map<long long, std::size_t> slot;
    for (const TradeRecord *trade : trades) {
        const std::optional<double> pnl = recordNumber(*trade, "net_pnl");
        const std::optional<UtcTime> time = recordTime(*trade, "closed_at");
        if (!pnl || !time) throw std::invalid_argument("a curve trade without a result or close");
        const long long day = journalDay(*time).count();
        // values.size() is the index the next push_back will fill, so a new day's slot is recorded
        // just before its zero is appended. For a day already seen, try_emplace leaves the slot
        // alone and returns it.
        const auto [at, fresh] = slot.try_emplace(day, values.size());
        if (fresh) values.push_back(0.0);
        values[at->second] += *pnl;
    }
    return values;
}

namespace {

// One entry is enough: the Overview and the performance page show the same answer.
struct CachedSeries {
    // Held weakly so that the cache does not keep a replaced journal answer in memory. The
    // pointers in items may be followed only while this owner lives; the cache itself just
    // compares them.
    std::weak_ptr<const RecordValue> owner;
    RecordRefs items;
    QString currency;
    std::shared_ptr<const CurveSeries> series;
};
// A new journal answer's series is made on a worker before the screens ask for it.
std::mutex seriesGuard;
// Read and written under seriesGuard, from the interface and from workers alike.
CachedSeries cachedSeries;

} // namespace

// Returns the same object for the same trades and currency, and that identity lets canvases skip
// repaints and find painted lines. The lock covers the lookup and the swap but not the
// calculation, so a long journal does not hold up other callers; two threads that miss together
// each calculate, and the later swap stays in the cache.
std::shared_ptr<const CurveSeries> CurveSeries::of(const TradeList &trades, const QString &currency)
{
    {
        const std::lock_guard lock(seriesGuard);
        const CachedSeries &cached = cachedSeries;
        // The expired() test matters when both owners are null: they would compare equal, and bare
        // item pointers would then be trusted with nothing keeping their records alive. Lists
        // without an owner are therefore calculated anew.
        if (cached.series && !cached.owner.expired() && cached.owner.lock() == trades.owner &&
            cached.currency == currency && cached.items == trades.items)
            return cached.series;
    }

    // One reading of each trade for the three: the same values as pricedCurveTrades,
    // cumulativeResults and dailyResults give.
    const std::vector<PricedTrade> kept = pricedTrades(trades.items, currency);
    auto series = std::make_shared<CurveSeries>();
    series->priced.reserve(kept.size());
    std::vector<double> cumulative;
    cumulative.reserve(kept.size() + 1);
    cumulative.push_back(0.0);
    std::vector<double> daily{0.0};
    std::unordered_map<long long, std::size_t> slot;
    double running = 0;
    for (const PricedTrade &entry : kept) {
        series->priced.push_back(entry.trade);
        running += entry.pnl;
        cumulative.push_back(running);
        // Same slot scheme as in dailyResults, but with the day already worked out by
        // pricedTrades, so no close is parsed a second time.
        const auto [at, fresh] = slot.try_emplace(entry.day, daily.size());
        if (fresh) daily.push_back(0.0);
        daily[at->second] += entry.pnl;
    }
    series->cumulative = std::make_shared<const std::vector<double>>(std::move(cumulative));
    series->daily = std::make_shared<const std::vector<double>>(std::move(daily));
    // The entries are sorted by close, so the ends are the earliest and latest trades. Without
    // trades both dates stay empty.
    if (!series->priced.empty()) {
        series->firstDate = shortDate(*series->priced.front());
        series->lastDate = shortDate(*series->priced.back());
    }
    CachedSeries made{trades.owner, trades.items, currency, series};
    {
        const std::lock_guard lock(seriesGuard);
        std::swap(cachedSeries, made);
    }
    return series; // the one replaced goes here, outside the lock
}

// Thins points that share a column of columnWidth down to at most four. In one column, heights 5,
// 1, 3, 9, 4 become 5, 1, 9, 4: first, lowest, highest and last stay, and the 3 goes. Points must
// be ordered by x, because a column ends at the first point outside it.
std::vector<QPointF> columnOutline(const std::vector<QPointF> &points, qreal columnWidth)
{
    std::vector<QPointF> kept;
    std::size_t first = 0;
    while (first < points.size()) {
        const qreal column = std::floor(points[first].x() / columnWidth);
        std::size_t low = first, high = first, end = first + 1;
        for (; end < points.size() && std::floor(points[end].x() / columnWidth) == column; ++end) {
            if (points[end].y() < points[low].y()) low = end;
            if (points[end].y() > points[high].y()) high = end;
        }
        // Sorting the indices restores the drawing order, as the lowest point may come after the
        // highest. One point can fill several roles, and the equal neighbours are then skipped; a
        // column with a single point yields that point once.
        std::array<std::size_t, 4> picks{first, low, high, end - 1};
        std::sort(picks.begin(), picks.end());
        for (std::size_t i = 0; i < picks.size(); ++i) {
            if (i == 0 || picks[i] != picks[i - 1]) kept.push_back(points[picks[i]]);
        }
        first = end;
    }
    return kept;
}

// A null list is replaced by an empty one, so the other methods can dereference values_ without a
// check.
CurvePainter::CurvePainter(CurveValues values, AppPalette palette, std::optional<QColor> lineColor,
                           std::optional<QString> label)
    : values_(values ? std::move(values) : std::make_shared<const std::vector<double>>()), palette_(palette),
      lineColor_(std::move(lineColor)), label_(std::move(label))
{
}

// For USD the sign is split off so that it stands before the dollar sign, with the size formatted
// from the absolute value. A missing label does not equal "USD" and takes the plain form.
QString CurvePainter::axisText(double value, const std::optional<QString> &label)
{
    if (label == QStringLiteral("USD")) {
        const QString sign = value < 0 ? QStringLiteral("\u2212") : QString();
        return sign + QLatin1Char('$') + compactNumber(std::abs(value), 3);
    }
    return compactNumber(value, 3);
}

QFont CurvePainter::axisFont()
{
    return interFont(10, QFont::Normal);
}

QFont CurvePainter::endFont()
{
    return interFont(10, QFont::Bold);
}

CurveGeometry CurvePainter::geometry(const QSizeF &size) const
{
    return geometry(size, true);
}

// Everything for the grid and the end chip but, of the points, just the last one. This spares
// building a point per trade on each frame of a resize; such a geometry cannot be used to paint
// the line.
CurveGeometry CurvePainter::frameGeometry(const QSizeF &size) const
{
    return geometry(size, false);
}

// Spreads the values evenly across the plot by index, not by time, with the highest value at the
// top. For values 0, 50, 30 at 300 by 164 with no label, the gutter is 58 and the plot 236 by 148,
// so the points are (58, 156), (176, 8) and (294, 67.2).
CurveGeometry CurvePainter::geometry(const QSizeF &size, bool allPoints) const
{
    CurveGeometry g;
    const std::vector<double> &values = *values_;
    const qreal minWidth = sparkline() ? kSparkMinWidth : kNormalMinWidth;
    // The two-value minimum also protects the division by n - 1 below.
    if (size.width() < minWidth || values.size() < 2) return g;
    g.drawn = true;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    g.lo = *lo;
    g.hi = *hi;
    // A flat series would divide by zero. With a span of 1 each point gets hi - value = 0 and the
    // line runs along the top padding.
    const double span = g.hi == g.lo ? 1 : g.hi - g.lo;
    g.gutter = sparkline() ? 0 : (label_ ? 44 : 58);
    g.padding = sparkline() ? 2 : 8;
    g.plotHeight = size.height() - 2 * g.padding;
    g.plotWidth = size.width() - g.gutter - (sparkline() ? 1 : 6);
    if (!sparkline()) {
        // Four lines at equal steps from highest to lowest, so a range of 0 to 90 is labelled 90,
        // 60, 30, 0.
        for (int i = 0; i < 4; ++i) {
            g.gridY.push_back(g.padding + g.plotHeight * i / 3);
            g.axisLabels.push_back(axisText(g.hi - i * (g.hi - g.lo) / 3, label_));
        }
    }
    const auto n = values.size();
    const auto point = [&](std::size_t k) {
        return QPointF(g.gutter + k * g.plotWidth / (n - 1),
                       g.padding + (g.hi - values[k]) * g.plotHeight / span);
    };
    if (!allPoints) {
        g.points.push_back(point(n - 1));
        return g;
    }
    g.points.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        g.points.push_back(point(k));
    return g;
}

// The end marker belongs to labelled curves; without a label, in a sparkline or with fewer than
// two values there is no text, and neither dot nor chip is painted.
std::optional<QString> CurvePainter::endText() const
{
    if (sparkline() || !label_ || values_->size() < 2) return std::nullopt;
    return overviewResult(boost::json::value(values_->back()), label_);
}

QRectF CurvePainter::endChip(const QSizeF &size) const
{
    const std::optional<QString> text = endText();
    if (!text) return {};
    return endChip(size, geometry(size), *text);
}

// Places the text so that it ends 6 before the plot's right edge, then grows the box by 5 at each
// side and 3 above and below. paint() adds the same 5 and 3 back to position the text, so the two
// must change together.
QRectF CurvePainter::endChip(const QSizeF &size, const CurveGeometry &g, const QString &text) const
{
    if (!g.drawn) return {};
    const QFontMetricsF metrics(endFont());
    const qreal tw = metrics.horizontalAdvance(text);
    const qreal th = metrics.height();
    // The text goes 10 above the last point: at y 67.2 with a text height of 12 it starts at 45.2,
    // while a point at y 8 is held at 2. The inner max keeps the upper bound from falling below 2
    // on a very low canvas, as std::clamp requires ordered bounds.
    const qreal y = std::clamp(g.points.back().y() - th - 10, 2.0, std::max(2.0, size.height() - th));
    const qreal x = g.gutter + g.plotWidth - tw - 6;
    return QRectF(x - 5, y - 3, tw + 10, th + 6);
}

void CurvePainter::paint(QPainter &painter, const QSizeF &size) const
{
    paint(painter, size, geometry(size));
}

// The layers can be painted in separate calls, in the order grid, line, end, so that the line may
// come from a stored picture between the other two. The geometry must belong to this size and
// these values. kLine needs all the points; kGrid uses none and kEnd just the last.
void CurvePainter::paint(QPainter &painter, const QSizeF &size, const CurveGeometry &g, int layers) const
{
    if (!g.drawn) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = lineColor_.value_or(palette_.accent());

    if ((layers & kGrid) && !sparkline()) {
        QPen gridPen(palette_.line(), 0.8);
        gridPen.setCapStyle(Qt::FlatCap);
        painter.setFont(axisFont());
        const QFontMetricsF metrics(axisFont());
        for (std::size_t i = 0; i < g.gridY.size(); ++i) {
            const qreal y = g.gridY[i];
            painter.setPen(gridPen);
            if (!label_) {
                painter.drawLine(QPointF(g.gutter, y), QPointF(size.width(), y));
            } else {
                // Dashes of 3 with gaps of 2, the last one cut at the canvas edge.
                for (qreal x = g.gutter; x < size.width(); x += 5)
                    painter.drawLine(QPointF(x, y), QPointF(std::min(x + 3, size.width()), y));
            }
            // Long labels are shortened to fit the gutter. With a currency label they end 8 before
            // the plot; otherwise they start at the left edge.
            const QString text =
                metrics.elidedText(g.axisLabels[i], Qt::ElideRight, std::max<qreal>(0, g.gutter - 6));
            const qreal width = metrics.horizontalAdvance(text);
            const qreal x = label_ ? g.gutter - width - 8 : 0;
            painter.setPen(palette_.muted());
            painter.drawText(QPointF(x, y - 6 + metrics.ascent()), text);
        }
    }

    if (layers & kLine) {
        // A large journal puts hundreds of points in one pixel column. Stroking them all takes over
        // a second at 100,000 trades, and the raster engine keeps buffers as large as the largest
        // path it stroked for as long as the window lives. A column's first, lowest, highest and
        // last points keep the line's course, ends and extremes.
        const QPaintDevice *device = painter.device();
        // The width of one device pixel in the painter's units: at a ratio of 2 it is 0.5, so a
        // sharp screen keeps twice as many columns.
        const qreal pixel = 1 / std::max<qreal>(1, device ? device->devicePixelRatioF() : 1);
        const std::vector<QPointF> shown = columnOutline(g.points, pixel);
        QPainterPath line;
        line.moveTo(shown.front());
        for (std::size_t k = 1; k < shown.size(); ++k)
            line.lineTo(shown[k]);
        // A copy is closed down to the bottom edge for the fill. Closing the line itself would
        // make the stroke run down the sides and along the bottom.
        QPainterPath area = line;
        area.lineTo(g.gutter + g.plotWidth, size.height());
        area.lineTo(g.gutter, size.height());
        area.closeSubpath();
        QLinearGradient gradient(0, 0, 0, size.height());
        QColor top = color, bottom = color;
        top.setAlphaF(0.24);
        bottom.setAlphaF(0.01);
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        painter.fillPath(area, gradient);
        painter.setPen(QPen(color, sparkline() ? 1.15 : 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(line);
    }

    if (const std::optional<QString> text = (layers & kEnd) ? endText() : std::nullopt) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(g.points.back(), 3.6, 3.6);
        // A result of exactly zero takes the positive colour.
        const QColor labelColor = values_->back() >= 0 ? palette_.positive() : palette_.negative();
        const QRectF chip = endChip(size, g, *text);
        painter.setBrush(blended(labelColor, 0.13, palette_.surface()));
        painter.drawRoundedRect(chip, 5, 5);
        painter.setFont(endFont());
        painter.setPen(labelColor);
        const QFontMetricsF metrics(endFont());
        painter.drawText(QPointF(chip.x() + 5, chip.y() + 3 + metrics.ascent()), *text);
    }
    painter.restore();
}

// Lists are compared by pointer, so a new list with equal numbers still repaints. Of the palette
// the brightness alone is compared.
bool CurvePainter::shouldRepaint(const CurvePainter &previous) const
{
    return previous.values_ != values_ || previous.palette_.dark() != palette_.dark() ||
           previous.lineColor_ != lineColor_ || previous.label_ != label_;
}

// A stroked line kept as a picture, with the geometry needed to paint the grid and end chip around
// it. Layers sit in one list, latest used first, shared by all canvases and by workers that paint
// ahead. A layer is found again when its values, size, pixel ratio, brightness, colour and label
// all match.
struct CurveLineLayer {
    struct Key {
        CurveValues values;
        qreal ratio = 1;
        QSize size;
        bool dark = false;
        std::optional<QColor> lineColor;
        std::optional<QString> label;
        bool operator==(const Key &) const = default;
    };

    // The layer for `key`: one painted before (here or ahead, on a worker) if it is still kept,
    // else painted now.
    static std::shared_ptr<const CurveLineLayer> of(const Key &key)
    {
        // Painting happens between the two locked steps, not under the lock, so a slow stroke does
        // not block other lookups.
        if (std::shared_ptr<const CurveLineLayer> layer = find(key)) return layer;
        std::shared_ptr<const CurveLineLayer> layer = paint(key);
        keep(layer);
        return layer;
    }

    // Paints ahead, for the values of `next`, the layers kept for the same series of `previous`
    // (the running total or the days) with the size and colours they were painted in: a canvas
    // that is given the new values in place then finds its line ready. Runs on any thread.
    static void prepare(const CurveSeries &previous, const CurveSeries &next)
    {
        // The keys are collected under the lock and painted after it is released, because find()
        // and keep() take the same non-recursive mutex.
        std::vector<Key> wanted;
        {
            const std::lock_guard lock(guard());
            for (const std::shared_ptr<const CurveLineLayer> &layer : kept()) {
                const CurveValues values = layer->values.lock();
                if (!values) continue;
                // A stored key has null values, so the copy must be given the matching list of the
                // next series before it can be used.
                Key key = layer->key;
                if (values == previous.cumulative)
                    key.values = next.cumulative;
                else if (values == previous.daily)
                    key.values = next.daily;
                else
                    continue;
                if (std::ranges::find(wanted, key) == wanted.end()) wanted.push_back(std::move(key));
            }
        }
        // Looks up without touching, so that checking ahead does not change which layers count as
        // latest used.
        for (const Key &key : wanted)
            if (!find(key, false)) keep(paint(key));
    }

    // The layer painted and kept for `key`, if any; nothing is painted. Found, it counts as the latest
    // used unless `touch` is false.
    static std::shared_ptr<const CurveLineLayer> find(const Key &key, bool touch = true)
    {
        const std::lock_guard lock(guard());
        std::vector<std::shared_ptr<const CurveLineLayer>> &layers = kept();
        const auto found = std::find_if(layers.begin(), layers.end(),
                                        [&key](const auto &layer) { return layer->shows(key); });
        if (found == layers.end()) return nullptr;
        std::shared_ptr<const CurveLineLayer> layer = *found;
        if (touch) {
            // The local copy holds the layer while it is moved to the front; the order of the list
            // decides what keep() drops.
            layers.erase(found);
            layers.insert(layers.begin(), layer);
        }
        return layer;
    }

    // The same line as `other`'s but at another size.
    bool showsAtOtherSize(const Key &other) const
    {
        // The copy takes on this layer's size and ratio, so shows() then tests the values, colours
        // and label alone. If the sizes are equal and just the ratio differs, the answer is false.
        Key resized = other;
        resized.size = key.size;
        resized.ratio = key.ratio;
        return resized.size != other.size && shows(resized);
    }

    bool shows(const Key &other) const
    {
        // The expired() test rejects a layer whose values are gone, which would otherwise match a
        // key with null values.
        if (values.expired() || values.lock() != other.values) return false;
        // The stored key has null values, so they are cleared in the copy as well; the values were
        // compared on the line above.
        Key compared = other;
        compared.values = nullptr;
        return compared == key;
    }

    std::weak_ptr<const std::vector<double>> values;
    Key key;
    QImage picture;
    CurveGeometry geometry;

private:
    // A few are enough: the curves of the pages a trader moves between (each page's own values,
    // and those painted ahead for the next answer); a resize or a change of brightness paints anew.
    static constexpr std::size_t kKept = 8;

    static std::mutex &guard()
    {
        static std::mutex mutex;
        return mutex;
    }
    // Never destroyed: pictures must not outlive the application at exit.
    static std::vector<std::shared_ptr<const CurveLineLayer>> &kept()
    {
        static auto &layers = *new std::vector<std::shared_ptr<const CurveLineLayer>>;
        return layers;
    }

    static void keep(std::shared_ptr<const CurveLineLayer> layer)
    {
        // Declared before the lock and so destroyed after it: the pictures of dropped layers are
        // released once other threads can go on.
        std::vector<std::shared_ptr<const CurveLineLayer>> dropped;
        const std::lock_guard lock(guard());
        std::vector<std::shared_ptr<const CurveLineLayer>> &layers = kept();
        layers.insert(layers.begin(), std::move(layer));
        if (layers.size() > kKept) {
            dropped.assign(layers.begin() + kKept, layers.end()); // freed after the lock
            layers.resize(kKept);
        }
    }

    // An image rather than a pixmap, so that a worker can paint it.
    static std::shared_ptr<const CurveLineLayer> paint(const Key &key)
    {
        const CurvePainter curve(key.values, AppPalette(key.dark), key.lineColor, key.label);
        auto layer = std::make_shared<CurveLineLayer>();
        layer->values = key.values;
        layer->key = key;
        layer->key.values = nullptr; // held weakly: a replaced journal's values are not kept alive
        layer->geometry = curve.geometry(QSizeF(key.size));
        // The picture has device pixels, so a canvas of 300 by 164 at a ratio of 2 gets 600 by
        // 328. Setting the ratio on it lets the painter keep working in the canvas's own units and
        // tells paint() how wide a pixel column is.
        layer->picture = QImage((QSizeF(key.size) * key.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer->picture.setDevicePixelRatio(key.ratio);
        // A new QImage has undefined contents. If the curve is not drawn, the picture simply stays
        // transparent.
        layer->picture.fill(Qt::transparent);
        if (layer->geometry.drawn) {
            QPainter onto(&layer->picture);
            curve.paint(onto, QSizeF(key.size), layer->geometry, CurvePainter::kLine);
        }
        // Of the points only the last stays: the grid and the end chip need no other.
        if (layer->geometry.points.size() > 1)
            layer->geometry.points.erase(layer->geometry.points.begin(), layer->geometry.points.end() - 1);
        // Erasing does not give memory back, and a layer would otherwise hold room for one point
        // per trade.
        layer->geometry.points.shrink_to_fit();
        return layer;
    }
};

// The previous series is fetched first because of() replaces it in the cache. When of() returns
// the same series there is nothing to paint ahead.
void CurveSeries::prepare(const TradeList &trades, const QString &currency)
{
    std::shared_ptr<const CurveSeries> previous;
    {
        const std::lock_guard lock(seriesGuard);
        previous = cachedSeries.series;
    }
    const std::shared_ptr<const CurveSeries> next = of(trades, currency);
    if (previous && previous != next) CurveLineLayer::prepare(*previous, *next);
}

CurveCanvas::CurveCanvas(CurveValues values, std::optional<QColor> lineColor, std::optional<QString> label,
                         QWidget *parent)
    : QWidget(parent), values_(std::move(values)), lineColor_(std::move(lineColor)), label_(std::move(label))
{
}

// The earlier painter holds its own reference to the old list, so the comparison still works after
// values_ is replaced. The line is looked up at the next paint.
void CurveCanvas::setValues(CurveValues values)
{
    const CurvePainter before = painter();
    values_ = std::move(values);
    if (painter().shouldRepaint(before)) update();
}

CurvePainter CurveCanvas::painter() const
{
    return CurvePainter(values_, AppPalette::of(this), lineColor_, label_);
}

namespace {

// Reads the widget, so it belongs on the interface thread; a worker is handed the finished key.
CurveLineLayer::Key lineKeyOf(const CurveCanvas &canvas, const CurveValues &values,
                              const std::optional<QColor> &lineColor, const std::optional<QString> &label)
{
    return {values, canvas.devicePixelRatioF(), canvas.size(), AppPalette::of(&canvas).dark(), lineColor,
            label};
}

} // namespace

bool CurveCanvas::lineFitsSize() const
{
    return line_ && line_->shows(lineKeyOf(*this, values_, lineColor_, label_));
}

// Uses the line already held if it matches, then one from the store, then the old line stretched
// to a new size, and as a last resort paints one at once. That last case covers the first paint
// and changed values or colours, where the old picture would show something untrue.
void CurveCanvas::paintEvent(QPaintEvent *)
{
    const CurvePainter curve = painter();
    const CurveLineLayer::Key key = lineKeyOf(*this, values_, lineColor_, label_);
    bool stretched = false;
    if (!line_ || !line_->shows(key)) {
        if (std::shared_ptr<const CurveLineLayer> kept = CurveLineLayer::find(key)) {
            line_ = std::move(kept);
        } else if (line_ && line_->showsAtOtherSize(key)) {
            // A new size of the same line, as on every frame of a resize: a large journal's line
            // takes longer than a frame to stroke, so the last one is drawn stretched meanwhile.
            stretched = true;
            // The flag allows one worker loop per canvas. That loop follows later sizes itself, so
            // further resize frames need not start another.
            if (!paintingAhead_) startDetached(paintLineAhead());
        } else {
            line_ = CurveLineLayer::of(key);
        }
    }
    // The grid and the end chip are placed for the size now, however the line is drawn.
    const CurveGeometry resized = stretched ? curve.frameGeometry(QSizeF(size())) : CurveGeometry();
    const CurveGeometry &geometry = stretched ? resized : line_->geometry;
    QPainter canvas(this);
    curve.paint(canvas, size(), geometry, CurvePainter::kGrid);
    // The picture is scaled to the whole canvas, which stretches it when it was painted for
    // another size. Both geometries are checked, as either the present size or the painted one may
    // be too narrow for a curve.
    if (geometry.drawn && line_->geometry.drawn) canvas.drawImage(QRectF(rect()), line_->picture);
    curve.paint(canvas, size(), geometry, CurvePainter::kEnd);
}

// Paints the line for the canvas's size on a worker, again while the size moves on, then shows it.
QCoro::Task<> CurveCanvas::paintLineAhead()
{
    // The canvas may be destroyed while the worker paints, so this pointer is tested before any
    // member is touched again.
    const QPointer<CurveCanvas> self(this);
    paintingAhead_ = true;
    for (;;) {
        // Taken anew on each round to catch the latest size. The lambda copies it, and that copy
        // keeps the values alive while the worker paints.
        const CurveLineLayer::Key key = lineKeyOf(*this, values_, lineColor_, label_);
        auto paint = [key] { return CurveLineLayer::of(key); };
        std::shared_ptr<const CurveLineLayer> layer = co_await onWorker(std::move(paint));
        if (!self) co_return;
        const CurveLineLayer::Key now = lineKeyOf(*this, values_, lineColor_, label_);
        if (layer->shows(now)) {
            line_ = std::move(layer);
            break;
        }
        // Another brightness or other values: the next paint asks for its own line.
        if (!line_ || !line_->showsAtOtherSize(now)) break;
    }
    // Cleared before the repaint is requested, so that the next paint may start a new loop if the
    // size has changed again.
    paintingAhead_ = false;
    update();
}

RealizedCurve::RealizedCurve(TradeList trades, QString currency, bool compact, QWidget *parent)
    : QWidget(parent), trades_(std::move(trades)), currency_(std::move(currency)), compact_(compact)
{
    // Must come before build(), which reads the series for the canvas and the dates.
    series_ = CurveSeries::of(trades_, currency_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    build();
}

QString RealizedCurve::title() const
{
    return daily_ ? QStringLiteral("Daily net P/L") : QStringLiteral("Cumulative net P/L");
}

QString RealizedCurve::subtitle() const
{
    return currency_.isEmpty() ? QStringLiteral("Closed trades")
                               : QStringLiteral("Closed trades (%1)").arg(currency_);
}

// Both value lists are already in the series, so switching calculates nothing; the content is
// rebuilt because the title and the toggle change along with the curve.
void RealizedCurve::setDaily(bool daily)
{
    if (daily_ == daily) return;
    daily_ = daily;
    build();
}

QString RealizedCurve::canvasName(int count)
{
    return QStringLiteral("Realized result across %1 closed trades. Not account equity.").arg(count);
}

void RealizedCurve::setTrades(TradeList trades, QString currency)
{
    // Made before trades and currency are moved from below.
    std::shared_ptr<const CurveSeries> series = CurveSeries::of(trades, currency);
    const bool drawn = series->priced.size() >= 2;
    // The form is the same when the currency is unchanged and the curve, or the message in its
    // place, is still the right one. The canvas can then take the new values in place and find a
    // line painted ahead by CurveSeries::prepare. The threshold of two must match the one in
    // build().
    const bool sameForm = currency == currency_ && drawn == (canvas_ != nullptr);
    // The last hold on the replaced journal may be here: it is freed on a worker.
    freeOnWorker(this, std::make_pair(std::exchange(trades_, std::move(trades)),
                                      std::exchange(series_, std::move(series))));
    currency_ = std::move(currency);
    if (!sameForm) {
        build();
        return;
    }
    // Without a canvas the message is already showing and says the same for the new trades.
    if (!canvas_) return;
    canvas_->setValues(daily_ ? series_->daily : series_->cumulative);
    canvas_->setAccessibleName(canvasName(static_cast<int>(series_->priced.size())));
    firstDate_->setText(series_->firstDate);
    lastDate_->setText(series_->lastDate);
}

void RealizedCurve::build()
{
    // Rebuilt from its own switch, among others.
    retireWidget(content_);
    // These pointed into the retired content. setTrades also reads canvas_ to tell whether a curve
    // is showing, so it must be null when build() ends with the message.
    canvas_ = nullptr;
    firstDate_ = lastDate_ = nullptr;
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const QPointer<RealizedCurve> self(this);
    auto *pills = new PerformanceToggle({QStringLiteral("Cumulative"), QStringLiteral("Daily")},
                                        daily_ ? QStringLiteral("Daily") : QStringLiteral("Cumulative"),
                                        [self](const QString &chosen) {
                                            if (self) self->setDaily(chosen == QStringLiteral("Daily"));
                                        });
    const QWidget *top = window();
    if (compact_ && top && top->width() >= 600) {
        layout->addWidget(new OverviewPanelHeading(QStringLiteral("show_chart"), title(), subtitle(), pills));
    } else {
        auto *heading = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new StyledText(title(), TextRole::titleLarge));
        auto *sub = new StyledText(subtitle(), TextRole::bodySmall);
        setTone(sub, PaletteRole::muted);
        texts->addWidget(sub);
        heading->addLayout(texts, 1);
        heading->addWidget(pills, 0, Qt::AlignTop);
        layout->addLayout(heading);
    }

    const int count = static_cast<int>(series_->priced.size());
    const int height = compact_ ? 132 : 164;
    // Counts trades, not values: one trade already gives two values because of the leading 0, but
    // is not shown as a curve.
    if (count >= 2) {
        // The compact form passes the currency as label, which brings the end chip, dashed grid
        // lines and the narrower gutter of 44. The full form passes none.
        canvas_ = new CurveCanvas(daily_ ? series_->daily : series_->cumulative, std::nullopt,
                                  compact_ ? std::optional<QString>(currency_) : std::nullopt);
        canvas_->setFixedHeight(height);
        canvas_->setAccessibleName(canvasName(count));
        layout->addWidget(canvas_);
        auto *dates = new QHBoxLayout;
        // The 44 equals the labelled gutter in geometry(), so the first date starts beneath the
        // plot rather than beneath the axis labels.
        dates->setContentsMargins(compact_ ? 44 : 0, 0, 0, 0);
        for (StyledText **date : {&firstDate_, &lastDate_}) {
            auto *label = new StyledText(date == &firstDate_ ? series_->firstDate : series_->lastDate);
            label->setFont(appFont(10));
            setTone(label, PaletteRole::muted);
            dates->addWidget(label);
            // True just after the first label, which puts the stretch between the two dates and
            // pushes them to opposite ends.
            if (dates->count() == 1) dates->addStretch();
            *date = label;
        }
        layout->addLayout(dates);
    } else {
        auto *message = new StyledText(QStringLiteral("A curve appears after two priced closed trades."),
                                       TextRole::bodyMedium);
        message->setAlignment(Qt::AlignCenter);
        // As tall as the canvas would be, so the panel does not jump when a curve takes the
        // message's place.
        message->setMinimumHeight(height);
        setTone(message, PaletteRole::muted);
        layout->addWidget(message);
    }

    content_ = compact_ ? column : new Glass(column);
    // The local variable layout hides the method of that name, hence the explicit this.
    this->layout()->addWidget(content_);
}

} // namespace ambrel

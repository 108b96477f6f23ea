/*
 * Draws the average trade result for each trading session and weekday as a tinted table, and opens
 * a cell's trades when it is clicked. fill turns the sample's groups into cells stored row by row;
 * painting, hit testing and tooltips all read them through cell and share the geometry of
 * cellRect. The outer widget puts the table in a sideways scroller with a count line and legend,
 * or shows a placeholder when there are no timed trades. New samples are applied in place through
 * setSample, which returns false when the caller has to build a new widget instead.
 */
#include "analysis/session_heatmap.h"

#include "analysis/performance_empty.h"
#include "analysis/tabular_text.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ambrel {
namespace {

qreal scale()
{
    return textScaleFactor();
}

// Blends each channel linearly and returns an opaque colour. With opacity 0.25, a channel of 200
// over 100 gives 50 + 75 = 125; opacity 0 gives the lower colour unchanged.
QColor over(const QColor &top, const QColor &under, double opacity)
{
    const auto mix = [opacity](int a, int b) { return qRound(a * opacity + b * (1.0 - opacity)); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

// A 9-point rounded square in a palette colour, then its label.
class LegendItem : public QWidget {
public:
    LegendItem(PaletteRole color, const QString &label, QWidget *parent) : QWidget(parent), color_(color)
    {
        auto *row = new QHBoxLayout(this);
        // The left margin keeps the label clear of the painted square: 9 for the square and 6 for
        // the gap.
        row->setContentsMargins(15, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new StyledText(label, TextRole::bodySmall, this));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is looked up at each paint, so a repaint after a palette change picks up the
        // new one.
        painter.setBrush(AppPalette::of(this).color(color_));
        painter.drawRoundedRect(QRectF(0, (height() - 9) / 2.0, 9, 9), 2, 2);
    }

private:
    PaletteRole color_;
};

} // namespace

HeatmapTable::HeatmapTable(const PerformanceSample &sample, OpenTrades onOpen, QWidget *parent)
    : QWidget(parent), sample_(sample), onOpen_(std::move(onOpen))
{
    // fill must run before the size calls below, which count the weekdays and sessions it finds.
    fill(sample);
    // Without tracking, move events arrive only while a button is held, and the cursor wouldn't
    // change on hover.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(neededWidth());
    setFixedHeight(tableHeight());
}

// Swaps in a new sample and repaints only if something visible changed. The sample and callback
// are replaced even when nothing is repainted, so a later click opens the new trades.
void HeatmapTable::setSample(const PerformanceSample &sample, OpenTrades onOpen)
{
    // What is on screen is copied first, because fill overwrites these members.
    const std::vector<int> weekdays = weekdays_;
    const std::vector<QString> sessions = sessions_;
    std::vector<std::pair<std::optional<double>, std::size_t>> shown;
    // The mean and the trade count are what a cell's text, tint and tooltip depend on, apart from
    // the currency and the largest mean.
    for (const HeatmapCell &cell : cells_)
        shown.emplace_back(cell.mean, cell.trades ? cell.trades->size() : 0);
    const double largest = largest_;
    // Has to be compared before sample_ is overwritten. The same figures in another currency still
    // need a repaint, as the cell text is money.
    const bool sameCurrency = sample_.currency() == sample.currency();
    sample_ = sample;
    onOpen_ = std::move(onOpen);
    fill(sample);
    // Different rows or columns change the table's size as well as its content, so the layout is
    // told and the cell comparison is skipped.
    if (weekdays != weekdays_ || sessions != sessions_) {
        setMinimumWidth(neededWidth());
        setFixedHeight(tableHeight());
        updateGeometry();
        update();
        return;
    }
    bool same = sameCurrency && largest == largest_ && shown.size() == cells_.size();
    for (std::size_t i = 0; same && i < cells_.size(); ++i)
        same = shown[i] == std::make_pair(cells_[i].mean, cells_[i].trades ? cells_[i].trades->size() : 0);
    if (!same) update();
}

void HeatmapTable::fill(const PerformanceSample &sample)
{
    weekdays_.clear();
    sessions_.clear();
    cells_.clear();
    largest_ = 0;
    const auto &groups = sample.bySessionDay();
    bool saturday = false;
    bool sunday = false;
    for (const auto &group : groups) {
        saturday = saturday || group.key.weekday == 6;
        sunday = sunday || group.key.weekday == 7;
    }
    // Monday to Friday always have a column, while Saturday and Sunday get one only if a group
    // falls on them. Trades on Sunday alone give the columns 1 to 5 and 7.
    weekdays_ = {1, 2, 3, 4, 5};
    if (saturday) weekdays_.push_back(6);
    if (sunday) weekdays_.push_back(7);
    const auto &bySession = sample.bySession();
    for (const SessionWindow &window : sessionWindows()) {
        const bool present = std::any_of(bySession.begin(), bySession.end(),
                                         [&window](const auto &group) { return group.key == window.name; });
        // Off-hours gets a row only when the sample has trades in it; the other windows are listed
        // even when empty.
        if (window.name != QLatin1String("Off-hours") || present) sessions_.push_back(window.name);
    }
    for (const QString &session : sessions_) {
        for (const int weekday : weekdays_) {
            // A cell with no matching group keeps both values unset, which sets it apart from a
            // cell whose trades average zero.
            HeatmapCell cell{session, weekday, std::nullopt, std::nullopt};
            for (const auto &group : groups) {
                if (group.key.session != session || group.key.weekday != weekday) continue;
                cell.trades = group.trades;
                // A total of 30 over 3 trades gives 10. The division relies on a group holding at
                // least one trade.
                cell.mean = group.total / static_cast<double>(group.trades.size());
                largest_ = std::max(largest_, std::fabs(*cell.mean));
            }
            cells_.push_back(std::move(cell));
        }
    }
}

// Cells are stored row by row: with 5 weekdays, row 2 and column 3 is index 13. The column must be
// below the weekday count, since a larger one would address the next row.
const HeatmapCell &HeatmapTable::cell(int row, int column) const
{
    return cells_.at(static_cast<std::size_t>(row) * weekdays_.size() + static_cast<std::size_t>(column));
}

double HeatmapTable::opacityOf(const HeatmapCell &cell) const
{
    if (!cell.trades || !cell.mean) return 0;
    // Strength depends on size, not sign. With a largest mean of 200, a mean of -50 gives a ratio
    // of 0.25 and an opacity of 0.125, and the largest cell reaches 0.29. When every mean is zero
    // the ratio stays 0, which avoids dividing by zero.
    const double ratio = largest_ > 0 ? std::fabs(*cell.mean) / largest_ : 0;
    return 0.07 + 0.22 * ratio;
}

QString HeatmapTable::cellText(const HeatmapCell &cell) const
{
    return sample_.money(cell.trades ? cell.mean : std::nullopt);
}

QString HeatmapTable::tooltipOf(const HeatmapCell &cell) const
{
    const QString place = cell.session + QStringLiteral(" · ") + dayName(cell.weekday);
    if (!cell.trades) return place + QStringLiteral(" · No trades");
    // arg applies to the literal alone, so a percent sign in the session name would not be taken
    // as a placeholder.
    return place + QStringLiteral(" · %1 trades · Avg ").arg(cell.trades->size()) + sample_.money(cell.mean);
}

QString HeatmapTable::dayName(int weekday)
{
    static const QStringList names{QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                                   QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                                   QStringLiteral("Sun")};
    return weekday >= 1 && weekday <= 7 ? names.at(weekday - 1) : QString();
}

int HeatmapTable::neededWidth() const
{
    // At scale 1, five weekdays need 5 × 57 + 75 = 360 and all seven need 474. Rounding up keeps
    // the last column from losing a fraction.
    return qCeil((static_cast<qreal>(weekdays_.size()) * 57 + 75) * scale());
}

qreal HeatmapTable::sessionWidth() const
{
    return 75 * scale();
}

qreal HeatmapTable::dayWidth() const
{
    // Width beyond the session column is shared equally: at 500 wide and scale 1, five days get 85
    // each. fill always leaves at least five weekdays, so the divisor is never zero.
    return (width() - sessionWidth()) / static_cast<qreal>(weekdays_.size());
}

qreal HeatmapTable::headerHeight() const
{
    return 24 * scale();
}

qreal HeatmapTable::rowHeight() const
{
    return 32 * scale();
}

int HeatmapTable::tableHeight() const
{
    // At scale 1, four sessions take 24 + 4 × 32 = 152.
    return qCeil(headerHeight() + rowHeight() * static_cast<qreal>(sessions_.size()));
}

QSize HeatmapTable::sizeHint() const
{
    return QSize(neededWidth(), tableHeight());
}

QSize HeatmapTable::minimumSizeHint() const
{
    return sizeHint();
}

QRectF HeatmapTable::cellRect(int row, int column) const
{
    const QRectF slot(sessionWidth() + column * dayWidth(), headerHeight() + row * rowHeight(), dayWidth(),
                      rowHeight());
    // Trimming one unit from each side leaves a gap of two between neighbouring cells. At scale 1
    // and 360 wide, row 0 and column 1 has its slot at x 132, y 24 and its box at 133, 25, sized
    // 55 by 30.
    return slot.adjusted(1, 1, -1, -1);
}

std::optional<std::pair<int, int>> HeatmapTable::cellUnder(const QPointF &point) const
{
    // Tests the same boxes that are painted, so a point in a gap, the header or the session column
    // belongs to no cell.
    for (int row = 0; row < static_cast<int>(sessions_.size()); ++row) {
        for (int column = 0; column < static_cast<int>(weekdays_.size()); ++column) {
            if (cellRect(row, column).contains(point)) return std::make_pair(row, column);
        }
    }
    return std::nullopt;
}

void HeatmapTable::open(int row, int column) const
{
    const HeatmapCell &target = cell(row, column);
    if (!target.trades || !onOpen_) return;
    // A copy: the callback may rebuild the page and delete this table while it runs.
    const OpenTrades callback = onOpen_;
    // Both arguments are complete before the callback starts, so nothing here reads the cell or
    // sample_ once the table may be gone.
    callback(target.session + QStringLiteral(" · ") + dayName(target.weekday),
             sample_.listOf(*target.trades));
}

bool HeatmapTable::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QPointF point = help->pos();
    QString text;
    if (const auto found = cellUnder(point)) {
        // Points over a cell describe its trades; the branch below gives the hours of a session
        // when its name is pointed at.
        text = tooltipOf(cell(found->first, found->second));
    } else if (point.x() < sessionWidth() && point.y() >= headerHeight()) {
        // At scale 1, y 100 gives (100 - 24) / 32 = 2.375, so row 2. The test against the header
        // height keeps the value from going negative before the unsigned cast.
        const auto row = static_cast<std::size_t>((point.y() - headerHeight()) / rowHeight());
        for (const SessionWindow &window : sessionWindows()) {
            if (row < sessions_.size() && window.name == sessions_[row]) text = window.hours;
        }
    }
    // A gap or the header gives no text, and hiding removes the tip left from the previous cell.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    return true;
}

void HeatmapTable::paintEvent(QPaintEvent *)
{
    const AppPalette colors = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont label = smallFont(12);
    const QFont figures = smallFont(10);
    painter.setFont(label);
    painter.setPen(colors.muted());
    painter.drawText(QRectF(0, 0, sessionWidth(), headerHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Session"));
    for (int column = 0; column < static_cast<int>(weekdays_.size()); ++column) {
        const QRectF box(sessionWidth() + column * dayWidth(), 0, dayWidth(), headerHeight());
        painter.drawText(box, Qt::AlignCenter, dayName(weekdays_[static_cast<std::size_t>(column)]));
    }
    for (int row = 0; row < static_cast<int>(sessions_.size()); ++row) {
        // Set again for each row because the cells of the row before left the smaller figures font
        // in place.
        painter.setFont(label);
        painter.setPen(colors.muted());
        const QRectF nameBox(0, headerHeight() + row * rowHeight(), sessionWidth(), rowHeight());
        painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, sessions_[static_cast<std::size_t>(row)]);
        painter.setFont(figures);
        for (int column = 0; column < static_cast<int>(weekdays_.size()); ++column) {
            const HeatmapCell &target = cell(row, column);
            const QRectF box = cellRect(row, column);
            const QColor tint = PerformanceSample::signColor(target.mean, colors);
            painter.setPen(Qt::NoPen);
            // An empty cell has opacity 0, so it shows the plain fill colour whatever tint was
            // chosen.
            painter.setBrush(over(tint, colors.fill(), opacityOf(target)));
            painter.drawRoundedRect(box, 3, 3);
            // The box was drawn without a pen, so one is needed again before the text.
            painter.setPen(target.trades ? colors.ink() : colors.muted());
            drawTabular(painter, box, Qt::AlignCenter, cellText(target));
        }
    }
}

void HeatmapTable::mouseMoveEvent(QMouseEvent *event)
{
    const auto found = cellUnder(event->position());
    // The hand appears only over cells with trades, the same condition open applies before it
    // calls back.
    const bool live = found && cell(found->first, found->second).trades;
    setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

// Queues the row and column by value rather than a reference to the cell. The cell is looked up
// when the queued call runs, and Qt drops that call if the table has been deleted by then.
void HeatmapTable::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return;
    const auto found = cellUnder(event->position());
    if (!found) return;
    // After the event returns: what the cell opens may rebuild the page and delete this table.
    QMetaObject::invokeMethod(
        this, [this, cell = *found] { open(cell.first, cell.second); }, Qt::QueuedConnection);
}

SessionHeatmap::SessionHeatmap(const PerformanceSample &sample, OpenTrades onOpen, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    if (sample.bySessionDay().empty()) {
        layout->addWidget(new PerformanceEmpty(
            QStringLiteral("No timed trade results"),
            QStringLiteral("Priced trades with a recorded entry time will appear here."), this));
        // Leaves without creating a table or scroller; setSample and fitScroller recognise the
        // placeholder by their absence.
        return;
    }
    table_ = new HeatmapTable(sample, std::move(onOpen));
    scroller_ = new QScrollArea(this);
    // The scroll area takes ownership of the table, which is why it was created without a parent.
    scroller_->setWidget(table_);
    // The table stretches with the viewport, widening its day columns, but keeps its minimum width
    // and scrolls sideways below that.
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scroller_->setFixedHeight(table_->tableHeight());
    layout->addWidget(scroller_);

    countLine_ = countLineOf(sample);
    auto *footer = new QHBoxLayout;
    footer->setSpacing(12);
    count_ = new StyledText(countLine_, TextRole::bodySmall, this);
    footer->addWidget(count_, 1);
    footer->addWidget(new LegendItem(PaletteRole::negative, QStringLiteral("Loss"), this));
    footer->addWidget(new LegendItem(PaletteRole::positive, QStringLiteral("Gain"), this));
    layout->addLayout(footer);
    layout->addStretch();
}

QString SessionHeatmap::countLineOf(const PerformanceSample &sample)
{
    // Adds up the group sizes: groups of 3 and 5 trades give 8. A missing currency leaves its
    // place in the line empty.
    std::size_t timed = 0;
    for (const auto &group : sample.bySessionDay())
        timed += group.trades.size();
    return QStringLiteral("%1 timed trades · ").arg(timed) + sample.currency().value_or(QString()) +
           QStringLiteral(" · Fixed UTC windows");
}

bool SessionHeatmap::setSample(const PerformanceSample &sample, OpenTrades onOpen)
{
    // The placeholder and the table can't replace each other in place. False is returned when the
    // sample becomes empty while a table is shown, or gains timed trades while the placeholder is.
    if (sample.bySessionDay().empty() != !table_) return false;
    if (!table_) return true;
    // The old sizes are read before the table changes, so the scroller is refitted only when they
    // differ.
    const int needed = table_->neededWidth();
    const int height = table_->tableHeight();
    table_->setSample(sample, std::move(onOpen));
    if (table_->neededWidth() != needed || table_->tableHeight() != height) fitScroller();
    const QString line = countLineOf(sample);
    if (line != countLine_) {
        countLine_ = line;
        count_->setText(line);
    }
    return true;
}

void SessionHeatmap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width decides whether the sideways bar is needed, so the height is worked out again on
    // each resize.
    fitScroller();
}

void SessionHeatmap::fitScroller()
{
    if (!scroller_) return;
    // Room for the sideways scroll bar only while the table is wider than the panel.
    const bool scrolls = table_->neededWidth() > scroller_->width();
    // A table needing 474 in a scroller 400 wide gets the bar's height added; at 500 wide nothing
    // is added. Without the extra room the bar would cover the last row, as vertical scrolling is
    // off.
    const int bar = scrolls ? scroller_->horizontalScrollBar()->sizeHint().height() : 0;
    scroller_->setFixedHeight(table_->tableHeight() + bar);
}

} // namespace ambrel

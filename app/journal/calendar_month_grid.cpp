/*
 * Shows one month as a title row with two step buttons, a row of weekday names and a grid of
 * painted day buttons. A refresh sets the texts and then lets the grid rebuild decide, by the
 * answer's address, the selected date and the loading flag, whether cells are replaced, updated or
 * left alone. Each day record is first reduced to plain texts and flags, which its button keeps
 * and paints from. Clicks only send signals out; the month and the marked day change when the next
 * refresh brings them.
 */
#include "journal/calendar_month_grid.h"

#include "core/calendar_requests.h"
#include "core/formatting.h"
#include "core/trade_records.h"
#include "journal/calendar_parts.h"
#include "journal/journal_format.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace ambrel {

using namespace calendar_parts;

namespace {

// Day cells and the blanks before them share this height, so the first row is as tall as the
// others.
constexpr int kCellHeight = 88;

// Replaces the colour's alpha instead of multiplying it; the colour comes by value, so the
// caller's own stays as it was.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// One day of the grid: its number, result and trade count on a frame that shows selection and sign.
class DayCellButton : public QAbstractButton {
public:
    explicit DayCellButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("calendarDay"));
        setFixedHeight(kCellHeight);
        setMinimumWidth(20);
        // Ignoring the width hint leaves the column widths to the grid's equal stretch, whatever a
        // cell shows.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    // Shows another day: the same button serves every month.
    void setCell(CalendarDayCell cell, boost::json::value pnl, QString date)
    {
        cell_ = std::move(cell);
        pnl_ = std::move(pnl);
        date_ = std::move(date);
        // The button has no text of its own, since everything is painted, so this name is what a
        // screen reader gets, for example "14 No trades".
        setAccessibleName(QStringLiteral("%1 %2")
                              .arg(cell_.number)
                              .arg(cell_.hasTrades ? cell_.result + QLatin1Char(' ') + cell_.count
                                                   : QStringLiteral("No trades")));
        update();
    }

    const QString &date() const { return date_; }

protected:
    // A cell looks the same on every visit to its month: it is painted once per look and drawn
    // from the kept picture after that.
    void paintEvent(QPaintEvent *) override
    {
        // The key has to name everything paintCell reads, or a cell would be drawn from a picture
        // of another look; the enabled state is in it because disabled text is fainter. Line
        // breaks part the free texts, since number 1 with result "2" would otherwise read like
        // number 12. The four flags need none, as each is a single digit.
        const QString key =
            QStringLiteral("calendar day\n") + lookStamp(this) + QLatin1Char('\n') +
            QString::number(width()) + QLatin1Char('x') + QString::number(height()) + QLatin1Char('\n') +
            QString::number(isEnabled()) + QString::number(static_cast<int>(cell_.fill)) +
            QString::number(cell_.selected) + QString::number(cell_.hasTrades) + QLatin1Char('\n') +
            QString::number(cell_.number) + QLatin1Char('\n') + cell_.result + QLatin1Char('\n') +
            cell_.count + QLatin1Char('\n') + QString::number(pnlColor(pnl_, this).rgba());
        QPainter painter(this);
        // paintCell measures by the widget's own rectangle, so the picture takes the cell's full
        // size and is drawn at its origin.
        drawKept(painter, this, QPoint(), size(), key, [this](QPixmap &picture) {
            QPainter onPicture(&picture);
            paintCell(onPicture);
        });
    }

private:
    void paintCell(QPainter &painter) const
    {
        const AppPalette palette = AppPalette::of(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half pixel centres the one pixel outline on a pixel row, which keeps it sharp at a
        // ratio of 1. The grid has no spacing, so this inset is also what parts neighbouring
        // frames.
        const QRectF frame = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        QPainterPath path;
        path.addRoundedRect(frame, 5, 5);
        switch (cell_.fill) {
        case CalendarDayCell::Fill::selected:
            painter.fillPath(path, withOpacity(palette.accent(), 0.12));
            break;
        case CalendarDayCell::Fill::positive:
            painter.fillPath(path, withOpacity(palette.positive(), 0.07));
            break;
        case CalendarDayCell::Fill::negative:
            painter.fillPath(path, withOpacity(palette.negative(), 0.07));
            break;
        case CalendarDayCell::Fill::none:
            break;
        }
        painter.setPen(QPen(cell_.selected ? palette.accent() : palette.line(), 1));
        painter.drawPath(path);
        // Set after the frame is drawn, so a disabled cell fades its texts only and keeps its fill
        // and outline.
        if (!isEnabled()) painter.setOpacity(0.6);

        const QRectF inner = QRectF(rect()).adjusted(9, 9, -9, -9);
        painter.setPen(palette.muted());
        painter.setFont(appFont(11));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop, QString::number(cell_.number));
        if (!cell_.hasTrades) {
            painter.setFont(appFont(9));
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("No trades"));
            return;
        }
        QFont result = appFont(12, 600);
        const qreal width = QFontMetricsF(result).horizontalAdvance(cell_.result);
        // A result too wide for the cell is scaled down to fit: 90 wide in 60 of room gives 12 *
        // 60 / 90 = 8 pixels. The cast rounds down, and the size stops at 6, so a very narrow cell
        // can still overflow.
        if (width > inner.width() && inner.width() > 0)
            result.setPixelSize(std::max(6, static_cast<int>(12 * inner.width() / width)));
        const QFont count = appFont(10);
        const qreal countHeight = QFontMetricsF(count).height();
        painter.setFont(result);
        painter.setPen(pnlColor(pnl_, this));
        // The bottom edge is raised by the height of the count line plus 2, so the result stands
        // above the count drawn next.
        painter.drawText(inner.adjusted(0, 0, 0, -countHeight - 2), Qt::AlignLeft | Qt::AlignBottom,
                         cell_.result);
        painter.setFont(count);
        painter.setPen(palette.muted());
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, cell_.count);
    }

    CalendarDayCell cell_;
    // Kept beside the cell's texts because the result's colour is taken from the value, not from
    // the formatted string.
    boost::json::value pnl_;
    QString date_;
};

} // namespace

// The number comes from the position in the list, not from the record's date: index 0 shows 1, so
// the list has to begin with the first of the month. Without a closed trade the result and count
// stay empty.
CalendarDayCell calendarDayCell(const boost::json::object &day, int index,
                                const std::optional<QString> &selectedDate)
{
    CalendarDayCell cell;
    cell.number = index + 1;
    const std::int64_t count = dayClosedCount(day);
    cell.hasTrades = count >= 1;
    cell.selected = selectedDate && textUnder(day, "date") == *selectedDate;
    if (cell.hasTrades) {
        cell.result = signedAmount(valueOrNull(day, "net_pnl"));
        cell.count = QString::number(count) + QStringLiteral(" trade") +
                     (count == 1 ? QString() : QStringLiteral("s"));
    }
    // Selection outranks the sign, so a selected losing day gets the accent fill. Among the other
    // traded days a result of exactly 0, or one that can't be read as a number, counts as
    // positive.
    if (cell.selected)
        cell.fill = CalendarDayCell::Fill::selected;
    else if (cell.hasTrades)
        cell.fill = readNumber(valueOrNull(day, "net_pnl")).value_or(0) >= 0
                        ? CalendarDayCell::Fill::positive
                        : CalendarDayCell::Fill::negative;
    return cell;
}

// Builds the parts that last as long as the widget; the title, the caption and the day cells stay
// empty until the first refresh.
CalendarMonthGrid::CalendarMonthGrid(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *header = new QHBoxLayout;
    monthTitle_ = new StyledText(QString(), TextRole::titleLarge);
    monthTitle_->setObjectName(QStringLiteral("calendarMonth"));
    header->addWidget(monthTitle_, 1);
    previous_ = new QToolButton;
    previous_->setIcon(materialIcon(QStringLiteral("chevron_left")));
    previous_->setToolTip(QStringLiteral("Previous month"));
    previous_->setAutoRaise(true);
    connect(previous_, &QToolButton::clicked, this, [this] { emit shiftRequested(-1); });
    next_ = new QToolButton;
    next_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    next_->setToolTip(QStringLiteral("Next month"));
    next_->setAutoRaise(true);
    connect(next_, &QToolButton::clicked, this, [this] { emit shiftRequested(1); });
    header->addWidget(previous_);
    header->addWidget(next_);
    column->addLayout(header);

    // Seven equal stretches without spacing, here and in the grid below, keep each name over its
    // column.
    auto *weekdays = new QHBoxLayout;
    weekdays->setSpacing(0);
    for (const char *name : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
        auto *label = mutedText(QString::fromLatin1(name), 10);
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        weekdays->addWidget(label, 1);
    }
    column->addLayout(weekdays);

    grid_ = new QGridLayout;
    grid_->setSpacing(0);
    for (int day = 0; day < 7; ++day)
        grid_->setColumnStretch(day, 1);
    column->addLayout(grid_);
    caption_ = mutedText(QString(), 10);
    caption_->setObjectName(QStringLiteral("calendarCaption"));
    column->addWidget(caption_);
}

// Both month buttons are off while loading, so no further step can be asked for from here until an
// answer is shown.
void CalendarMonthGrid::refresh(const QDate &month, const JsonDocument &performance,
                                const std::optional<QString> &selectedDate, bool loading,
                                const QString &currency)
{
    monthTitle_->setText(englishDate(month, QStringLiteral("MMMM yyyy")));
    previous_->setEnabled(!loading);
    next_->setEnabled(!loading);
    caption_->setText(QStringLiteral("Grouped by broker close time / UTC\u221205:00 / ") + currency);
    rebuildGrid(performance, selectedDate, loading);
}

void CalendarMonthGrid::rebuildGrid(const JsonDocument &performance,
                                    const std::optional<QString> &selectedDate, bool loading)
{
    // The answer is told apart by its address alone, so new data has to come as a new document;
    // one changed in place would pass for the same.
    const void *source = performance.get();
    const bool sameSource = gridBuiltFrom_ == source;
    if (sameSource && gridSelection_ == selectedDate && gridLoading_ == loading) return;
    gridBuiltFrom_ = source;
    gridSelection_ = selectedDate;
    gridLoading_ = loading;
    const auto days = calendarDays(performance);
    // A month answer gets cells of its own; a change of the selected day or of the loading state
    // only updates them.
    if (!sameSource) {
        // The list holds plain pointers to the cells in the layout, so both are emptied together.
        retireLayoutItems(grid_);
        dayCells_.clear();
        // Positions count on from the blanks. With 2 of them the first day lands in row 0, column
        // 2, under WED, and the day at index 5 has position 7, which starts row 1.
        const int leading = leadingEmptyDays(performance);
        for (int blank = 0; blank < leading; ++blank) {
            auto *empty = new QWidget;
            empty->setFixedHeight(kCellHeight);
            grid_->addWidget(empty, 0, blank);
        }
        for (std::size_t index = 0; index < days.size(); ++index) {
            auto *cell = new DayCellButton;
            // Captures the button and not the date, so a click reports the date the cell holds at
            // that moment.
            connect(cell, &QAbstractButton::clicked, this, [this, cell] { emit daySelected(cell->date()); });
            const int position = leading + static_cast<int>(index);
            grid_->addWidget(cell, position / 7, position % 7);
            dayCells_.push_back(cell);
        }
    }
    // Runs for new and kept cells alike. The indexes match because the cells were made from this
    // same answer, one per day, and the cast holds because only DayCellButton objects are put in
    // the list.
    for (std::size_t index = 0; index < days.size(); ++index) {
        const boost::json::object &day = *days[index];
        auto *cell = static_cast<DayCellButton *>(dayCells_[index]);
        cell->setCell(calendarDayCell(day, static_cast<int>(index), selectedDate),
                      valueOrNull(day, "net_pnl"), textUnder(day, "date"));
        cell->setEnabled(!loading);
    }
}

} // namespace ambrel

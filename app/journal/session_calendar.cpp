#include "journal/session_calendar.h"

#include "core/trade_records.h"

#include "core/api.h"
#include "core/calendar_requests.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "journal/journal_format.h"
#include "journal/trade_views.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/navigation_scope.h"
#include "ui/notice.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/serialize.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {
namespace {

constexpr int kCellHeight = 88;
constexpr int kWideAbove = 900;
const QString kTimezone = QStringLiteral("UTC-05:00");
const QString kNotesSaved = QStringLiteral("Session notes saved.");

template <class Object> QString textOf(const Object &object, const char *key)
{
    return recordText(object, key).value_or(QString());
}

std::int64_t countOf(const boost::json::object &day)
{
    const auto *value = day.if_contains("closed_count");
    if (!value) return 0;
    const std::optional<double> number = readNumber(*value);
    return number ? wholePart(*number).value_or(0) : 0;
}

const boost::json::value &pnlOf(const boost::json::object &object)
{
    static const boost::json::value none;
    const auto *value = object.if_contains("net_pnl");
    return value ? *value : none;
}

const boost::json::object *calendarOf(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return nullptr;
    const auto *calendar = performance->as_object().if_contains("calendar");
    return calendar ? calendar->if_object() : nullptr;
}

std::vector<const boost::json::object *> daysOf(const JsonDocument &performance)
{
    std::vector<const boost::json::object *> days;
    const auto *calendar = calendarOf(performance);
    const auto *list = calendar ? calendar->if_contains("days") : nullptr;
    if (!list || !list->is_array()) return days;
    for (const auto &day : list->get_array())
        if (day.is_object()) days.push_back(&day.get_object());
    return days;
}

int leadingEmptyDays(const JsonDocument &performance)
{
    const auto *calendar = calendarOf(performance);
    const auto *value = calendar ? calendar->if_contains("leading_empty_days") : nullptr;
    const auto number = value ? readNumber(*value) : std::nullopt;
    return number ? std::clamp(static_cast<int>(*number), 0, 6) : 0;
}

QString fingerprintOf(const QString &notes, const QString &tags)
{
    const boost::json::array pair{boost::json::string(notes.toStdString()),
                                  boost::json::string(tags.toStdString())};
    return QString::fromStdString(boost::json::serialize(pair));
}

QString englishDate(const QDate &date, const QString &pattern)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, pattern);
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The application's style sheet as a number, hashed again only when the sheet is another text.
QString styleSheetStamp()
{
    static QString hashed;
    static QString stamp;
    const QString sheet = qApp->styleSheet();
    if (stamp.isEmpty() || !sheet.isSharedWith(hashed)) {
        hashed = sheet;
        stamp = QString::number(qHash(sheet));
    }
    return stamp;
}

// What the size and look of the page's painted parts follow besides their own content: the
// application's style sheet and font, and the brightness and surface at `context`. Part of every
// key under which those parts are kept across days, refreshes and visits.
QString lookStamp(const QWidget *context)
{
    const AppPalette palette = AppPalette::of(context);
    return styleSheetStamp() + QLatin1Char('/') + QApplication::font().key() + QLatin1Char('/') +
           QString::number(palette.surface().rgba()) + QLatin1Char('/') +
           QString::number(context->devicePixelRatioF());
}

// A part painted once into a picture filled with the panel's surface (the panels here are `Glass`,
// a plain surface), kept in the application's pixmap cache under `key` and drawn from there while
// its look stays the same.
template <typename Paint>
void drawKept(QPainter &painter, const QWidget *context, QPoint at, QSize size, const QString &key,
              Paint paint)
{
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        const qreal ratio = context->devicePixelRatioF();
        picture = QPixmap((QSizeF(size) * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        picture.fill(AppPalette::of(context).surface());
        paint(picture);
        QPixmapCache::insert(key, picture);
    }
    painter.drawPixmap(at, picture);
}

// One day of the grid: its number, result and trade count on a frame that shows selection and sign.
class DayCellButton : public QAbstractButton {
public:
    explicit DayCellButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("calendarDay"));
        setFixedHeight(kCellHeight);
        setMinimumWidth(20);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    // Shows another day: the same button serves every month.
    void setCell(CalendarDayCell cell, boost::json::value pnl, QString date)
    {
        cell_ = std::move(cell);
        pnl_ = std::move(pnl);
        date_ = std::move(date);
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
        const QString key =
            QStringLiteral("calendar day\n") + lookStamp(this) + QLatin1Char('\n') +
            QString::number(width()) + QLatin1Char('x') + QString::number(height()) + QLatin1Char('\n') +
            QString::number(isEnabled()) + QString::number(static_cast<int>(cell_.fill)) +
            QString::number(cell_.selected) + QString::number(cell_.hasTrades) + QLatin1Char('\n') +
            QString::number(cell_.number) + QLatin1Char('\n') + cell_.result + QLatin1Char('\n') +
            cell_.count + QLatin1Char('\n') + QString::number(pnlColor(pnl_, this).rgba());
        QPainter painter(this);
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
        if (width > inner.width() && inner.width() > 0)
            result.setPixelSize(std::max(6, static_cast<int>(12 * inner.width() / width)));
        const QFont count = appFont(10);
        const qreal countHeight = QFontMetricsF(count).height();
        painter.setFont(result);
        painter.setPen(pnlColor(pnl_, this));
        painter.drawText(inner.adjusted(0, 0, 0, -countHeight - 2), Qt::AlignLeft | Qt::AlignBottom,
                         cell_.result);
        painter.setFont(count);
        painter.setPen(palette.muted());
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, cell_.count);
    }

    CalendarDayCell cell_;
    boost::json::value pnl_;
    QString date_;
};

StyledText *mutedText(const QString &text, int size)
{
    auto *label = new StyledText(text);
    label->setFont(appFont(size));
    setTone(label, PaletteRole::muted);
    return label;
}

} // namespace

// ---- the day's trades

namespace {

// The parts of one trade row that change from trade to trade of the same source and sign.
struct TradeRowTexts {
    StyledText *symbol = nullptr;
    StyledText *result = nullptr;
};

// Lays out one trade row inside `row`: the symbol over its source on the left, the result at the right.
TradeRowTexts buildTradeRow(QWidget *row, const JournalController &controller,
                            const boost::json::object &trade)
{
    row->setObjectName(QStringLiteral("calendarTrade"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    TradeRowTexts parts;
    parts.symbol = new StyledText(textOf(trade, "symbol"), TextRole::bodyLarge);
    texts->addWidget(parts.symbol);
    texts->addWidget(new TradeSourceLabel(controller, trade, 2));
    line->addLayout(texts, 1);
    parts.result = new StyledText(signedAmount(pnlOf(trade)));
    parts.result->setFont(appFont(13, 600));
    setTone(parts.result, pnlRole(pnlOf(trade)));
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
    CalendarTradeList(const JournalController &controller, std::function<void(int)> open,
                      QWidget *parent = nullptr)
        : QWidget(parent), controller_(controller), open_(std::move(open))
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
            const TradeSource source = tradeSource(controller_, trade);
            const PaletteRole tone = pnlRole(pnlOf(trade));
            const QString key = source.platformIcon + QLatin1Char('\n') + source.text() + QLatin1Char('\n') +
                                QString::number(static_cast<int>(tone)) + QLatin1Char('\n') + scale;
            auto found = prototypeOf_.constFind(key);
            if (found == prototypeOf_.cend()) {
                Prototype kept{std::make_unique<QWidget>(), {}, key};
                kept.texts = buildTradeRow(kept.row.get(), controller_, trade);
                // Shown within their hidden row, so that rendering the row draws them.
                for (QWidget *part : kept.row->findChildren<QWidget *>())
                    part->show();
                kept.row->setEnabled(isEnabled());
                kept.row->ensurePolished();
                found = prototypeOf_.insert(key, static_cast<int>(prototypes_.size()));
                prototypes_.push_back(std::move(kept));
            }
            rows_.push_back(Row{textOf(trade, "symbol"), signedAmount(pnlOf(trade)), *found});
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

    const JournalController &controller_;
    std::function<void(int)> open_;
    std::vector<Row> rows_;
    std::vector<Prototype> prototypes_;
    QHash<QString, int> prototypeOf_;
    mutable std::vector<Layout> layouts_;
    mutable std::optional<std::pair<QSize, QSize>> hints_;
    int current_ = -1;
    int pressed_ = -1;
};

CalendarDayCell calendarDayCell(const boost::json::object &day, int index,
                                const std::optional<QString> &selectedDate)
{
    CalendarDayCell cell;
    cell.number = index + 1;
    const std::int64_t count = countOf(day);
    cell.hasTrades = count >= 1;
    cell.selected = selectedDate && textOf(day, "date") == *selectedDate;
    if (cell.hasTrades) {
        cell.result = signedAmount(pnlOf(day));
        cell.count = QString::number(count) + QStringLiteral(" trade") +
                     (count == 1 ? QString() : QStringLiteral("s"));
    }
    if (cell.selected)
        cell.fill = CalendarDayCell::Fill::selected;
    else if (cell.hasTrades)
        cell.fill = readNumber(pnlOf(day)).value_or(0) >= 0 ? CalendarDayCell::Fill::positive
                                                            : CalendarDayCell::Fill::negative;
    return cell;
}

PdfCalendar::PdfCalendar(JournalController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("sessionCalendar"));
    const QDate reported =
        QDate::fromString(controller.reportingMonth() + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    state_.month = reported.isValid() ? reported : QDate::currentDate();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("calendarProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    outer->addWidget(progress_);
    panels_ = new QBoxLayout(QBoxLayout::TopToBottom);
    panels_->setSpacing(16);
    outer->addLayout(panels_);
    outer->addStretch();
    monthPanel_ = new Glass(buildMonthPanel());
    dayPanel_ = new Glass(buildDayPanel());
    state_.savedFingerprint = fingerprint();
    arrange();

    connect(&controller_, &JournalController::changed, this, &PdfCalendar::onControllerChanged);
    rebuild();
    startDetached(load());
}

// ---- state

bool PdfCalendar::dirty() const
{
    return fingerprint() != state_.savedFingerprint;
}

QString PdfCalendar::fingerprint() const
{
    return fingerprintOf(notes_->toPlainText(), tags_->text());
}

QString PdfCalendar::currency() const
{
    if (const auto *filters = state_.performance && state_.performance->is_object()
                                  ? state_.performance->as_object().if_contains("filters")
                                  : nullptr) {
        if (const auto *object = filters->if_object()) {
            if (const auto *value = object->if_contains("currency"); value && !value->is_null())
                return plainText(*value);
        }
    }
    return controller_.currency().value_or(QStringLiteral("USD"));
}

QString PdfCalendar::keyName() const
{
    return state_.selectedDate.value_or(QString()) + QLatin1Char('_') + controller_.environment() +
           QLatin1Char('_') + controller_.accountId().value_or(QStringLiteral("all")) + QLatin1Char('_') +
           currency();
}

QString PdfCalendar::scopeText() const
{
    const QString null = QStringLiteral("null");
    return controller_.environment() + QLatin1Char('/') + controller_.accountId().value_or(null) +
           QLatin1Char('/') + controller_.currency().value_or(null);
}

bool PdfCalendar::workspaceReady() const
{
    return controller_.workspaceLoaded();
}

// A day's reflection may be read or written only for the scope the shown month was loaded in.
bool PdfCalendar::daySelectable() const
{
    return state_.selectedDate && state_.loadedScopeKey == state_.scopeKey;
}

const boost::json::object *PdfCalendar::selectedDay() const
{
    if (!state_.selectedDate) return nullptr;
    for (const auto *day : daysOf(state_.performance))
        if (textOf(*day, "date") == *state_.selectedDate) return day;
    return nullptr;
}

// ---- operations

QCoro::Task<bool> PdfCalendar::mayLeave()
{
    if (state_.saving) co_return false;
    co_return co_await confirmDiscard(this, dirty());
}

void PdfCalendar::onControllerChanged()
{
    if (state_.scopeKey && *state_.scopeKey != scopeText()) {
        startDetached(load());
        return;
    }
    rebuild();
}

void PdfCalendar::failed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiFailure &apiFailure) {
        state_.error = apiFailure.message;
    } catch (...) {
        state_.error = kGenericFailure;
    }
}

QCoro::Task<> PdfCalendar::load()
{
    const QPointer<PdfCalendar> self(this);
    const int generation = ++state_.generation;
    state_.scopeKey = scopeText();
    state_.loading = true;
    state_.error.reset();
    rebuild();

    CalendarMonth month{controller_.environment(), state_.month.toString(QStringLiteral("yyyy-MM")),
                        controller_.accountId(), controller_.currency()};
    std::exception_ptr failure;
    bool loaded = false;
    try {
        // A month seen before and unchanged since comes back as a 304 with the answer held for it.
        JsonDocument answer = co_await calendarMonthPerformance(controller_, std::move(month));
        if (!self || generation != state_.generation) co_return;
        state_.performance = std::move(answer);
        state_.loadedScopeKey = state_.scopeKey;
        const auto days = daysOf(state_.performance);
        state_.selectedDate.reset();
        for (const auto *day : days) {
            if (countOf(*day) > 0) {
                state_.selectedDate = textOf(*day, "date");
                break;
            }
        }
        if (!state_.selectedDate && !days.empty()) state_.selectedDate = textOf(*days.front(), "date");
        loaded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != state_.generation) co_return;
    if (loaded) {
        co_await loadNote(generation);
        if (!self || generation != state_.generation) co_return;
    } else {
        failed(failure);
        // The shown day belongs to an earlier scope: nothing of it may be written under this one.
        if (state_.loadedScopeKey != state_.scopeKey) {
            state_.selectedDate.reset();
            state_.record.reset();
            clearInputs();
        }
    }
    state_.loading = false;
    rebuild();
}

void PdfCalendar::clearInputs()
{
    const QSignalBlocker notesBlock(notes_);
    const QSignalBlocker tagsBlock(tags_);
    notes_->clear();
    tags_->clear();
    state_.savedFingerprint = fingerprint();
}

// The inputs as the loaded record has them, counted as clean.
void PdfCalendar::applyRecord()
{
    QString notes;
    QStringList tags;
    if (state_.record) {
        if (const auto *document = state_.record->if_contains("document");
            document && document->is_object()) {
            const auto &fields = document->get_object();
            if (const auto *value = fields.if_contains("notes"); value && !value->is_null())
                notes = plainText(*value);
            if (const auto *list = fields.if_contains("tags"); list && list->is_array())
                for (const auto &tag : list->get_array())
                    tags.append(plainText(tag));
        }
    }
    const QSignalBlocker notesBlock(notes_);
    const QSignalBlocker tagsBlock(tags_);
    notes_->setPlainText(notes.left(kMaxNotes));
    tags_->setText(tags.join(QStringLiteral(", ")));
    state_.savedFingerprint = fingerprint();
}

QCoro::Task<> PdfCalendar::loadNote(int generation)
{
    const QPointer<PdfCalendar> self(this);
    state_.record.reset();
    clearInputs();
    state_.notice.reset();
    if (!daySelectable() || !workspaceReady()) co_return;
    try {
        const JsonDocument answer = co_await sessionNoteDocuments(controller_, keyName());
        if (!self || generation != state_.generation) co_return;
        const auto found = records(answer ? *answer : boost::json::value());
        if (!found.empty()) state_.record = found.front();
        applyRecord();
    } catch (...) {
        if (self && generation == state_.generation) failed(std::current_exception());
    }
}

QCoro::Task<> PdfCalendar::select(QString date)
{
    const QPointer<PdfCalendar> self(this);
    const bool mayGo = co_await mayLeave();
    if (!mayGo || !self) co_return;
    state_.selectedDate = std::move(date);
    state_.loading = true;
    rebuild();
    const int generation = ++state_.generation;
    co_await loadNote(generation);
    if (!self || generation != state_.generation) co_return;
    state_.loading = false;
    rebuild();
}

QCoro::Task<> PdfCalendar::shift(int months)
{
    const QPointer<PdfCalendar> self(this);
    const bool mayGo = co_await mayLeave();
    if (!mayGo || !self) co_return;
    const QDate first(state_.month.year(), state_.month.month(), 1);
    state_.month = first.addMonths(months);
    co_await load();
}

QCoro::Task<> PdfCalendar::save()
{
    const QPointer<PdfCalendar> self(this);
    state_.saving = true;
    rebuild();
    QStringList tags;
    for (const QString &tag : tags_->text().split(QLatin1Char(',')))
        if (!tag.trimmed().isEmpty()) tags.append(tag.trimmed());
    boost::json::array tagList;
    for (const QString &tag : tags)
        tagList.emplace_back(tag.toStdString());
    const std::optional<QString> &account = controller_.accountId();
    const boost::json::object document{
        {"date", state_.selectedDate.value_or(QString()).toStdString()},
        {"environment", controller_.environment().toStdString()},
        {"account_id", account ? boost::json::value(account->toStdString()) : boost::json::value(nullptr)},
        {"currency", currency().toStdString()},
        {"timezone", kTimezone.toStdString()},
        {"notes", notes_->toPlainText().toStdString()},
        {"tags", std::move(tagList)}};
    std::optional<std::int64_t> revision;
    if (state_.record) {
        if (const auto *value = state_.record->if_contains("revision"); value && value->is_int64())
            revision = value->as_int64();
    }
    const QString savedFingerprint = fingerprint();
    try {
        const QString kind = QStringLiteral("session");
        const JsonDocument stored = co_await controller_.saveDocument(kind, keyName(), document, revision);
        if (!self) co_return;
        state_.record = stored->as_object();
        state_.savedFingerprint = savedFingerprint;
        state_.notice = kNotesSaved;
        state_.error.reset();
    } catch (...) {
        if (!self) co_return;
        failed(std::current_exception());
    }
    state_.saving = false;
    rebuild();
}

QCoro::Task<> PdfCalendar::openTrade(boost::json::object trade)
{
    const QPointer<PdfCalendar> self(this);
    const bool wasDirty = dirty();
    const bool mayGo = co_await mayLeave();
    if (!mayGo || !self) co_return;
    // The user chose to discard: the shell's own check must find the page clean, not ask again.
    if (wasDirty) {
        applyRecord();
        rebuild();
    }
    co_await openTradeReview(this, controller_, std::move(trade), dayTrades_);
}

// ---- screen

void PdfCalendar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void PdfCalendar::arrange()
{
    const bool wide = width() > kWideAbove;
    if (wide_ == wide) return;
    wide_ = wide;
    panels_->removeWidget(monthPanel_);
    panels_->removeWidget(dayPanel_);
    panels_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    panels_->addWidget(monthPanel_, wide ? 7 : 0, wide ? Qt::AlignTop : Qt::Alignment());
    panels_->addWidget(dayPanel_, wide ? 4 : 0, wide ? Qt::AlignTop : Qt::Alignment());
}

QWidget *PdfCalendar::buildMonthPanel()
{
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *header = new QHBoxLayout;
    monthTitle_ = new StyledText(QString(), TextRole::titleLarge);
    monthTitle_->setObjectName(QStringLiteral("calendarMonth"));
    header->addWidget(monthTitle_, 1);
    const QPointer<PdfCalendar> self(this);
    previous_ = new QToolButton;
    previous_->setIcon(materialIcon(QStringLiteral("chevron_left")));
    previous_->setToolTip(QStringLiteral("Previous month"));
    previous_->setAutoRaise(true);
    connect(previous_, &QToolButton::clicked, this, [this] { startDetached(shift(-1)); });
    next_ = new QToolButton;
    next_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    next_->setToolTip(QStringLiteral("Next month"));
    next_->setAutoRaise(true);
    connect(next_, &QToolButton::clicked, this, [this] { startDetached(shift(1)); });
    header->addWidget(previous_);
    header->addWidget(next_);
    column->addLayout(header);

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
    return panel;
}

QWidget *PdfCalendar::buildDayPanel()
{
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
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
    trades_ = new CalendarTradeList(controller_, [this](int index) {
        if (index < 0 || index >= static_cast<int>(dayTrades_.size())) return;
        startDetached(openTrade(dayTrades_[static_cast<std::size_t>(index)]));
    });
    trades_->hide();
    tradeList_->addWidget(trades_);
    column->addLayout(tradeList_);
    column->addWidget(new Divider(Qt::Horizontal, 1));
    column->addWidget(new StyledText(QStringLiteral("Session reflection"), TextRole::titleMedium));

    notes_ = new TextArea;
    notes_->setObjectName(QStringLiteral("sessionNotes"));
    notes_->setPlaceholderText(QStringLiteral("What stood out today?"));
    const int line = notes_->fontMetrics().lineSpacing();
    notes_->setMinimumHeight(5 * line + 16);
    notes_->setMaximumHeight(10 * line + 16);
    column->addWidget(notes_);
    counter_ = mutedText(QString(), 10);
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        if (notes_->toPlainText().size() > kMaxNotes) {
            const QSignalBlocker block(notes_);
            notes_->setPlainText(notes_->toPlainText().left(kMaxNotes));
            notes_->moveCursor(QTextCursor::End);
        }
        edited();
    });

    column->addWidget(mutedText(QStringLiteral("Session tags"), 11));
    tags_ = new QLineEdit;
    tags_->setObjectName(QStringLiteral("sessionTags"));
    tags_->setPlaceholderText(QStringLiteral("Comma separated"));
    tags_->setAccessibleName(QStringLiteral("Session tags"));
    connect(tags_, &QLineEdit::textChanged, this, &PdfCalendar::edited);
    column->addWidget(tags_);

    auto *row = new QHBoxLayout;
    status_ = mutedText(QString(), 10);
    status_->setObjectName(QStringLiteral("sessionStatus"));
    row->addWidget(status_, 1);
    saveButton_ = new QPushButton(QStringLiteral("Save notes"));
    saveButton_->setObjectName(QStringLiteral("saveSessionNotes"));
    setButtonVariant(saveButton_, ButtonVariant::filled);
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    row->addWidget(saveButton_);
    column->addLayout(row);
    messages_ = new QVBoxLayout;
    messages_->setSpacing(8);
    column->addLayout(messages_);
    return panel;
}

// Once the notes differ from what was saved, "Session notes saved." no longer holds.
void PdfCalendar::edited()
{
    if (state_.notice == kNotesSaved && dirty()) state_.notice.reset();
    rebuild();
}

void PdfCalendar::rebuild()
{
    progress_->setVisible(state_.loading);
    monthTitle_->setText(englishDate(state_.month, QStringLiteral("MMMM yyyy")));
    previous_->setEnabled(!state_.loading);
    next_->setEnabled(!state_.loading);
    caption_->setText(QStringLiteral("Grouped by broker close time / UTC\u221205:00 / ") + currency());
    rebuildGrid();

    const QDate date =
        state_.selectedDate ? QDate::fromString(*state_.selectedDate, QStringLiteral("yyyy-MM-dd")) : QDate();
    dayTitle_->setText(!state_.selectedDate ? QStringLiteral("Select a day")
                       : date.isValid()     ? englishDate(date, QStringLiteral("dddd, MMM d"))
                                            : *state_.selectedDate);
    rebuildTrades();
    const auto *day = selectedDay();
    const boost::json::value &pnl = day ? pnlOf(*day) : boost::json::value();
    summary_->setText(
        QString::number(dayTrades_.size()) + QStringLiteral(" trades / ") +
        (!day || pnl.is_null() ? QStringLiteral("No realized result") : signedAmount(pnl, currency())));

    const bool idle = !state_.loading && !state_.saving && workspaceReady();
    notes_->setEnabled(idle);
    tags_->setEnabled(idle);
    counter_->setText(QStringLiteral("%1/%2").arg(notes_->toPlainText().size()).arg(kMaxNotes));
    status_->setText(dirty() ? QStringLiteral("Unsaved changes")
                             : QStringLiteral("Saved independently of trade reviews"));
    saveButton_->setText(state_.saving ? QStringLiteral("Saving…") : QStringLiteral("Save notes"));
    saveButton_->setEnabled(idle && daySelectable());
    rebuildMessages();
}

void PdfCalendar::rebuildGrid()
{
    const void *source = state_.performance.get();
    const bool sameSource = gridBuiltFrom_ == source;
    if (sameSource && gridSelection_ == state_.selectedDate && gridLoading_ == state_.loading) return;
    gridBuiltFrom_ = source;
    gridSelection_ = state_.selectedDate;
    gridLoading_ = state_.loading;
    const auto days = daysOf(state_.performance);
    // A month answer gets cells of its own; a change of the selected day or of the loading state
    // only updates them.
    if (!sameSource) {
        retireLayoutItems(grid_);
        dayCells_.clear();
        const int leading = leadingEmptyDays(state_.performance);
        for (int blank = 0; blank < leading; ++blank) {
            auto *empty = new QWidget;
            empty->setFixedHeight(kCellHeight);
            grid_->addWidget(empty, 0, blank);
        }
        for (std::size_t index = 0; index < days.size(); ++index) {
            auto *cell = new DayCellButton;
            connect(cell, &QAbstractButton::clicked, this,
                    [this, cell] { startDetached(select(cell->date())); });
            const int position = leading + static_cast<int>(index);
            grid_->addWidget(cell, position / 7, position % 7);
            dayCells_.push_back(cell);
        }
    }
    for (std::size_t index = 0; index < days.size(); ++index) {
        const boost::json::object &day = *days[index];
        auto *cell = static_cast<DayCellButton *>(dayCells_[index]);
        cell->setCell(calendarDayCell(day, static_cast<int>(index), state_.selectedDate), pnlOf(day),
                      textOf(day, "date"));
        cell->setEnabled(!state_.loading);
    }
}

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
            places.emplace_back(idHash(*items[i]), i);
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
            if (textOf(*items[at->second], "id") == id) into.push_back(at->second);
        }
    }

private:
    // The hash of the UTF-8 of the id's text form (as textOf reads it).
    template <class Record> static std::size_t idHash(const Record &trade)
    {
        const auto *value = trade.if_contains("id");
        if (value && value->is_string()) {
            const boost::json::string_view text = value->get_string();
            return std::hash<std::string_view>{}(std::string_view(text.data(), text.size()));
        }
        if (value && (value->is_int64() || value->is_uint64())) {
            char digits[24];
            const auto written = value->is_int64()
                                     ? std::to_chars(digits, digits + sizeof digits, value->get_int64())
                                     : std::to_chars(digits, digits + sizeof digits, value->get_uint64());
            return std::hash<std::string_view>{}(std::string_view(digits, written.ptr));
        }
        const QByteArray text = textOf(trade, "id").toUtf8();
        return std::hash<std::string_view>{}(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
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

std::vector<boost::json::object> PdfCalendar::findDayTrades() const
{
    std::vector<boost::json::object> found;
    const auto *day = selectedDay();
    const auto *list = day ? day->if_contains("trades") : nullptr;
    if (!list || !list->is_array() || list->get_array().empty()) return found;
    QSet<QString> ids;
    for (const auto &trade : list->get_array())
        if (trade.is_object()) ids.insert(textOf(trade.get_object(), "id"));
    // The whole answer: a day of another month than the reporting one still finds its trades.
    const TradeList &trades = controller_.allTrades();
    const auto byId = controller_.journalDerived<TradesById>(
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
void PdfCalendar::rebuildTrades()
{
    trades_->setEnabled(!state_.loading);
    const auto source =
        std::make_tuple(static_cast<const void *>(state_.performance.get()),
                        static_cast<const void *>(controller_.journal().get()), state_.selectedDate);
    if (tradesBuiltFrom_ == source) return;
    tradesBuiltFrom_ = source;
    std::vector<boost::json::object> found = findDayTrades();
    // A refreshed journal mostly lists the same trades for the day: the list keeps its rows then.
    const bool same = found == dayTrades_ && trades_->rowCount() == static_cast<int>(found.size());
    dayTrades_ = std::move(found);
    if (!same) trades_->setTrades(dayTrades_);
    // Without its text while rows stand in its place, so nothing on the page reads "No trades".
    noTrades_->setText(dayTrades_.empty() ? QStringLiteral("No trades on this day.") : QString());
    noTrades_->setVisible(dayTrades_.empty());
    trades_->setVisible(!dayTrades_.empty());
}

void PdfCalendar::rebuildMessages()
{
    const auto built = std::make_tuple(workspaceReady(), state_.notice, state_.error);
    if (messagesBuiltFrom_ == built) return;
    messagesBuiltFrom_ = built;
    retireLayoutItems(messages_);
    if (!workspaceReady())
        messages_->addWidget(
            new Notice(QStringLiteral("Session storage is unavailable. Your existing journal is retained.")));
    if (state_.notice) messages_->addWidget(new Notice(*state_.notice));
    if (state_.error) messages_->addWidget(new Notice(*state_.error, true));
}

} // namespace ambrel

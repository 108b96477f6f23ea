#include "ui/data_grid.h"

#include "core/formatting.h"
#include "core/json.h"
#include "core/trade_records.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QAbstractTableModel>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

namespace ambrel {
namespace {

constexpr int kCellPaddingY = 8;
constexpr qreal kLineHeight = 1.45;

int leftPadding(int column)
{
    return column == 0 ? metrics::kTableHorizontalMargin : metrics::kTableColumnSpacing / 2;
}

int rightPadding(int column, int columns)
{
    return column == columns - 1 ? metrics::kTableHorizontalMargin : metrics::kTableColumnSpacing / 2;
}

qreal lineSpacing(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal size = font.pixelSize() > 0 ? font.pixelSize() : metrics.height();
    return qMax(metrics.height(), kLineHeight * size);
}

// Measured through the labels' shared measures: a grid's columns repeat their texts (a symbol, a
// side, a currency), and a grid made again for the same rows shapes none of them again.
qreal naturalWidth(const QString &text, const QFont &font)
{
    return std::ceil(measuredWidestLine(text, font)) + 1;
}

// The widest of the words of `text` (split at white space) on one line.
qreal widestWord(const QString &text, const QFont &font)
{
    // Most cells are one word (a number, a date, a symbol): their word is the text itself.
    if (std::ranges::none_of(text, [](QChar c) { return c.isSpace(); }))
        return measuredWidestLine(text, font);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    qreal widest = 0;
    for (const QString &word : text.split(spaces, Qt::SkipEmptyParts))
        widest = qMax(widest, measuredWidestLine(word, font));
    return widest;
}

using GridRows = std::shared_ptr<const std::vector<boost::json::object>>;

QString cellTextOf(const boost::json::object &row, const QByteArray &key)
{
    const auto *value = row.if_contains(toJsonView(key));
    return value ? valueText(*value) : QStringLiteral("Unavailable");
}

// About as long as the text of `value` (none: absent), without making it: enough to pick a
// column's longest texts.
qsizetype roughLengthOf(const boost::json::value *value)
{
    if (!value) return QStringLiteral("Unavailable").size();
    char digits[32];
    switch (value->kind()) {
    case boost::json::kind::string:
        return static_cast<qsizetype>(value->get_string().size());
    case boost::json::kind::int64:
        return std::to_chars(digits, digits + sizeof digits, value->get_int64()).ptr - digits;
    case boost::json::kind::uint64:
        return std::to_chars(digits, digits + sizeof digits, value->get_uint64()).ptr - digits;
    case boost::json::kind::double_:
        return std::to_chars(digits, digits + sizeof digits, value->get_double()).ptr - digits;
    default:
        return valueText(*value).size();
    }
}

// The cells' texts are made as they are asked for (the rows in view, the sample that sizes the
// columns): a preview of tens of thousands of fills would otherwise make every text before its
// first frame.
class GridModel : public QAbstractTableModel {
public:
    GridModel(GridRows rows, QList<QByteArray> keys, QStringList titles, QObject *parent)
        : QAbstractTableModel(parent), rows_(std::move(rows)), keys_(std::move(keys)),
          titles_(std::move(titles))
    {
    }

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(rows_->size());
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(titles_.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
        return cell(index.row(), index.column());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return titles_.value(section);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    void replace(GridRows rows)
    {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

    QString cell(int row, int column) const
    {
        return cellTextOf((*rows_)[static_cast<std::size_t>(row)], keys_[column]);
    }
    // Each row's rough text length in each column (see roughLengthOf), row by row from row
    // `from` on, at lengths[row * columns + column]. Row by row, as rows lie in memory: a large
    // preview's rows do not fit in the processor's caches, once per column.
    void roughLengths(int from, std::vector<qsizetype> &lengths) const
    {
        const std::size_t columns = static_cast<std::size_t>(keys_.size());
        lengths.assign(rows_->size() * columns, 0);
        // Rows of one answer mostly list their keys in the same order: look first where the last
        // row had each.
        std::vector<std::size_t> places(columns, 0);
        for (std::size_t row = static_cast<std::size_t>(from); row < rows_->size(); ++row) {
            const boost::json::object &record = (*rows_)[row];
            for (std::size_t column = 0; column < columns; ++column) {
                const QByteArray &name = keys_[static_cast<qsizetype>(column)];
                const std::string_view key(name.constData(), static_cast<std::size_t>(name.size()));
                std::size_t &place = places[column];
                const boost::json::value *value = nullptr;
                if (place < record.size() && record.begin()[place].key() == key) {
                    value = &record.begin()[place].value();
                } else if (const auto found = record.find(key); found != record.end()) {
                    place = static_cast<std::size_t>(found - record.begin());
                    value = &found->value();
                }
                lengths[row * columns + column] = roughLengthOf(value);
            }
        }
    }
    const QString &title(int column) const { return titles_[column]; }

private:
    GridRows rows_;
    QList<QByteArray> keys_;
    QStringList titles_;
};

// Cells wrap within 280 and stop at four lines; a thin divider closes each row.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(bool tappable, QObject *parent) : QStyledItemDelegate(parent), tappable_(tappable) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data().toString();
        const int columns = index.model()->columnCount(QModelIndex());
        const qreal width = qMin<qreal>(DataGrid::kMaxCellWidth, naturalWidth(text, option.font));
        const qsizetype lines = measuredLinesOf(text, option.font, width, DataGrid::kMaxLines).size();
        const int height = static_cast<int>(std::ceil(lines * lineSpacing(option.font))) + 2 * kCellPaddingY;
        return QSize(static_cast<int>(width) + leftPadding(index.column()) +
                         rightPadding(index.column(), columns),
                     qMax(metrics::kTableRowMinHeight, height));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *view = qobject_cast<const QWidget *>(option.widget);
        const AppPalette palette = AppPalette::of(view);
        const int columns = index.model()->columnCount(QModelIndex());
        painter->save();
        if (tappable_ && (option.state & QStyle::State_MouseOver)) {
            QColor hover = palette.accent();
            hover.setAlphaF(0.06);
            painter->fillRect(option.rect, hover);
        }
        const QRect area =
            option.rect.adjusted(leftPadding(index.column()), 0, -rightPadding(index.column(), columns), 0);
        const QString text = index.data().toString();
        const int width = qMin(area.width(), DataGrid::kMaxCellWidth);
        // A one-line text that fits is its one line: no layout (most cells).
        const QStringList lines =
            !text.contains(QLatin1Char('\n')) && naturalWidth(text, option.font) <= width
                ? QStringList{text.trimmed()}
                : measuredLinesOf(text, option.font, width, DataGrid::kMaxLines);
        const QFontMetricsF metrics(option.font);
        const qreal spacing = lineSpacing(option.font);
        qreal top =
            area.top() + (area.height() - lines.size() * spacing) / 2 + (spacing - metrics.height()) / 2;
        painter->setFont(option.font);
        painter->setPen(palette.ink());
        for (const QString &line : lines) {
            painter->drawText(QRectF(area.left(), top, area.width(), metrics.height()),
                              Qt::AlignLeft | Qt::AlignTop, line);
            top += spacing;
        }
        QPen divider(palette.line(), metrics::kTableDividerThickness);
        painter->setPen(divider);
        const qreal bottom = option.rect.bottom() + 1 - metrics::kTableDividerThickness / 2;
        painter->drawLine(QPointF(option.rect.left(), bottom), QPointF(option.rect.right() + 1, bottom));
        painter->restore();
    }

private:
    bool tappable_;
};

// Muted, semibold titles with the cells' padding, 40 high.
class GridHeader : public QHeaderView {
public:
    explicit GridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setFixedHeight(metrics::kTableHeadingHeight);
        setSectionsClickable(false);
        setHighlightSections(false);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QFont heading = font();
        heading.setWeight(QFont::DemiBold);
        setFont(heading);
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        const AppPalette palette = AppPalette::of(this);
        const int columns = count();
        const QRect area =
            rect.adjusted(leftPadding(logicalIndex), 0, -rightPadding(logicalIndex, columns), 0);
        const QString title = model()->headerData(logicalIndex, Qt::Horizontal).toString();
        painter->save();
        painter->setFont(font());
        painter->setPen(palette.muted());
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font()).elidedText(title, Qt::ElideRight, area.width()));
        painter->setPen(QPen(palette.line(), metrics::kTableDividerThickness));
        const qreal bottom = rect.bottom() + 1 - metrics::kTableDividerThickness / 2;
        painter->drawLine(QPointF(rect.left(), bottom), QPointF(rect.right() + 1, bottom));
        painter->restore();
    }

    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        const QString title = model()->headerData(logicalIndex, Qt::Horizontal).toString();
        const int width = static_cast<int>(naturalWidth(title, font()));
        return QSize(qMin(width, DataGrid::kMaxCellWidth) + leftPadding(logicalIndex) +
                         rightPadding(logicalIndex, count()),
                     metrics::kTableHeadingHeight);
    }
};

// Rows are as high as their wrapped cells, but only the rows in view are measured (each once per
// set of column widths); the others keep the one-line height until they scroll into view. Columns
// are sized once from their title, the first rows and the longest texts, not from every row.
class GridTable : public QTableView {
public:
    static constexpr int kSampleRows = 100;
    static constexpr int kLongestTexts = 8;
    // Taller grids scroll within this height rather than growing the page by every row.
    static constexpr int kMaxViewportHeight = 600;

    explicit GridTable(QWidget *parent) : QTableView(parent) {}

    void start(GridModel *model)
    {
        model_ = model;
        setModel(model);
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
            if (!fitting_) forgetHeights();
        });
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { measureShownRows(); });
        fitToFont();
    }

    int measuredRows() const { return static_cast<int>(std::ranges::count(measured_, true)); }

    // The model's cells replaced; with `keep`, the view scrolls back to where it was and the current
    // cell comes back (rows are not selectable).
    void replace(GridRows rows, bool keep)
    {
        const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const QModelIndex current = currentIndex();
        const std::pair<int, int> currentCell{current.row(), current.column()};
        model_->replace(std::move(rows));
        fitToFont();
        updateGeometry();
        if (!keep) return;
        // The reset lays the rows out later; the scroll range must be the new one before scrolling.
        executeDelayedItemsLayout();
        updateGeometries();
        if (current.isValid())
            selectionModel()->setCurrentIndex(model_->index(currentCell.first, currentCell.second),
                                              QItemSelectionModel::NoUpdate);
        horizontalScrollBar()->setValue(scrolled.x());
        verticalScrollBar()->setValue(scrolled.y());
        measureShownRows();
    }

protected:
    QSize viewportSizeHint() const override
    {
        const QSize all = QTableView::viewportSizeHint();
        return QSize(all.width(), qMin(all.height(), kMaxViewportHeight));
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QTableView::resizeEvent(event);
        fitWidth();
        measureShownRows();
    }

    void showEvent(QShowEvent *event) override
    {
        QTableView::showEvent(event);
        fitWidth();
        measureShownRows();
    }

    void changeEvent(QEvent *event) override
    {
        QTableView::changeEvent(event);
        // A style change (the grid taking its place under the style sheet) mostly leaves the fonts
        // as they were; sizing the columns again would read every row once more.
        if (model_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) &&
            (font() != fittedFont_ || horizontalHeader()->font() != fittedHeadingFont_))
            fitToFont();
    }

private:
    int oneLineHeight() const
    {
        return qMax(metrics::kTableRowMinHeight,
                    static_cast<int>(std::ceil(lineSpacing(font()))) + 2 * kCellPaddingY);
    }

    // Column widths and the height of unmeasured rows for the current font.
    void fitToFont()
    {
        fittedFont_ = font();
        fittedHeadingFont_ = horizontalHeader()->font();
        verticalHeader()->setMinimumSectionSize(1);
        verticalHeader()->setDefaultSectionSize(oneLineHeight());
        const int rows = model_->rowCount({});
        const int columns = model_->columnCount({});
        natural_.assign(static_cast<std::size_t>(columns), 0);
        narrowest_.assign(static_cast<std::size_t>(columns), 0);
        fitting_ = true;
        std::vector<int> order(static_cast<std::size_t>(rows));
        std::vector<qsizetype> lengths;
        if (rows > kSampleRows) model_->roughLengths(kSampleRows, lengths);
        for (int column = 0; column < columns; ++column) {
            // The heading stays on one line: it is whole, and as narrow as the column can be.
            const qreal title = naturalWidth(model_->title(column), horizontalHeader()->font());
            qreal widest = title;
            // The widest single word of the first rows: narrower, their cells would be cut.
            qreal widestWordShown = 0;
            const int sampled = qMin(rows, kSampleRows);
            for (int row = 0; row < sampled; ++row) {
                const QString text = model_->cell(row, column);
                widest = qMax(widest, naturalWidth(text, font()));
                widestWordShown = qMax(widestWordShown, widestWord(text, font()));
            }
            if (rows > sampled) {
                // Past the sample, only the longest texts can widen the column.
                std::iota(order.begin(), order.end(), 0);
                const auto from = order.begin() + sampled;
                const auto longest = from + qMin(kLongestTexts, rows - sampled);
                const auto lengthOf = [&lengths, columns, column](int row) {
                    return lengths[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                   static_cast<std::size_t>(column)];
                };
                std::partial_sort(from, longest, order.end(),
                                  [&lengthOf](int a, int b) { return lengthOf(a) > lengthOf(b); });
                for (auto it = from; it != longest; ++it)
                    widest = qMax(widest, naturalWidth(model_->cell(*it, column), font()));
            }
            const int width = qMin(static_cast<int>(widest), DataGrid::kMaxCellWidth) + leftPadding(column) +
                              rightPadding(column, columns);
            natural_[static_cast<std::size_t>(column)] = width;
            const int narrowest =
                qMin(static_cast<int>(std::ceil(qMax(title, widestWordShown))) + 1, DataGrid::kMaxCellWidth);
            narrowest_[static_cast<std::size_t>(column)] =
                qMin(width, narrowest + leftPadding(column) + rightPadding(column, columns));
            horizontalHeader()->resizeSection(column, width);
        }
        fitting_ = false;
        fitWidth();
        forgetHeights();
    }

    // Columns wider together than the view give up width, each in proportion to what it can spare
    // down to its widest word, so the cells wrap and the grid fits its place; only when even that
    // is too wide does it scroll sideways.
    void fitWidth()
    {
        if (!model_ || !isVisible() || natural_.empty()) return;
        const int available = viewport()->width();
        const int natural = std::accumulate(natural_.begin(), natural_.end(), 0);
        const int narrowest = std::accumulate(narrowest_.begin(), narrowest_.end(), 0);
        const int spare = natural - narrowest;
        const int excess = natural - available;
        fitting_ = true;
        bool changed = false;
        for (std::size_t column = 0; column < natural_.size(); ++column) {
            int width = natural_[column];
            if (excess > 0 && spare > 0) {
                const int cut = static_cast<int>(
                    std::ceil(double(qMin(excess, spare)) * (natural_[column] - narrowest_[column]) / spare));
                width = qMax(narrowest_[column], natural_[column] - cut);
            }
            if (columnWidth(int(column)) != width) {
                horizontalHeader()->resizeSection(int(column), width);
                changed = true;
            }
        }
        fitting_ = false;
        if (changed) forgetHeights();
    }

    void forgetHeights()
    {
        measured_.assign(static_cast<std::size_t>(model_->rowCount({})), false);
        measureShownRows();
    }

    int rowHeightFor(int row) const
    {
        const int columns = model_->columnCount({});
        qsizetype lines = 1;
        for (int column = 0; column < columns; ++column) {
            const int width = columnWidth(column) - leftPadding(column) - rightPadding(column, columns);
            const QString text = model_->cell(row, column);
            // A one-line text that fits needs no layout.
            if (!text.contains(QLatin1Char('\n')) &&
                naturalWidth(text, font()) <= qMin(width, DataGrid::kMaxCellWidth))
                continue;
            lines = qMax(lines, measuredLinesOf(text, font(), qMin(width, DataGrid::kMaxCellWidth),
                                                DataGrid::kMaxLines)
                                    .size());
        }
        const int height = static_cast<int>(std::ceil(lines * lineSpacing(font()))) + 2 * kCellPaddingY;
        return qMax(metrics::kTableRowMinHeight, height);
    }

    void measureShownRows()
    {
        // A view not shown yet has no rows in view: it measures them when it is shown.
        if (!model_ || measuring_ || measured_.empty() || !isVisible() || viewport()->height() <= 0) return;
        measuring_ = true;
        // Rows that grow push the later ones down, so look again until every row in view is measured.
        for (int pass = 0; pass < 4; ++pass) {
            const int first = qMax(0, rowAt(0));
            int last = rowAt(viewport()->height() - 1);
            if (last < 0) last = model_->rowCount({}) - 1; // the rows end above the bottom
            bool changed = false;
            for (int row = first; row <= last; ++row) {
                if (measured_[static_cast<std::size_t>(row)]) continue;
                measured_[static_cast<std::size_t>(row)] = true;
                const int height = rowHeightFor(row);
                if (height != rowHeight(row)) {
                    setRowHeight(row, height);
                    changed = true;
                }
            }
            if (!changed) break;
        }
        measuring_ = false;
    }

    GridModel *model_ = nullptr;
    std::vector<int> natural_;   // each column's width for its texts on one line (at most 280)
    std::vector<int> narrowest_; // each column's width for its widest word
    std::vector<bool> measured_;
    QFont fittedFont_; // the fonts the columns were sized for
    QFont fittedHeadingFont_;
    bool measuring_ = false;
    bool fitting_ = false;
};

} // namespace

DataGrid::DataGrid(std::vector<boost::json::object> rows, GridColumns columns, RowAction onTap,
                   QWidget *parent)
    : QWidget(parent), rows_(std::make_shared<const std::vector<boost::json::object>>(std::move(rows))),
      columns_(std::move(columns)), onTap_(std::move(onTap))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showEmpty(rows_->empty());
    if (rows_->empty()) return;
    buildTable();
    layout->addWidget(table_);
}

void DataGrid::showEmpty(bool shown)
{
    if (!empty_ && shown) {
        auto *empty = new StyledText(kEmptyText, this);
        empty_ = empty;
        empty->setObjectName(QStringLiteral("dataGridEmpty"));
        empty->setContentsMargins(16, 16, 16, 16);
        setTone(empty, PaletteRole::muted);
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, empty);
    }
    if (empty_) empty_->setVisible(shown);
}

void DataGrid::setRows(std::vector<boost::json::object> rows)
{
    const auto idsOf = [](const std::vector<boost::json::object> &records) {
        QStringList ids;
        for (const boost::json::object &record : records)
            ids.append(idShown(record));
        return ids;
    };
    const bool same = !rows_->empty() && idsOf(*rows_) == idsOf(rows);
    rows_ = std::make_shared<const std::vector<boost::json::object>>(std::move(rows));
    showEmpty(rows_->empty());
    if (rows_->empty()) {
        if (table_) table_->hide();
        return;
    }
    if (!table_) {
        buildTable();
        layout()->addWidget(table_);
        return;
    }
    static_cast<GridTable *>(table_)->replace(rows_, same);
    table_->show();
}

int DataGrid::measuredRows() const
{
    return table_ ? static_cast<const GridTable *>(table_)->measuredRows() : 0;
}

QString DataGrid::cellText(int row, int column) const
{
    return cellTextOf(rows_->at(static_cast<std::size_t>(row)), columns_.at(column).first.toUtf8());
}

void DataGrid::buildTable()
{
    QStringList titles;
    QList<QByteArray> keys;
    for (const auto &column : columns_) {
        keys.append(column.first.toUtf8());
        titles.append(column.second);
    }

    auto *table = new GridTable(this);
    table_ = table;
    table_->setObjectName(QStringLiteral("dataGridTable"));
    table_->setHorizontalHeader(new GridHeader(table_));
    table_->setItemDelegate(new CellDelegate(bool(onTap_), table_));
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->setWordWrap(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // As tall as its rows up to a limit (a parent scrolls the page), never stretched beyond them.
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    table_->horizontalHeader()->setStretchLastSection(true);
    table->start(new GridModel(rows_, std::move(keys), std::move(titles), table_));
    if (onTap_) {
        table_->setMouseTracking(true);
        table_->viewport()->setCursor(Qt::PointingHandCursor);
        connect(table_, &QTableView::clicked, this, [this](const QModelIndex &index) {
            if (!index.isValid() || !onTap_ || index.row() >= static_cast<int>(rows_->size())) return;
            // Copies, as the action may rebuild the screen and delete this grid.
            const RowAction action = onTap_;
            const boost::json::object row(rows_->at(static_cast<std::size_t>(index.row())),
                                          boost::json::storage_ptr());
            action(row);
        });
    }
}

} // namespace ambrel

#include "ui/data_grid.h"

#include "core/formatting.h"
#include "core/json.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QAbstractTableModel>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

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

qreal naturalWidth(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return std::ceil(widest) + 1;
}

class GridModel : public QAbstractTableModel {
public:
    GridModel(QList<QStringList> cells, QStringList titles, QObject *parent)
        : QAbstractTableModel(parent), cells_(std::move(cells)), titles_(std::move(titles))
    {
    }

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(cells_.size());
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(titles_.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
        return cells_[index.row()][index.column()];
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

private:
    QList<QStringList> cells_;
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
        const qsizetype lines = wrappedLines(text, option.font, width, DataGrid::kMaxLines).size();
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
        const QStringList lines =
            wrappedLines(index.data().toString(), option.font, qMin(area.width(), DataGrid::kMaxCellWidth),
                         DataGrid::kMaxLines);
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

} // namespace

DataGrid::DataGrid(std::vector<boost::json::object> rows, GridColumns columns, RowAction onTap,
                   QWidget *parent)
    : QWidget(parent), rows_(std::move(rows)), columns_(std::move(columns)), onTap_(std::move(onTap))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (rows_.empty()) {
        auto *empty = new StyledText(kEmptyText, this);
        empty->setObjectName(QStringLiteral("dataGridEmpty"));
        empty->setContentsMargins(16, 16, 16, 16);
        setTone(empty, PaletteRole::muted);
        layout->addWidget(empty);
        return;
    }
    buildTable();
    layout->addWidget(table_);
}

QString DataGrid::cellText(int row, int column) const
{
    const QByteArray key = columns_.at(column).first.toUtf8();
    const auto *value = rows_.at(row).if_contains(toJsonView(key));
    return value ? valueText(*value) : QStringLiteral("Unavailable");
}

void DataGrid::buildTable()
{
    QList<QStringList> cells;
    cells.reserve(static_cast<qsizetype>(rows_.size()));
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        QStringList texts;
        for (int column = 0; column < columns_.size(); ++column)
            texts.append(cellText(row, column));
        cells.append(texts);
    }
    QStringList titles;
    for (const auto &column : columns_)
        titles.append(column.second);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("dataGridTable"));
    table_->setModel(new GridModel(std::move(cells), std::move(titles), table_));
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
    // As tall as its rows (a parent scrolls the page), never stretched beyond them.
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    if (onTap_) {
        table_->setMouseTracking(true);
        table_->viewport()->setCursor(Qt::PointingHandCursor);
        connect(table_, &QTableView::clicked, this, [this](const QModelIndex &index) {
            if (!index.isValid() || !onTap_) return;
            // Copies, as the action may rebuild the screen and delete this grid.
            const RowAction action = onTap_;
            const boost::json::object row(rows_.at(static_cast<std::size_t>(index.row())),
                                          boost::json::storage_ptr());
            action(row);
        });
    }
}

} // namespace ambrel

#pragma once

#include <boost/json/object.hpp>

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTableView;

namespace ambrel {

// Record key to column title, in column order.
using GridColumns = QList<std::pair<QString, QString>>;
using RowAction = std::function<void(const boost::json::object &row)>;

// A table of records: one column per entry of `columns`, in that order, each
// cell the valueText of the row's value under the key (at most 4 lines and
// 280 wide), scrolling sideways when wider than its place. With a row action,
// a click on any cell calls it once with that row's record; without rows it
// shows only "No records to display.". A long grid scrolls within its own
// height and measures only the rows it shows.
class DataGrid : public QWidget {
    Q_OBJECT
public:
    static inline const QString kEmptyText = QStringLiteral("No records to display.");
    static constexpr int kMaxLines = 4;
    static constexpr int kMaxCellWidth = 280;

    DataGrid(std::vector<boost::json::object> rows, GridColumns columns, RowAction onTap = {},
             QWidget *parent = nullptr);

    // The table, or none when there are no rows.
    QTableView *table() const { return rows_->empty() ? nullptr : table_; }
    const std::vector<boost::json::object> &rows() const { return *rows_; }
    // New rows in the same grid: when their ids (the "id" values, in order) are those shown, the
    // scroll position and the current cell stay where they were.
    void setRows(std::vector<boost::json::object> rows);
    // The text a cell shows, before it is cut to its lines.
    QString cellText(int row, int column) const;
    // How many rows have had their height measured since the column widths last changed: only
    // rows that have been in view are.
    int measuredRows() const;

private:
    void buildTable();
    void showEmpty(bool shown);

    // Shared with the table's model, which makes each cell's text as it is asked for.
    std::shared_ptr<const std::vector<boost::json::object>> rows_;
    GridColumns columns_;
    RowAction onTap_;
    QTableView *table_ = nullptr;
    QWidget *empty_ = nullptr;
};

} // namespace ambrel

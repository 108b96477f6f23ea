#pragma once

#include "core/trade_records.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class OverviewPanelHeading;
class QuickTradeRowState;
class RecentTradeColumns;

// The overview's "Recent trades" panel: the first four closed trades of the
// scope in the service's order, each a QuickTradeRow kept by its trade key.
class RecentTradeNotes : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 4;

    RecentTradeNotes(JournalController &controller, std::function<void()> onAllTrades, bool columns,
                     QWidget *parent = nullptr);

    // The overview asks for columns when its panel area is wide enough.
    void setColumns(bool columns);
    bool columns() const { return columns_; }
    QList<QuickTradeRowState *> rows() const;
    void refreshView();

    // The widest the trade column grows for its symbols.
    static constexpr int kMaxTradeColumn = 240;

private:
    void fitTradeColumn();

    QPointer<JournalController> controller_;
    std::function<void()> onAllTrades_;
    bool columns_;
    QVBoxLayout *layout_;
    OverviewPanelHeading *heading_ = nullptr;
    QWidget *body_ = nullptr;
    QMap<QString, QuickTradeRowState *> rows_;
    QStringList order_;
    // What stands around the rows as laid out: the column header, and the empty text.
    std::optional<std::pair<bool, bool>> frame_;
    QPointer<RecentTradeColumns> header_;
};

// The overview's "Open positions" panel: the first positions up to the row
// limit, with "All open positions" when there are more.
class OpenPositionTable : public QWidget {
    Q_OBJECT
public:
    OpenPositionTable(JournalController &controller, int rowLimit, std::function<void()> onAll,
                      QWidget *parent = nullptr);

    QList<QuickTradeRowState *> rows() const;
    QPushButton *allButton() const { return all_; }
    void refreshView();

private:
    QPointer<JournalController> controller_;
    int rowLimit_;
    std::function<void()> onAll_;
    QVBoxLayout *layout_;
    OverviewPanelHeading *heading_ = nullptr;
    QWidget *body_ = nullptr;
    QPushButton *all_ = nullptr;
    QMap<QString, QuickTradeRowState *> rows_;
    QStringList order_;
    std::optional<bool> shownEmpty_; // whether the empty text stands below the rows
};

} // namespace ambrel

#pragma once

#include "core/trade_records.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace ambrel {

class JournalController;

// What the journal list hands its table on every rebuild.
struct CompactTradeTableConfig {
    RecordRefs rows;
    std::function<void(const TradeRecord &)> onSelect;
    std::optional<QString> selectedKey;
    bool open = false;
    bool noMatch = false;
    bool showAccountName = false;
    bool showOpenedTime = false;
    bool showStrategyTags = false;
};

// One row of the table: a button that is selected or not.
class CompactTradeRow : public QWidget {
    Q_OBJECT
public:
    CompactTradeRow(const JournalController &controller, const TradeRecord &record,
                    const CompactTradeTableConfig &config, QWidget *parent = nullptr);

    const QString &key() const { return key_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString key_;
    bool selected_ = false;
    qreal highlight_ = 0; // 0 unselected … 1 selected, animated
    QVariantAnimation animation_;
};

// The rows of one page of the journal list, or its empty state. A rebuild with
// the same rows (by trade key) only moves the selection, which then animates.
class CompactTradeTable : public QWidget {
    Q_OBJECT
public:
    explicit CompactTradeTable(const JournalController &controller, QWidget *parent = nullptr);

    void setConfig(CompactTradeTableConfig config);
    QList<CompactTradeRow *> rows() const { return rows_; }

private:
    void clear();

    const JournalController &controller_;
    CompactTradeTableConfig config_;
    RecordRefs shownRows_;
    QString shownLook_;
    QVBoxLayout *layout_;
    QList<CompactTradeRow *> rows_;
};

} // namespace ambrel

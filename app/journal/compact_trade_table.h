#pragma once

#include "core/trade_records.h"
#include "ui/palette.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ambrel {

class JournalData;
class StyledText;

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
    CompactTradeRow(const JournalData &data, const TradeRecord &record, const CompactTradeTableConfig &config,
                    QWidget *parent = nullptr);

    const QString &key() const { return key_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    // Shows `record` (the same trade, from a newer answer) in place: its texts and colours. False,
    // with nothing changed, when the row would need other parts (another side, a tags line
    // that comes or goes).
    bool showInPlace(const JournalData &data, const TradeRecord &record,
                     const CompactTradeTableConfig &config);

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Texts {
        QString symbol;
        bool isLong = false;
        QString source;
        QString account;
        QString opened;
        QString tags;
        QString sourceTip;
        QString result;
        PaletteRole resultTone = PaletteRole::muted;
    };
    static Texts textsOf(const JournalData &data, const TradeRecord &record,
                         const CompactTradeTableConfig &config);

    QString key_;
    bool isLong_ = false;
    QLabel *symbol_ = nullptr;
    StyledText *source_ = nullptr;
    StyledText *account_ = nullptr;
    StyledText *opened_ = nullptr;
    StyledText *tags_ = nullptr;
    QWidget *linesHost_ = nullptr;
    QLabel *result_ = nullptr;
    PaletteRole resultTone_ = PaletteRole::muted;
    bool selected_ = false;
    qreal highlight_ = 0; // 0 unselected … 1 selected, animated
    QVariantAnimation animation_;
};

// The rows of one page of the journal list, or its empty state. A rebuild with
// the same rows (by trade key) only moves the selection, which then animates; the
// same trades from a newer answer are shown in the rows already there.
class CompactTradeTable : public QWidget {
    Q_OBJECT
public:
    explicit CompactTradeTable(const JournalData &data, QWidget *parent = nullptr);

    void setConfig(CompactTradeTableConfig config);
    QList<CompactTradeRow *> rows() const { return rows_; }

private:
    void clear();
    bool showInPlace();

    const JournalData &data_;
    CompactTradeTableConfig config_;
    RecordRefs shownRows_;
    QString shownLook_;
    QVBoxLayout *layout_;
    QList<CompactTradeRow *> rows_;
};

} // namespace ambrel

#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"
#include "journal/journal_format.h"
#include "ui/palette.h"
#include "ui/queued_once.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class LocalInlineNoteState;
class LocalNoteViewState;
class SideBadge;
class StyledText;

// One row of the five overview columns (trade, platform, closed, result, notes),
// with the shares every row and the header share, so the columns line up.
class RecentTradeColumns : public QWidget {
    Q_OBJECT
public:
    RecentTradeColumns(QWidget *trade, QWidget *platform, QWidget *closed, QWidget *result, QWidget *notes,
                       QWidget *parent = nullptr);

    // The widths the trade's and the result's own views ask for on one line.
    std::pair<int, int> needs() const;
    // The trade and result columns are at least this wide (the panel gives every row and the header
    // the widest needs, so they still line up); the others share what is left.
    void setWidths(int trade, int result);
    // Puts back the size rules the columns set on the views they were given, which the row's other
    // forms show again: in a stacked row, a view left at an ignored width is squeezed to nothing.
    void giveBack();

private:
    struct Lent {
        QPointer<QWidget> view;
        QSizePolicy policy;
        int minimumWidth = 0;
    };
    QWidget *trade_;
    QWidget *result_;
    std::vector<Lent> lent_;
};

// What a panel hands its row on every rebuild.
struct QuickTradeRow {
    QPointer<JournalController> controller{};
    // The row's own copy: notes and panels it opens outlive the journal answer it came from.
    boost::json::object trade{};
    bool open = false;    // an open position
    bool columns = false; // the closed trade in the five-column layout
};

// An overview row of a closed trade or open position and its state (a widget):
// enough to recognise the trade, its result and the notes kept on this
// computer, with a voice note button and the written note editable in place.
// The panel keeps one per trade key; a rebuild updates it in place.
class QuickTradeRowState : public QWidget {
    Q_OBJECT
public:
    explicit QuickTradeRowState(QuickTradeRow config, QWidget *parent = nullptr);

    void update(QuickTradeRow config);
    void refreshView();
    // The row's five columns, in the column layout; none otherwise.
    RecentTradeColumns *columns() const;

    // "04 Mar · 10:20": the closing time in the journal zone, or "Time unavailable".
    static QString closingTime(const boost::json::object &trade);

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton *micButton() const { return mic_; }
    QPushButton *noteButton() const { return noteButton_; }
    LocalInlineNoteState *editor() const { return editor_; }
    LocalNoteViewState *voiceNote() const { return voice_; }
    const boost::json::object &trade() const { return config_.trade; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildParts();
    void buildColumnParts();
    void placeParts();
    void refreshNotes(DeviceNotes *notes, bool available);
    QCoro::Task<> recordVoiceNote();
    QCoro::Task<> openRecord();
    DeviceNotes *notes();
    void refreshLater();

    QuickTradeRow config_;
    bool expanded_ = false;
    QueuedOnce refreshSoon_{this, [this] { refreshView(); }};
    std::optional<bool> placedColumns_;

    QToolButton *mic_ = nullptr;
    QWidget *identity_ = nullptr;
    StyledText *symbol_ = nullptr;
    QWidget *badgeSlot_ = nullptr;
    SideBadge *badge_ = nullptr;
    // The source line as shown, none while the row shows no source line.
    std::optional<TradeSource> sourceShown_;
    std::optional<PaletteRole> resultTone_;
    QWidget *sourceSlot_ = nullptr;
    QLabel *result_ = nullptr;
    StyledText *time_ = nullptr;
    StyledText *platform_ = nullptr;
    QWidget *notesBlock_ = nullptr;
    QWidget *voiceSlot_ = nullptr;
    LocalNoteViewState *voice_ = nullptr;
    QPushButton *noteButton_ = nullptr;
    QToolButton *chevron_ = nullptr;
    QPushButton *viewPosition_ = nullptr;
    QWidget *cells_ = nullptr;
    QList<StyledText *> cellValues_;
    LocalInlineNoteState *editor_ = nullptr;
    StyledText *storeError_ = nullptr;
    QWidget *content_ = nullptr;
    QVBoxLayout *outer_ = nullptr;
};

} // namespace ambrel

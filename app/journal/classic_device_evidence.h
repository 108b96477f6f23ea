#pragma once

#include "core/device_notes.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class StyledText;
class TradeSnapshotPanel;

// What the "Trade notes" card asks of the note composer and the note views:
// the composer dialog for a trade, and the full form of one note's view, kept
// by the card per note id and updated in place when the note changes.
class TradeNoteViews {
public:
    virtual ~TradeNoteViews() = default;

    // Opens the composer for the trade (recording at once when `record`); completes when it closes.
    virtual QCoro::Task<> compose(QWidget *context, DeviceNotes &notes, boost::json::object trade,
                                  bool record) = 0;
    // The full view of one note, owned by `parent`.
    virtual QWidget *createNoteView(DeviceNotes &notes, NoteRecord note, QWidget *parent) = 0;
    // The note's newer record for a view made by createNoteView.
    virtual void updateNoteView(QWidget *view, NoteRecord note) = 0;
};

// The views every card uses; none until the app installs them.
TradeNoteViews *tradeNoteViews();
void installTradeNoteViews(std::unique_ptr<TradeNoteViews> views);

// The evidence panel of a trade the user may edit: the charts, then the
// "Trade notes" card with the trade's voice and written notes kept on this
// computer. It works on the store that TradeNotesScope hands down; without one
// it opens a store of its own and reloads it every 15 seconds.
class ClassicDeviceEvidenceState : public QWidget {
    Q_OBJECT
public:
    explicit ClassicDeviceEvidenceState(TradeSnapshotPanel &panel);
    ~ClassicDeviceEvidenceState() override;

    DeviceNotes *scopeStore() const { return scopeStore_; }
    DeviceNotes *ownStore() const { return ownStore_; }
    // The scope's store when there is one, else the own store, else none.
    DeviceNotes *store() const;
    bool opening() const { return opening_; }
    const std::optional<QString> &error() const { return error_; }
    const QTimer &refreshTimer() const { return refreshTimer_; }
    TradeSnapshotPanel *charts() const { return charts_; }

    // Opens the composer for the trade when there is a store in use.
    QCoro::Task<> compose(bool record);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readScope();
    QCoro::Task<> openOwnStore();
    void refreshView();
    void fillNotes(DeviceNotes *store);

    TradeSnapshotPanel &panel_;
    QPointer<DeviceNotes> scopeStore_;
    DeviceNotes *ownStore_ = nullptr;
    QTimer refreshTimer_;
    bool opening_ = false;
    std::optional<QString> error_;

    TradeSnapshotPanel *charts_ = nullptr;
    QPushButton *record_ = nullptr;
    QPushButton *write_ = nullptr;
    QVBoxLayout *noteList_ = nullptr;
    QMap<QString, QWidget *> noteViews_;
    QPointer<DeviceNotes> viewsStore_;
    StyledText *errorText_ = nullptr;
};

} // namespace ambrel

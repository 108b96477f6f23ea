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

class LocalNoteViewState;
class StyledText;
class TradeSnapshotPanel;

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
    bool placed_ = false; // the view has had its chance to be placed under a scope
    std::optional<QString> error_;

    TradeSnapshotPanel *charts_ = nullptr;
    QPushButton *record_ = nullptr;
    QPushButton *write_ = nullptr;
    QVBoxLayout *noteList_ = nullptr;
    QMap<QString, LocalNoteViewState *> noteViews_;
    QPointer<DeviceNotes> viewsStore_;
    StyledText *errorText_ = nullptr;
};

} // namespace ambrel

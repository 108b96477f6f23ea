#pragma once

#include "core/journal_data.h"
#include "ui/features.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class ControllerSession;
class DataGrid;
class PdfSelect;
class SignedInRequests;

// The latest source events the service imported into the user's accounts of one environment. The
// environment starts as the workspace's and is chosen here without changing the workspace's own.
// A failed load leaves the rows as they were: the earlier list after Refresh, none after a change
// of environment (which empties them before it loads).
class EventsState : public FeatureState {
    Q_OBJECT
public:
    EventsState(const ControllerSession &session, const JournalData &data, SignedInRequests &requests,
                QWidget *parent = nullptr);

    const QString &environment() const { return environment_; }
    const std::vector<boost::json::object> &rows() const { return rows_; }
    DataGrid *grid() const { return grid_; }
    PdfSelect *environmentSelect() const { return select_; }

    QCoro::Task<> load();
    // Stores the environment and empties the rows at once, then loads; nothing while busy.
    void setEnvironment(const QString &environment);

    // The events of a reply (the objects of a list, in order), each with `account_name` set to the
    // name of the first account whose id equals its `account_id`, else "Account".
    static std::vector<boost::json::object> namedRows(const boost::json::value &reply,
                                                      const RecordList &accounts);

protected:
    void refreshView() override;

private:
    void build();
    void showRows();

    const ControllerSession &session_;
    const JournalData &data_;
    SignedInRequests &requests_;
    QString environment_;
    std::vector<boost::json::object> rows_;

    PdfSelect *select_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *gridSlot_ = nullptr;
    DataGrid *grid_ = nullptr;
};

// The source events screen: its state in one standard panel.
class EventsScreen : public QWidget {
    Q_OBJECT
public:
    EventsScreen(const ControllerSession &session, const JournalData &data, SignedInRequests &requests,
                 QWidget *parent = nullptr);

    EventsState &state() const { return *state_; }

private:
    EventsState *state_;
};

} // namespace ambrel

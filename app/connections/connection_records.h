#pragma once

#include "core/connection_requests.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DataGrid;
class SignedInRequests;
class StyledText;

// The state of one connection's record list: the rows of the last load, kept when a later load fails.
// `kind` is "history" (sync runs) or "review" (excluded fills), the last word of the request path.
class ConnectionRecordsState : public FeatureState {
    Q_OBJECT
public:
    static inline const QString kHistory = kConnectionSyncHistory;
    static inline const QString kReview = kConnectionExcludedFills;

    ConnectionRecordsState(SignedInRequests &requests, QString connectionId, QString kind,
                           QWidget *parent = nullptr);

    const std::vector<boost::json::object> &rows() const { return rows_; }
    const QString &kind() const { return kind_; }
    DataGrid *grid() const { return grid_; }

    // The connection's records of `kind` (core/connection_requests.h).
    QCoro::Task<> load();

protected:
    void refreshView() override;

private:
    QCoro::Task<> loadSteps();
    void build();
    void showRows();

    SignedInRequests &requests_;
    QString connectionId_;
    QString kind_;
    std::vector<boost::json::object> rows_;

    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *gridSlot_ = nullptr;
    DataGrid *grid_ = nullptr;
};

// A connection's latest sync runs or the fills the service excluded, read-only, in one panel; a row
// opens its full record.
class ConnectionRecords : public QWidget {
    Q_OBJECT
public:
    ConnectionRecords(SignedInRequests &requests, QString connectionId, QString kind,
                      QWidget *parent = nullptr);

    ConnectionRecordsState &state() const { return *state_; }

private:
    ConnectionRecordsState *state_;
};

} // namespace ambrel

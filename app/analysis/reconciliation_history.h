#pragma once

#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DataGrid;
class SignedInRequests;

// The audit trail of documented values, of every activity or of one, in the service's order and
// pages of 100; read-only. A page of fewer than 100 rows is taken as the last.
class ReconciliationHistoryState : public FeatureState {
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;

    ReconciliationHistoryState(SignedInRequests &requests, std::optional<QString> activityId,
                               QWidget *parent = nullptr);

    const std::vector<boost::json::object> &rows() const { return rows_; }
    int offset() const { return offset_; }
    DataGrid *grid() const { return grid_; }

    QCoro::Task<> load();
    void previous();
    void next();

protected:
    void refreshView() override;

private:
    void build();
    void showRows();

    SignedInRequests &requests_;
    std::optional<QString> activityId_;
    std::vector<boost::json::object> rows_;
    int offset_ = 0;

    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *gridSlot_ = nullptr;
    DataGrid *grid_ = nullptr;
    QPushButton *previous_ = nullptr;
    QPushButton *next_ = nullptr;
    QPushButton *refresh_ = nullptr;
};

class ReconciliationHistory : public QWidget {
    Q_OBJECT
public:
    explicit ReconciliationHistory(SignedInRequests &requests,
                                   std::optional<QString> activityId = std::nullopt,
                                   QWidget *parent = nullptr);

    ReconciliationHistoryState &state() const { return *state_; }

private:
    ReconciliationHistoryState *state_;
};

} // namespace ambrel

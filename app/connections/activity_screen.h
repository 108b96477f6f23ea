#pragma once

#include "core/json.h"
#include "core/wallet_requests.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DataGrid;
class SignedInRequests;

// The stored regular exchange activity, 50 records a page, read-only. A failed page keeps the rows of
// the one before while `offset` already names the new one, so Refresh retries it.
class ActivityState : public FeatureState {
    Q_OBJECT
public:
    explicit ActivityState(SignedInRequests &requests, QWidget *parent = nullptr);

    const ActivityPage &page() const { return page_; }
    int offset() const { return offset_; }
    // The rows on show: each record with its summary's entries laid over it.
    const std::vector<boost::json::object> &rows() const { return page_.rows; }
    DataGrid *grid() const { return grid_; }

    QCoro::Task<> load();
    void previous();
    void next();

    // A record with every entry of its `summary` object added over it.
    static boost::json::object mergedRow(const boost::json::object &record);

protected:
    void refreshView() override;

private:
    void build();
    void showRows();

    SignedInRequests &requests_;
    ActivityPage page_;
    int offset_ = 0;

    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QLabel *range_ = nullptr;
    QVBoxLayout *gridSlot_ = nullptr;
    DataGrid *grid_ = nullptr;
    QPushButton *previous_ = nullptr;
    QPushButton *next_ = nullptr;
};

// The exchange activity screen: its state in one standard panel.
class ActivityScreen : public QWidget {
    Q_OBJECT
public:
    explicit ActivityScreen(SignedInRequests &requests, QWidget *parent = nullptr);

    ActivityState &state() const { return *state_; }

private:
    ActivityState *state_;
};

} // namespace ambrel

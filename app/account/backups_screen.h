#pragma once

#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DataGrid;
class DetailsList;
class SignedInRequests;

// The service's encrypted backups as it reports them, and a backup on request. Schedule, storage,
// encryption and retention are the service's; this screen only shows them.
class BackupsState : public FeatureState {
    Q_OBJECT
public:
    static inline const QString kHeading = QStringLiteral("Encrypted database backups");
    static inline const QString kRequested = QStringLiteral("Backup requested. Refresh to check completion.");

    explicit BackupsState(SignedInRequests &requests, QWidget *parent = nullptr);

    // The reload as the screen's one action.
    QCoro::Task<> load();
    // GET /admin/backups; the status when the screen is still open.
    QCoro::Task<> reload();
    // A backup now, then the status again, within one action.
    QCoro::Task<> backup();

    const std::optional<boost::json::object> &status() const { return status_; }
    QPushButton *backupButton() const { return backup_; }
    QPushButton *refreshButton() const { return refresh_; }
    DetailsList *details() const { return details_; }
    DataGrid *runs() const { return runs_; }

protected:
    void refreshView() override;

private:
    void build();
    void showStatus();

    SignedInRequests &requests_;
    std::optional<boost::json::object> status_;

    QPushButton *backup_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *statusSlot_ = nullptr;
    DetailsList *details_ = nullptr;
    DataGrid *runs_ = nullptr;
};

class BackupsScreen : public QWidget {
    Q_OBJECT
public:
    explicit BackupsScreen(SignedInRequests &requests, QWidget *parent = nullptr);
    BackupsState &state() const { return *state_; }

private:
    BackupsState *state_;
};

} // namespace ambrel

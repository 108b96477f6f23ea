/*
 * Shows the service's backup status with its list of runs, and requests a new backup. Construction
 * builds the widgets and starts the first load. Both load() and backup() pass their steps to
 * run(), and share reload(), which stores the reply in status_ and has showStatus() draw it.
 * refreshView() sets the buttons and notices from the busy state. The coroutines may outlast the
 * widget, so they test a QPointer after an await before touching members.
 */
#include "account/backups_screen.h"

#include "account/owner_panel_parts.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/owner_requests.h"
#include "core/tasks.h"
#include "ui/data_grid.h"
#include "ui/details_list.h"
#include "ui/dialogs.h"
#include "ui/feature_parts.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/wrap_layout.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

const QString kExplanation = QStringLiteral(
    "Backups include all users, records and encrypted connection settings. Automatic backups run while the "
    "backend is running. Keep a private copy of the backup recovery key and an off-device backup copy. An "
    "archive without its recovery key cannot be restored.");

const QStringList kStatusKeys{QStringLiteral("schedule"),
                              QStringLiteral("latest_success"),
                              QStringLiteral("latest_file_missing"),
                              QStringLiteral("recovery_key_present"),
                              QStringLiteral("location"),
                              QStringLiteral("scope"),
                              QStringLiteral("automatic_when"),
                              QStringLiteral("encrypted"),
                              QStringLiteral("off_device_copy")};

// Pairs a field of a run record with the heading shown above it.
const GridColumns kRunColumns{{QStringLiteral("started_at"), QStringLiteral("Started (UTC)")},
                              {QStringLiteral("status"), QStringLiteral("Status")},
                              {QStringLiteral("filename"), QStringLiteral("Archive")},
                              {QStringLiteral("file_bytes"), QStringLiteral("Bytes")},
                              {QStringLiteral("row_count"), QStringLiteral("Rows")},
                              {QStringLiteral("restore_tested_at"), QStringLiteral("Restore checked (UTC)")},
                              {QStringLiteral("error"), QStringLiteral("Error")},
                              {QStringLiteral("retention_warning"), QStringLiteral("Retention detail")}};

// Run from the grid's click, which may be inside the grid that a later status replaces.
QCoro::Task<> openRecord(QPointer<QWidget> context, boost::json::object row)
{
    // The row arrived by value, so the grid may drop its records while this one is still being
    // shown.
    if (context) co_await showRecord(context, std::move(row));
}

} // namespace

BackupsState::BackupsState(SignedInRequests &requests, QWidget *parent)
    : FeatureState(parent), requests_(requests)
{
    // The order matters: refreshView and the load both work on widgets and layouts that build
    // makes.
    build();
    refreshView();
    startDetached(load());
}

void BackupsState::build()
{
    setObjectName(QStringLiteral("backupsStatus"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(ownerHeading(kHeading, this));
    layout->addWidget(new Notice(kExplanation, false, this));
    // The row wraps in a narrow panel rather than widening it.
    auto *buttonRow = new QWidget(this);
    auto *buttons = new WrapLayout(buttonRow, 8, 8);
    backup_ =
        ownerButton(QStringLiteral("Back up now"), QStringLiteral("backUpNow"), ButtonVariant::filled, this);
    refresh_ = ownerButton(QStringLiteral("Refresh backup status"), QStringLiteral("refreshBackups"),
                           ButtonVariant::outlined, this);
    connect(backup_, &QPushButton::clicked, this, [this] { startDetached(backup()); });
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    buttons->addWidget(backup_);
    buttons->addWidget(refresh_);
    layout->addWidget(buttonRow);
    // Both layouts start empty: notices_ is filled by refreshView and statusSlot_ by showStatus.
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    statusSlot_ = new QVBoxLayout;
    statusSlot_->setSpacing(14);
    layout->addLayout(statusSlot_);
    layout->addStretch();
}

void BackupsState::showStatus()
{
    // The details are made anew for each status, while the grid further down is kept and refilled.
    if (details_) details_->deleteLater();
    details_ = nullptr;
    // With no status there are no runs to show either, so the grid goes too.
    if (!status_) {
        if (runs_) runs_->deleteLater();
        runs_ = nullptr;
        return;
    }
    details_ = new DetailsList(*status_, kStatusKeys, this);
    details_->setObjectName(QStringLiteral("backupDetails"));
    // Position 0 keeps the details above the grid, which from the second status on is already in
    // this layout.
    statusSlot_->insertWidget(0, details_);
    std::vector<boost::json::object> rows = backupRuns(*status_);
    // The grid shown takes the new rows in place, keeping its scroll and current cell.
    if (runs_) return runs_->setRows(std::move(rows));
    // The grid keeps this callback, and the record it opens is shown by a detached task that may
    // outlast this widget.
    const QPointer<QWidget> self(this);
    runs_ = new DataGrid(
        std::move(rows), kRunColumns,
        [self](const boost::json::object &row) { startDetached(openRecord(self, row)); }, this);
    runs_->setObjectName(QStringLiteral("backupRuns"));
    statusSlot_->addWidget(runs_);
}

void BackupsState::refreshView()
{
    // Until build has made the buttons there is nothing to update.
    if (!backup_) return;
    backup_->setEnabled(!busy());
    refresh_->setEnabled(!busy());
    replaceNotices(*notices_, notices());
}

QCoro::Task<> BackupsState::load()
{
    // As a named local the lambda stays in this coroutine's frame, and its captures with it, while
    // run is awaited.
    const auto steps = [this]() -> QCoro::Task<> { co_await reload(); };
    co_await run(steps);
}

QCoro::Task<> BackupsState::reload()
{
    const QPointer<BackupsState> self(this);
    boost::json::object reply = co_await backupStatus(requests_);
    if (!self) co_return;
    // Reached only with a reply in hand. If the request throws, status_ and the widgets keep the
    // last known state.
    status_ = std::move(reply);
    showStatus();
}

QCoro::Task<> BackupsState::backup()
{
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<BackupsState> self(this);
        const boost::json::object reply = co_await requestBackup(requests_);
        if (!self) co_return;
        // Calls reload() rather than load(), which would start a second run() inside this one.
        co_await reload();
        if (!self) co_return;
        // Set after the reload and taken from the reply to the backup request, with kRequested
        // when that reply has no message. If the reload throws, this line is not reached.
        setNotice(backupMessage(reply).value_or(kRequested));
    };
    co_await run(steps);
}

BackupsScreen::BackupsScreen(SignedInRequests &requests, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("backupsScreen"));
    state_ = new BackupsState(requests);
    holdInPanel(*this, state_);
}

} // namespace ambrel

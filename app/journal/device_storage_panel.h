#pragma once

#include "core/api.h"
#include "core/controller_session.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

namespace ambrel {

class StyledText;

// "Device files": where the notes, recordings and chart captures that never
// leave this computer are kept, with a button that opens that folder in the
// desktop's file manager. It keeps nothing of its own: the folder is worked out
// again from the sign-in whenever it changes.
class DeviceStoragePanel : public QWidget {
    Q_OBJECT
public:
    // `session` and `api` are one controller's.
    DeviceStoragePanel(const ControllerSession &session, const JournalApi &api, QWidget *parent = nullptr);

    // The signed-in user's device folder once it is known; none while unknown or refused.
    const std::optional<QString> &folder() const { return folder_; }

    // Creates the folder with its parents and opens it in the file manager; failures change nothing.
    QCoro::Task<> openFolder();

Q_SIGNALS:
    // The folder became known, or unknown.
    void folderChanged();

private:
    QCoro::Task<> resolveFolder();
    void showFolder();

    QPointer<const ControllerSession> session_;
    const JournalApi &api_;
    std::optional<QString> folder_;
    int generation_ = 0;
    StyledText *path_ = nullptr;
    QPushButton *open_ = nullptr;
};

} // namespace ambrel

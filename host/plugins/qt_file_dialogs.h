#pragma once

#include "platform/file_dialogs.h"

#include <QPointer>
#include <QWidget>

// Open and save panels, window-modal over the app's main window.
class QtFileDialogs : public ambrel::FileDialogs {
public:
    explicit QtFileDialogs(QWidget &window) : window_(&window) {}

    QCoro::Task<std::optional<QString>> openFile(ambrel::OpenFileRequest request) override;
    QCoro::Task<std::optional<QString>> saveLocation(ambrel::SaveFileRequest request) override;

    // "Order history CSV (*.csv)" for each group.
    static QStringList nameFilters(const QList<ambrel::FileTypeGroup> &types);
    // Where a panel opens: the user's documents folder, or the home folder when there is none
    // (never the folder the app was started from).
    static QString startFolder();

private:
    QPointer<QWidget> window_;
};

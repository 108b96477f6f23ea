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

private:
    QPointer<QWidget> window_;
};

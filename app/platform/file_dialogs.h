#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <optional>

namespace ambrel {

// One group of accepted files: "Order history CSV" with extension "csv".
struct FileTypeGroup {
    QString label;
    QStringList extensions;
    // The platform's type identifiers where it has them (macOS uniform types).
    QStringList uniformTypes;
};

struct OpenFileRequest {
    QString title;
    QList<FileTypeGroup> types;
};

struct SaveFileRequest {
    QString title;
    QString suggestedName;
    QList<FileTypeGroup> types;
};

class FileDialogs : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/file_dialogs";
    QString channel() const override { return kChannel; }

    // The chosen file's path, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> openFile(OpenFileRequest request) = 0;
    // The chosen save location, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> saveLocation(SaveFileRequest request) = 0;
};

} // namespace ambrel

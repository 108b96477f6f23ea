/*
 * Gives Qt's per-application data path, or nothing when the platform names none.
 */
#include "qt_app_directories.h"

#include <QStandardPaths>

QCoro::Task<std::optional<QString>> QtAppDirectories::applicationSupport()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

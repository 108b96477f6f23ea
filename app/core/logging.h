#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace ambrel {

// One category per area, quiet below info unless QT_LOGGING_RULES turns it on
// (for example "ambrel.*.debug=true"). Failures that are dropped on purpose log
// their operation and status here at debug level; never a token, a password or
// a note's text.
Q_DECLARE_LOGGING_CATEGORY(logApi)
Q_DECLARE_LOGGING_CATEGORY(logController)
Q_DECLARE_LOGGING_CATEGORY(logStores)
Q_DECLARE_LOGGING_CATEGORY(logService)

// A failure as a log line may show it: its kind and, for a service failure, its
// status. Its message is left out, since it may quote what the user typed.
QString failureSummary(std::exception_ptr failure);

} // namespace ambrel

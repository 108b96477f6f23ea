/*
 * Defines the log categories and reduces a caught failure to a fixed text chosen by its type,
 * adding the status number where a service failure carries one.
 */
#include "core/logging.h"

#include "core/api.h"
#include "platform/plugin.h"

namespace ambrel {

Q_LOGGING_CATEGORY(logApi, "ambrel.api", QtInfoMsg)
Q_LOGGING_CATEGORY(logController, "ambrel.controller", QtInfoMsg)
Q_LOGGING_CATEGORY(logStores, "ambrel.stores", QtInfoMsg)
Q_LOGGING_CATEGORY(logService, "ambrel.service", QtInfoMsg)

QString failureSummary(std::exception_ptr failure)
{
    if (!failure) return QStringLiteral("no failure");
    // Rethrowing gives the handlers the held type to match on. Specific types must stay ahead of
    // std::exception, which would otherwise catch those derived from it.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiFailure &caught) {
        return caught.status ? QStringLiteral("service failure, status %1").arg(*caught.status)
                             : QStringLiteral("service failure, no status");
    } catch (const JsonShapeError &) {
        return QStringLiteral("answer of an unexpected shape");
    } catch (const PlatformError &) {
        return QStringLiteral("platform refusal");
    } catch (const std::exception &) {
        return QStringLiteral("error");
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

} // namespace ambrel

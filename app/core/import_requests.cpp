/*
 * Builds the JSON body of an import, posts it to the preview or commit route of its source and
 * returns the answer as an object of its own. The two sendImport overloads differ in their fields
 * and route name and share the post helper. ImportPreview then reads such an object by reference,
 * so the object must outlive the view.
 */
#include "core/import_requests.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/json.h"
#include "core/session_request.h"
#include "core/tasks.h"
#include "core/trade_records.h"

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>

namespace ambrel {
namespace {

// `requests` is used by reference inside the coroutine and must outlive the task; the other
// arguments are held by value in its frame.
QCoro::Task<boost::json::object> post(SignedInRequests &requests, QString source, ImportStep step,
                                      boost::json::object body)
{
    const QString path = QStringLiteral("/imports/") + source + u'/' +
                         (step == ImportStep::Commit ? QStringLiteral("commit") : QStringLiteral("preview"));
    const JsonDocument reply =
        co_await sessionRequest(requests, HttpMethod::Post, path, boost::json::value(std::move(body)));
    if (!reply || !reply->is_object()) throw std::runtime_error("not an object");
    // Copied out of the answer's arena on a worker: a large file's preview is tens of thousands of
    // rows, which would hold the window while they are copied.
    const auto copy = [reply] { return boost::json::object(reply->as_object(), boost::json::storage_ptr()); };
    // The captured reply keeps its arena alive during the copy, and the default storage pointer
    // puts the result in ordinary memory, so it can outlive the reply.
    co_return co_await onWorker(copy);
}

} // namespace

QCoro::Task<boost::json::object> sendImport(SignedInRequests &requests, ImportStep step,
                                            TradingViewImport file)
{
    boost::json::object body;
    body["account_id"] = file.accountId.toStdString();
    body["source_timezone"] = file.sourceTimeZone.toStdString();
    body["content"] = boost::json::string(file.content);
    co_return co_await post(requests, QStringLiteral("tradingview"), step, std::move(body));
}

QCoro::Task<boost::json::object> sendImport(SignedInRequests &requests, ImportStep step,
                                            Metatrader5Import file)
{
    boost::json::object body;
    body["broker_server"] = file.brokerServer.toStdString();
    body["environment"] = file.environment.toStdString();
    body["currency"] = file.currency.toStdString();
    body["source_timezone"] = file.sourceTimeZone.toStdString();
    body["content"] = boost::json::string(file.content);
    co_return co_await post(requests, QStringLiteral("metatrader5"), step, std::move(body));
}

bool ImportPreview::canImport() const
{
    const boost::json::value *allowed = preview_.if_contains("can_import");
    // A 1 or the text "true" does not pass here, whatever the count is.
    if (!allowed || !allowed->is_bool() || !allowed->as_bool()) return false;
    const boost::json::value *count = recordValue(preview_, "new_count");
    if (!count) return false; // absent counts as 0
    const std::optional<double> number = readNumber(*count);
    // A count of 0 gives false and 3 gives true; an unreadable one leaves `number` empty, which
    // gives true.
    return !number || *number != 0;
}

bool ImportPreview::isLive() const
{
    const boost::json::value *environment = preview_.if_contains("environment");
    // get_string requires a string, so the kind is tested first. The match is case-sensitive:
    // "Live" is not live.
    return environment && environment->is_string() && environment->get_string() == "live";
}

std::vector<boost::json::object> ImportPreview::rows() const
{
    return records(valueOrNull(preview_, "rows"));
}

std::vector<boost::json::object> ImportPreview::skipped() const
{
    return records(valueOrNull(preview_, "skipped"));
}

QStringList ImportPreview::rowErrors() const
{
    QStringList errors;
    for (const boost::json::object &error : records(valueOrNull(preview_, "errors")))
        errors.append(QStringLiteral("Row ") + shownPlain(error, "row") + QStringLiteral(": ") +
                      shownPlain(error, "message"));
    return errors;
}

QStringList ImportPreview::warnings() const
{
    QStringList texts;
    const boost::json::value *warnings = preview_.if_contains("warnings");
    // A missing list, or a value of another kind, gives no warnings instead of failing.
    if (!warnings || !warnings->is_array()) return texts;
    for (const boost::json::value &warning : warnings->get_array())
        texts.append(warning.is_string() ? toQString(warning.get_string()) : valueText(warning));
    return texts;
}

} // namespace ambrel

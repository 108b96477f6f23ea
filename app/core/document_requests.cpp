/*
 * Reads and stores workspace documents through sessionRequest, with one path builder behind both
 * calls so a kind is encoded the same way for each; a store also checks that the answer is an
 * object before handing it on.
 */
#include "core/document_requests.h"

#include "core/api.h"
#include "core/session_request.h"

#include <boost/json/object.hpp>

namespace ambrel {
namespace {

QString documentsPath(const QString &kind)
{
    return QStringLiteral("/workspace/documents/") + pathSegment(kind);
}

} // namespace

QCoro::Task<JsonDocument> workspaceDocuments(SignedInRequests &requests, QString kind)
{
    return sessionRequest(requests, HttpMethod::Get, documentsPath(kind));
}

QCoro::Task<JsonDocument> storeWorkspaceDocument(SignedInRequests &requests, QString kind, QString key,
                                                 boost::json::value document,
                                                 std::optional<std::int64_t> revision)
{
    boost::json::object body{{"document", std::move(document)}};
    // Without a revision the key is left out of the body, not sent as null.
    if (revision) body["expected_revision"] = *revision;
    const JsonDocument stored =
        co_await sessionRequest(requests, HttpMethod::Put, documentsPath(kind) + u'/' + pathSegment(key),
                                boost::json::value(std::move(body)));
    if (!stored->is_object()) throw JsonShapeError("the stored document is not an object");
    co_return stored;
}

} // namespace ambrel

/*
 * Builds the JSON bodies of three review updates and sends each as a PUT through sessionRequest.
 * The ids and values are taken by value, so they live in the coroutine across the await, while the
 * SignedInRequests is a reference and must outlive the task. Nothing is caught here, so a failure
 * reaches whoever awaits.
 */
#include "core/review_requests.h"

#include "core/api.h"
#include "core/json.h"
#include "core/session_request.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace ambrel {
namespace {

QString reviewPath(const QString &tradeId, const QString &part)
{
    // Only the trade id goes through pathSegment; the part is appended as it stands, so it must
    // already fit a path.
    return QStringLiteral("/workspace/reviews/") + pathSegment(tradeId) + u'/' + part;
}

} // namespace

QCoro::Task<> putTradeReview(SignedInRequests &requests, QString tradeId, boost::json::value entryReason,
                             boost::json::value lessons, QStringList tags)
{
    boost::json::array tagList;
    for (const QString &tag : tags)
        tagList.emplace_back(tag.toStdString());
    boost::json::value body = boost::json::object{{"entry_reason", std::move(entryReason)},
                                                  {"lessons", std::move(lessons)},
                                                  {"tags", std::move(tagList)}};
    co_await sessionRequest(requests, HttpMethod::Put,
                            QStringLiteral("/trades/") + pathSegment(tradeId) + QStringLiteral("/review"),
                            std::move(body));
}

QCoro::Task<> saveChecklistAnswers(SignedInRequests &requests, QString tradeId, boost::json::object answers)
{
    boost::json::value body = boost::json::object{{"values", std::move(answers)}};
    co_await sessionRequest(requests, HttpMethod::Put, reviewPath(tradeId, QStringLiteral("checklist")),
                            std::move(body));
}

QCoro::Task<> assignReviewPlaybook(SignedInRequests &requests, QString tradeId,
                                   std::optional<QString> documentKey)
{
    // No key becomes JSON null, so the member is sent either way; a present but empty string goes
    // out as "", not null.
    boost::json::value key =
        documentKey ? boost::json::value(documentKey->toStdString()) : boost::json::value(nullptr);
    boost::json::value body = boost::json::object{{"document_key", std::move(key)}};
    co_await sessionRequest(requests, HttpMethod::Put, reviewPath(tradeId, QStringLiteral("playbook")),
                            std::move(body));
}

} // namespace ambrel

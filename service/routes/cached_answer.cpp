/*
 * Answers a request from a body made earlier: the ETag goes out first, a matching If-None-Match
 * ends the answer as a 304 without a body, and otherwise the gzip or the plain text is attached as
 * a shared string.
 */
#include "routes/cached_answer.h"

#include "common/gzip.h"
#include "common/http_message.h"

namespace ambrel::service {

void answerCached(const Request &request, Response &response, const JournalCache::Entry &answer)
{
    // At most one of the two callbacks runs, and it does so before this call returns, so holding
    // the entry by reference is enough.
    answerCached(
        request, response, answer.etag(), [&answer] { return answer.text(); },
        [&answer] { return answer.gzipped(); });
}

void answerCached(const Request &request, Response &response, const std::string &etag,
                  const std::function<std::shared_ptr<const std::string>()> &text,
                  const std::function<std::shared_ptr<const std::string>()> &gzipped)
{
    // Set ahead of the match test, so the 304 carries the tag as well.
    response.setHeader("ETag", etag);
    if (etagMatches(request.header("If-None-Match"), etag)) {
        response.status = 304;
        return;
    }
    response.setHeader("Content-Type", "application/json");
    // The plain text is made from the gzip's pieces only for a client that needs it.
    if (acceptsGzip(request.header("Accept-Encoding")))
        response.sharedGzipBody = gzipped();
    else
        response.sharedBody = text();
}

} // namespace ambrel::service

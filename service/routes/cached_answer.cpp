#include "routes/cached_answer.h"

#include "common/gzip.h"
#include "common/http_message.h"

namespace ambrel::service {

void answerCached(const Request &request, Response &response, const JournalCache::Entry &answer)
{
    response.setHeader("ETag", answer.etag());
    if (etagMatches(request.header("If-None-Match"), answer.etag())) {
        response.status = 304;
        return;
    }
    response.setHeader("Content-Type", "application/json");
    // The plain text is made from the gzip's pieces only for a client that needs it.
    if (acceptsGzip(request.header("Accept-Encoding")))
        response.sharedGzipBody = answer.gzipped();
    else
        response.sharedBody = answer.text();
}

} // namespace ambrel::service

#pragma once

#include "journal/journal_cache.h"

namespace ambrel::service {

struct Request;
struct Response;

// Answers with a kept answer: its ETag, a 304 when the client holds it already, else its body
// (gzipped when the client takes gzip; the gzip is made once per answer).
void answerCached(const Request &request, Response &response, const JournalCache::Entry &answer);

} // namespace ambrel::service

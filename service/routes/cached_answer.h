#pragma once

#include "journal/journal_cache.h"

#include <functional>
#include <memory>
#include <string>

namespace ambrel::service {

struct Request;
struct Response;

// Answers with a kept answer: its ETag, a 304 when the client holds it already, else its body
// (gzipped when the client takes gzip; the gzip is made once per answer).
void answerCached(const Request &request, Response &response, const JournalCache::Entry &answer);
// The same for a kept answer of another making: its ETag, and its text and gzip as it makes them.
void answerCached(const Request &request, Response &response, const std::string &etag,
                  const std::function<std::shared_ptr<const std::string>()> &text,
                  const std::function<std::shared_ptr<const std::string>()> &gzipped);

} // namespace ambrel::service

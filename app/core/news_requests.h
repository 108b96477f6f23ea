#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <vector>

namespace ambrel {

class JournalApi;

Q_DECLARE_LOGGING_CATEGORY(logNews)

// The public news feed. Both requests go out without the user's token: the feed does not depend on
// who is signed in, and a failure here never signs anybody out.

// The ticker shows at most this many headlines.
inline constexpr std::size_t kMaxHeadlines = 8;

// The path of one story: "/news/" and the id as one URI component: everything but ASCII letters,
// digits and - _ . ! ~ * ' ( ) becomes the %XX bytes of its UTF-8 form, so "/" is sent as %2F
// (and "." or ".." alone as %2E).
QString newsStoryPath(const QString &articleId);

// GET /news: of the reply's "items", the entries that are objects with a title that is not blank,
// copied, the first `most` in the feed's order. Throws ApiFailure, or JsonShapeError when the reply
// is not an object holding an "items" list.
QCoro::Task<std::vector<boost::json::object>> fetchHeadlines(JournalApi &api,
                                                             std::size_t most = kMaxHeadlines);
// GET /news/{id}: the story, copied. Throws ApiFailure, or JsonShapeError when the reply is no object.
QCoro::Task<boost::json::object> fetchNewsStory(JournalApi &api, QString articleId);

} // namespace ambrel

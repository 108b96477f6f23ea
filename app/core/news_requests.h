#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace ambrel {

class JournalApi;

Q_DECLARE_LOGGING_CATEGORY(logNews)

// The public news feed. Both requests go out without the user's token: the feed does not depend on
// who is signed in, and a failure here never signs anybody out.

// A read view over one story of the feed or of GET /news/{id}, valid while the story is held: what
// the ticker and the article show and decide on.
class NewsItem {
public:
    explicit NewsItem(const boost::json::object &item) : item_(item) {}

    // "id" as sent, none when absent or null: the ticker follows its headline across reloads by it.
    std::optional<boost::json::value> id() const;
    // In their plain text form, empty when absent.
    QString title() const;
    QString summary() const;
    // The publisher: "source" whenever it holds a value (an empty text included); none when absent or null.
    std::optional<QString> source() const;
    // The link as sent, a JSON null when there is none.
    const boost::json::value &url() const;
    // "published_at", or "detected_at" when the story has no publication time at all (absent or null).
    const boost::json::value &shownTime() const;

private:
    const boost::json::object &item_;
};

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

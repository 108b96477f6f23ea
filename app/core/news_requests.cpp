/*
 * Fetches the feed's list and its single stories through JournalApi and hands out copies that own
 * their data. Both fetches go through send() and check the reply's shape before they copy from it.
 * NewsItem holds only a reference to its object, so the references it returns from url() and
 * shownTime() must not outlive that object either.
 */
#include "core/news_requests.h"

#include "core/api.h"
#include "core/json.h"
#include "core/trade_records.h"

#include <boost/json/value.hpp>

#include <QUrl>

namespace ambrel {

Q_LOGGING_CATEGORY(logNews, "ambrel.news")

namespace {

QCoro::Task<JsonDocument> send(JournalApi &api, QString path)
{
    // No token, on purpose: see the header.
    co_return co_await api.request(HttpMethod::Get, std::move(path), std::nullopt);
}

bool hasTitle(const boost::json::object &item)
{
    // A title that is a number or null fails here although title() could still give it a text
    // form; "  " fails because trimming leaves nothing.
    const auto *title = item.if_contains("title");
    return title && title->is_string() && !toQString(title->get_string()).trimmed().isEmpty();
}

} // namespace

std::optional<boost::json::value> NewsItem::id() const
{
    const boost::json::value *id = recordValue(item_, "id");
    if (!id) return std::nullopt;
    return *id;
}

QString NewsItem::title() const
{
    return textFormUnder(item_, "title");
}

QString NewsItem::summary() const
{
    return textFormUnder(item_, "summary");
}

std::optional<QString> NewsItem::source() const
{
    return recordText(item_, "source");
}

const boost::json::value &NewsItem::url() const
{
    return valueOrNull(item_, "url");
}

const boost::json::value &NewsItem::shownTime() const
{
    if (const boost::json::value *published = recordValue(item_, "published_at")) return *published;
    return valueOrNull(item_, "detected_at");
}

QString newsStoryPath(const QString &articleId)
{
    // One URI component: beside letters, digits and - . _ ~, the marks ! * ' ( ) stay as they are.
    return QStringLiteral("/news/") + pathSegment(articleId, QByteArrayLiteral("!*'()"));
}

QCoro::Task<std::vector<boost::json::object>> fetchHeadlines(JournalApi &api, std::size_t most)
{
    const JsonDocument reply = co_await send(api, QStringLiteral("/news"));
    // An empty reply, a reply of another type and a missing "items" all end as a null pointer
    // here, so one check covers them.
    const auto *object = reply ? reply->if_object() : nullptr;
    const auto *items = object ? object->if_contains("items") : nullptr;
    if (!items || !items->is_array()) throw JsonShapeError("the news answer holds no list of items");
    std::vector<boost::json::object> headlines;
    for (const boost::json::value &entry : items->get_array()) {
        // The limit counts accepted headlines, not entries read: with `most` at 2 and the titles
        // "A", " ", "B", "C", the result is A and B.
        if (headlines.size() >= most) break;
        const auto *item = entry.if_object();
        if (!item || !hasTitle(*item)) continue;
        // A copy on the default storage, so the reply's arena goes with the reply.
        headlines.emplace_back(*item, boost::json::storage_ptr());
    }
    co_return headlines;
}

QCoro::Task<boost::json::object> fetchNewsStory(JournalApi &api, QString articleId)
{
    const JsonDocument reply = co_await send(api, newsStoryPath(articleId));
    const auto *story = reply ? reply->if_object() : nullptr;
    if (!story) throw JsonShapeError("the story answer is no object");
    // `story` points into `reply`, which ends with this coroutine, so the caller gets a copy.
    co_return boost::json::object(*story, boost::json::storage_ptr());
}

} // namespace ambrel

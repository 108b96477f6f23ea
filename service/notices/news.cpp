/*
 * Stores news stories in the news table and turns its rows back into JSON objects. The insert and
 * both selects share one column list, so the order of binds and the column numbers read from a row
 * follow the same sequence. Writing goes through the store's lock(), while the two readers go
 * through read().
 */
#include "notices/news.h"

#include "store/store.h"

namespace ambrel::service {

namespace {

// The order is a contract: storyOfRow reads these columns by number from 0 and putNewsStory binds
// them from 1, so moving or adding one means changing both.
constexpr std::string_view kColumns = "id, title, source, url, summary, published_at, detected_at";

boost::json::object storyOfRow(const Statement &row)
{
    boost::json::object story;
    story["id"] = row.text(0);
    story["title"] = row.text(1);
    constexpr std::pair<int, const char *> kOptional[] = {
        {2, "source"}, {3, "url"}, {4, "summary"}, {5, "published_at"}};
    for (const auto &[column, key] : kOptional) {
        if (!row.isNull(column)) story[key] = row.text(column);
    }
    story["detected_at"] = row.text(6);
    return story;
}

template <class Value> void bindOptional(Statement &statement, int index, const std::optional<Value> &value)
{
    if (value)
        statement.bind(index, std::string_view(*value));
    else
        statement.bind(index, nullptr);
}

} // namespace

void putNewsStory(Store &store, const NewsStory &story)
{
    auto db = store.lock();
    // A replaced row keeps nothing of the old one: an optional field that is empty now becomes
    // null even if it had a value before.
    auto insert = db.prepare("INSERT OR REPLACE INTO news (" + std::string(kColumns) +
                             ") VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, std::string_view(story.id)).bind(2, std::string_view(story.title));
    bindOptional(insert, 3, story.source);
    bindOptional(insert, 4, story.url);
    bindOptional(insert, 5, story.summary);
    bindOptional(insert, 6, story.publishedAt);
    insert.bind(7, std::string_view(story.detectedAt));
    insert.run();
}

boost::json::array newsFeed(Store &store, std::size_t most)
{
    boost::json::array items;
    auto db = store.read();
    // A story without a publication time is placed by its detection time, and the id settles ties
    // so that equal times keep a steady order.
    auto rows = db.prepare("SELECT " + std::string(kColumns) +
                           " FROM news ORDER BY COALESCE(published_at, detected_at) DESC, id LIMIT ?");
    rows.bind(1, static_cast<std::int64_t>(most));
    while (rows.step())
        items.emplace_back(storyOfRow(rows));
    return items;
}

std::optional<boost::json::object> newsStory(Store &store, std::string_view id)
{
    auto db = store.read();
    auto row = db.prepare("SELECT " + std::string(kColumns) + " FROM news WHERE id = ?");
    row.bind(1, id);
    if (!row.step()) return std::nullopt;
    return storyOfRow(row);
}

} // namespace ambrel::service

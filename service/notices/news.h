#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel::service {

class Store;

// One story of the public news feed. Times are ISO-8601 texts; a missing field is left out of
// the story's JSON rather than sent as null.
struct NewsStory {
    std::string id;
    std::string title;
    std::optional<std::string> source;
    std::optional<std::string> url;
    std::optional<std::string> summary;
    std::optional<std::string> publishedAt;
    std::string detectedAt;
};

// The feed holds at most this many stories per answer, newest first.
inline constexpr std::size_t kNewsFeedLength = 50;

// Adds the story, or replaces the one with the same id.
void putNewsStory(Store &store, const NewsStory &story);
// The newest stories (by publication, else detection time), as the feed's "items".
boost::json::array newsFeed(Store &store, std::size_t most = kNewsFeedLength);
// One story by id; none when there is no such story.
std::optional<boost::json::object> newsStory(Store &store, std::string_view id);

} // namespace ambrel::service

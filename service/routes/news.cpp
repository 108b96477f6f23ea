#include "notices/news.h"
#include "common/http_json.h"
#include "routes/router.h"
#include "routes/routes.h"

namespace ambrel::service {

// The news feed is public: neither route asks for a session.
void registerNewsRoutes(Router &router)
{
    Store &store = router.store();

    router.get("/news", [&store](const Request &, Response &response) {
        answerJson(response, boost::json::object{{"items", newsFeed(store)}});
    });

    // The id is the rest of the decoded path, so an id holding "/" (sent as %2F) is one story.
    router.get("/news/(.+)", [&store](const Request &request, Response &response) {
        const std::optional<boost::json::object> story = newsStory(store, request.pathParams.at(0));
        if (!story) throw HttpError(404, "This story is not in the news feed.");
        answerJson(response, *story);
    });
}

} // namespace ambrel::service

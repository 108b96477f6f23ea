#include "notifications.h"
#include "auth.h"
#include "http_json.h"
#include "router.h"
#include "routes/routes.h"
#include "store.h"

#include <boost/json/serialize.hpp>

#include <iostream>
#include <memory>

namespace ambrel::service {

namespace {

constexpr std::size_t kMaxReadKeys = 100;
constexpr std::size_t kMaxKeyLength = 200;

std::vector<std::string> readKeysOf(const boost::json::value &body)
{
    const boost::json::value *keys = body.is_object() ? body.as_object().if_contains("keys") : nullptr;
    if (!keys || !keys->is_array())
        throw HttpError(422, "The field \"keys\" is required and must be a list.");
    if (keys->as_array().size() > kMaxReadKeys)
        throw HttpError(422, "Mark at most 100 notifications at a time.");
    std::vector<std::string> texts;
    for (const boost::json::value &key : keys->as_array()) {
        if (!key.is_string() || key.as_string().empty() || key.as_string().size() > kMaxKeyLength)
            throw HttpError(422, boost::json::string("Each key must be text of 1 to " +
                                                     std::to_string(kMaxKeyLength) + " bytes."));
        texts.emplace_back(key.as_string());
    }
    return texts;
}

// One open event stream: the snapshot at connect, a new one after each change, keep-alive comments
// while idle. It ends when its session does or the server stops.
class EventStream {
public:
    EventStream(Store &store, NotificationHub &hub, User user, std::string token)
        : store_(store), hub_(hub), ticket_(hub), user_(std::move(user)), token_(std::move(token))
    {
    }

    void step(httplib::DataSink &sink)
    {
        if (!started_) {
            started_ = true;
            seen_ = hub_.version(user_.id);
            return hub_.closing() ? sink.done() : sendSnapshot(sink);
        }
        const NotificationHub::Wake wake = hub_.wait(user_.id, seen_);
        if (wake == NotificationHub::Wake::Closing || !userForToken(store_, token_)) return sink.done();
        if (wake == NotificationHub::Wake::Changed) return sendSnapshot(sink);
        write(sink, ": keep-alive\n\n");
    }

private:
    void sendSnapshot(httplib::DataSink &sink)
    {
        write(sink, "data: " + boost::json::serialize(notificationSnapshot(store_, user_.id)) + "\n\n");
    }

    static void write(httplib::DataSink &sink, const std::string &text)
    {
        sink.write(text.data(), text.size());
    }

    Store &store_;
    NotificationHub &hub_;
    NotificationHub::StreamTicket ticket_;
    User user_;
    std::string token_;
    bool started_ = false;
    std::uint64_t seen_ = 0;
};

} // namespace

void registerNotificationRoutes(Router &router)
{
    Store &store = router.store();
    NotificationHub &hub = router.hub();

    router.get("/notifications", [&store](const httplib::Request &request, httplib::Response &response) {
        answerJson(response, notificationSnapshot(store, requireUser(store, request).id));
    });

    router.post(
        "/notifications/read", [&store, &hub](const httplib::Request &request, httplib::Response &response) {
            const User user = requireUser(store, request);
            markNotificationsRead(store, hub, user.id, readKeysOf(jsonBody(request)));
            answerJson(response,
                       boost::json::object{{"read_keys", notificationSnapshot(store, user.id)["read_keys"]}});
        });

    router.get("/notifications/stream", [&store, &hub](const httplib::Request &request,
                                                       httplib::Response &response) {
        auto stream =
            std::make_shared<EventStream>(store, hub, requireUser(store, request), bearerToken(request));
        response.set_header("Cache-Control", "no-store");
        // The provider runs after the route has returned, outside the server's handler guard.
        response.set_chunked_content_provider(
            "text/event-stream", [stream](std::size_t, httplib::DataSink &sink) {
                try {
                    stream->step(sink);
                    return true;
                } catch (const std::exception &error) {
                    std::cerr << "ambrel-service: notification stream failed: " << error.what() << '\n';
                    return false;
                }
            });
    });
}

} // namespace ambrel::service

/*
 * Serves a user's notifications as a snapshot, marks them read, and keeps event streams open that
 * carry a new snapshot after a change. The hub ties these together: it hands out the stream
 * places, is passed along when notifications are marked, and holds a version per user. A stream
 * compares that version with the one it last saw to decide what to send. All three routes need a
 * session, and a stream checks its token again on later wakes.
 */
#include "notices/notifications.h"
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "http/heap.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <boost/json/serialize.hpp>

#include <memory>

namespace ambrel::service {

namespace {

constexpr std::size_t kMaxReadKeys = 100;
// Compared with the size of the UTF-8 text, so it limits bytes, not characters.
constexpr std::size_t kMaxKeyLength = 200;

std::vector<std::string> readKeysOf(const boost::json::value &body)
{
    // A body that is not an object ends up as a null pointer and gets the same refusal as one
    // without keys. An empty list passes, and repeated keys are kept.
    const boost::json::value *keys = body.is_object() ? body.as_object().if_contains("keys") : nullptr;
    if (!keys || !keys->is_array())
        throw HttpError(422, "The field \"keys\" is required and must be a list.");
    if (keys->as_array().size() > kMaxReadKeys)
        throw HttpError(422, "Mark at most 100 notifications at a time.");
    std::vector<std::string> texts;
    for (const boost::json::value &key : keys->as_array()) {
        // The kind is tested first because the calls after it need a string.
        if (!key.is_string() || key.as_string().empty() || key.as_string().size() > kMaxKeyLength)
            throw HttpError(422, boost::json::string("Each key must be text of 1 to " +
                                                     std::to_string(kMaxKeyLength) + " bytes."));
        texts.emplace_back(key.as_string());
    }
    return texts;
}

constexpr std::size_t kLargeSnapshotBytes = 1024 * 1024;

constexpr std::string_view kTooManyStreams = "Too many notification streams are open. Try again in a moment.";

// Kept for as long as any of the user's streams sends it: no spare room, and what building it
// left free goes back to the system.
std::string snapshotEvent(Store &store, const std::string &userId)
{
    // An event is a data line closed by a blank line. The serializer escapes line breaks inside
    // texts, so the whole snapshot stays on one line.
    std::string text = "data: " + boost::json::serialize(notificationSnapshot(store, userId)) + "\n\n";
    text.shrink_to_fit();
    if (text.size() >= kLargeSnapshotBytes) releaseFreeHeap();
    return text;
}

// One open event stream: the snapshot at connect, a new one after each change, keep-alive comments
// while idle. It ends when its session does, a newer stream takes its place, or the server stops.
// The snapshot text is the one the user's other streams send too.
std::shared_ptr<EventFeed> eventFeed(Store &store, NotificationHub &hub, const User &user, std::string token)
{
    std::shared_ptr<NotificationHub::StreamTicket> ticket = hub.openStream(user.id);
    if (!ticket) throw HttpError(429, boost::json::string(kTooManyStreams));
    // An empty text keeps the stream open with nothing to send, while a null pointer is what ends
    // it. Being static, both texts are made once and shared by the streams.
    static const EventText nothing = std::make_shared<const std::string>();
    static const EventText keepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
    auto feed = std::make_shared<EventFeed>();
    feed->userId = user.id;
    // The feed holds the ticket, so the place stays taken for as long as the feed lives.
    feed->slot = ticket;
    // Called at each wake, with seen carried from one call to the next. Store and hub are held by
    // reference and must outlive the feed; the user id and token are its own, so it does not lean
    // on the request.
    feed->next = [&store, &hub, userId = user.id, token = std::move(token),
                  seen = std::uint64_t(0)](StreamWake wake) mutable -> EventText {
        if (hub.closing()) return nullptr;
        const auto snapshot = [&] { return snapshotEvent(store, userId); };
        if (wake == StreamWake::Opened) return hub.sharedEvent(userId, seen, snapshot);
        // On opening, the route has just checked the session. At later wakes the token is looked
        // up before anything is sent, so a stream does not go on past its session.
        if (!userForToken(store, token)) return nullptr;
        // With seen at 5 and the hub at 5 there is nothing new: an idle wake sends the keep-alive,
        // another wake sends nothing. With the hub at 6 the snapshot goes out.
        if (hub.version(userId) == seen) return wake == StreamWake::Idle ? keepAlive : nothing;
        return hub.sharedEvent(userId, seen, snapshot);
    };
    return feed;
}

} // namespace

void registerNotificationRoutes(Router &router)
{
    Store &store = router.store();
    NotificationHub &hub = router.hub();

    router.get("/notifications", [&store](const Request &request, Response &response) {
        answerJson(response, notificationSnapshot(store, requireUser(store, request).id));
    });

    router.post("/notifications/read", [&store, &hub](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const std::vector<std::string> keys = readKeysOf(jsonBody(request));
        // One unknown key refuses the whole request before anything is marked.
        if (!unknownNotificationKeys(store, user.id, keys).empty())
            throw HttpError(422, "Some of these notifications do not exist.");
        markNotificationsRead(store, hub, user.id, keys);
        // The snapshot is taken after the marking, so the reply gives the state that follows from
        // it.
        answerJson(response,
                   boost::json::object{{"read_keys", notificationSnapshot(store, user.id)["read_keys"]}});
    });

    router.get("/notifications/stream", [&store, &hub](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // Reached only with a session, so a caller without one takes no stream place. A 429 thrown
        // here leaves before the event-stream headers are set.
        response.events = eventFeed(store, hub, user, bearerToken(request));
        response.setHeader("Content-Type", "text/event-stream");
        response.setHeader("Cache-Control", "no-store");
    });
}

} // namespace ambrel::service

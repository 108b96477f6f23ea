/*
 * Turns JSON items into Notification values, one result for each item and in the same order.
 * Nothing is filtered out here, so a position in the result is the same position in the input.
 */
#include "core/notification.h"

#include "core/trade_records.h"

namespace ambrel {

Notification decodeNotification(const boost::json::object &item)
{
    Notification notification;
    notification.id = textUnder(item, "id");
    notification.kind = textUnder(item, "kind");
    notification.title = textFormUnder(item, "title");
    notification.body = textFormUnder(item, "body");
    notification.broker = textUnder(item, "broker");
    // The optional keeps a missing article apart from an id that is present.
    notification.articleId = recordText(item, "article_id");
    return notification;
}

std::vector<Notification> decodeNotifications(const std::vector<boost::json::object> &items)
{
    std::vector<Notification> decoded;
    decoded.reserve(items.size());
    for (const boost::json::object &item : items)
        decoded.push_back(decodeNotification(item));
    return decoded;
}

} // namespace ambrel

#pragma once

#include "accounts/auth.h"
#include "store/store.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::service {

struct Request;
class NotificationHub;
class SecretBox;

inline constexpr std::string_view kOwnerOnly = "Only the platform owner can use this.";
inline constexpr std::size_t kMaxBroadcastTitle = 120;
inline constexpr std::size_t kMaxBroadcastBody = 2000;

// The signed-in owner of an /admin request. Every attempt by a signed-in user is written to the audit
// log (who, when, which route, the user it acts on), refused ones included; without a session it
// throws HttpError 401, for anybody but the owner 403.
User requireOwner(Store &store, const Request &request, const std::optional<std::string> &targetUserId = {});
// Throws HttpError 404 unless a user has that id.
void requireKnownUser(Store &store, const std::string &userId);

// Owner secrets kept only sealed: the name is the sealing context, so a value cannot be moved to
// another name. An empty plain text is never stored.
void storeOwnerSecret(Store::Locked &db, const SecretBox &box, std::string_view name, std::string_view plain);
std::optional<std::string> ownerSecret(Store &store, const SecretBox &box, std::string_view name);
bool hasOwnerSecret(Store &store, std::string_view name);

// Settings of the owner's area, written together in the caller's transaction.
std::optional<std::string> settingIn(Store::Locked &db, std::string_view key);
void setSettingIn(Store::Locked &db, std::string_view key, std::string_view value);

// One notification for every user, stored once for everyone and sent at once to every open stream.
// Throws HttpError 422 for an empty or too long title or body (counted in characters). Returns its id.
std::int64_t broadcastNotification(Store &store, NotificationHub &hub, std::string_view title,
                                   std::string_view body);

} // namespace ambrel::service

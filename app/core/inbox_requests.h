#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QStringList>

namespace ambrel {

class SignedInRequests;

// The signed-in user's notifications. Each goes through the held sign-in (SignedInRequests) and throws its
// ApiFailure.

// GET /notifications: the snapshot as sent (its "items" and "read_keys").
QCoro::Task<JsonDocument> notificationSnapshot(SignedInRequests &requests);
// POST /notifications/read with {"keys": keys}; the service takes at most
// JournalController::kReadBatch keys at a time.
QCoro::Task<> sendNotificationsRead(SignedInRequests &requests, QStringList keys);

} // namespace ambrel

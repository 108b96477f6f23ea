#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QStringList>

namespace ambrel {

class JournalController;

// The signed-in user's notifications. Each goes through JournalController::request and throws its
// ApiFailure.

// GET /notifications: the snapshot as sent (its "items" and "read_keys").
QCoro::Task<JsonDocument> notificationSnapshot(JournalController &controller);
// POST /notifications/read with {"keys": keys}; the service takes at most
// JournalController::kReadBatch keys at a time.
QCoro::Task<> sendNotificationsRead(JournalController &controller, QStringList keys);

} // namespace ambrel

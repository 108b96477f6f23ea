#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ambrel {

class JournalApi;
class SignedInRequests;

// A new account's details; the owner-access acknowledgement is implied by sending it.
struct NewAccount {
    QString email;
    QString displayName;
    QString password;
};

// Creates a regular account; the answer is its first session. Throws ApiFailure.
QCoro::Task<JsonDocument> registerAccount(JournalApi &api, NewAccount account);
// Creates the platform owner's account with the one-time setup code; the answer is its first session.
QCoro::Task<JsonDocument> setUpOwner(JournalApi &api, NewAccount account, QString setupCode);
// Sets a new journal password with a reset token; the service's confirmation text, or none when it
// sent none. Throws ApiFailure.
QCoro::Task<std::optional<QString>> resetPassword(JournalApi &api, QString token, QString password);

// PATCH /auth/me with {"display_name": name} in the controller's session: the user as stored, as sent.
// Throws ApiFailure.
QCoro::Task<JsonDocument> saveDisplayName(SignedInRequests &requests, QString displayName);

} // namespace ambrel

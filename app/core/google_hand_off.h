#pragma once

#include "core/hand_off_address.h"
#include "core/json.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace ambrel {

class JournalApi;
class JournalController;

// The Google sign-in and link hand-off with the service: the service hands out
// a browser address and a poll secret, the app polls until the browser step is
// done, then finishes the hand-off. Sign-in runs without a session; linking
// runs in the signed-in user's session.

struct GoogleLinkStatus {
    bool linked = false;
    std::optional<QString> email;
};

// A started hand-off: the checked browser address and the secret to poll with.
struct GoogleHandOff {
    QUrl authorizeAddress;
    QString pollSecret;
};

// The browser step is done: who came back and what finishing needs.
struct GoogleReadyHandOff {
    std::optional<QString> email;
    std::optional<QString> displayName;
    // The Google address belongs to an account with a password, which must confirm the link.
    bool needsLink = false;
    // No account yet: finishing creates one, after the owner-access acknowledgement.
    bool needsRegistration = false;
};

struct GoogleFinish {
    QString pollSecret;
    bool ownerAccessAcknowledged = false;
    // Sent only when the ready hand-off needs a link.
    std::optional<QString> existingPassword;
};

// Whether the platform owner offers Google sign-in. Throws ApiFailure.
QCoro::Task<bool> googleSignInEnabled(JournalApi &api);
// Whether the signed-in user has a Google identity linked. Throws ApiFailure.
QCoro::Task<GoogleLinkStatus> googleLinkStatus(JournalController &controller);
// Starts a hand-off. Throws ApiFailure for an answer whose address or secret
// fails its check, JsonShapeError for an answer without them.
QCoro::Task<GoogleHandOff> startGoogleHandOff(JournalController &controller, bool link, bool rememberDevice);
// One poll: the ready hand-off, or none while the browser step is still open. Throws ApiFailure.
QCoro::Task<std::optional<GoogleReadyHandOff>> pollGoogleHandOff(JournalApi &api, QString pollSecret);
// Finishes the hand-off: in sign-in mode the answer is the new session for the
// controller to adopt; in link mode it only confirms the link. Throws ApiFailure.
QCoro::Task<JsonDocument> finishGoogleHandOff(JournalController &controller, bool link, GoogleFinish finish);
// Ends the session of a finish answer that nobody will use. Never fails.
QCoro::Task<> revokeGoogleSession(QPointer<JournalController> controller, JsonDocument answer);

} // namespace ambrel

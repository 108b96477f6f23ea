#pragma once

#include "core/json.h"
#include "core/record.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ambrel {

class SignedInRequests;

// The owner's settings on the service, sent with the signed-in owner's session. Each answer must be a
// JSON object (JsonShapeError otherwise); failures are the controller's ApiFailure.

// The mail provider the recovery e-mails go out through, reached over implicit TLS.
inline const QString kRecoveryMailHost = QStringLiteral("smtp.gmail.com");
inline constexpr int kRecoveryMailPort = 465;
// The journal web app on this computer, which the reset links open until a web address is saved.
inline const QString kLocalWebAppOrigin = QStringLiteral("http://127.0.0.1:5173");

struct RecoveryMailChange {
    QString address;   // the sending address, also the account's user name
    QString password;  // an app password; empty keeps the saved one
    QString appOrigin; // the journal web address the reset links open
};

QCoro::Task<boost::json::object> recoveryMailSettings(SignedInRequests &requests);
// PUT with the provider's host and port; the address and the web address are sent trimmed. The password
// is moved into the request, so no copy of it stays here.
QCoro::Task<boost::json::object> saveRecoveryMailSettings(SignedInRequests &requests,
                                                          RecoveryMailChange change);
// The service signs in to the saved account and sends nothing.
QCoro::Task<boost::json::object> verifyRecoveryMail(SignedInRequests &requests);

QCoro::Task<boost::json::object> backupStatus(SignedInRequests &requests);
QCoro::Task<boost::json::object> requestBackup(SignedInRequests &requests);
// The runs of a backup status, copied for its grid; none when it holds no list.
std::vector<boost::json::object> backupRuns(const boost::json::object &status);
// The readable text of a requested backup's "message"; none when absent or null.
std::optional<QString> backupMessage(const boost::json::object &reply);

struct GoogleClientChange {
    QString clientId;
    QString clientSecret; // empty keeps the saved one
    bool enabled = false;
};

QCoro::Task<boost::json::object> googleSignInSettings(SignedInRequests &requests);
// The service's address that Google sends the browser back to: the one the owner registers with the
// Google client, made of the service's base address (trailing "/" dropped).
QString googleCallbackAddress(QString serviceBase);
// The id and secret are sent trimmed; the request body, the only copy of the secret, is gone when the
// request has ended, whatever its outcome.
QCoro::Task<boost::json::object> saveGoogleSignInSettings(SignedInRequests &requests,
                                                          GoogleClientChange change);

// One notification for every user; the title and body are sent trimmed.
QCoro::Task<boost::json::object> broadcastNotification(SignedInRequests &requests, QString title,
                                                       QString body);

// A read view over one user row of the owner's users list, valid while the row is held: what the
// owner's screens show of it and send on, each in its plain text form and empty when absent.
class OwnerUser {
public:
    explicit OwnerUser(const boost::json::object &row) : row_(row) {}

    QString id() const;
    QString displayName() const;
    QString email() const;

private:
    const boost::json::object &row_;
};

// Every user as the service lists them, the reply as it came (the users grid reads a list only).
QCoro::Task<JsonDocument> ownerUsers(SignedInRequests &requests);
// One user's {trades, open_positions, issues} of every environment, in the compact records the journal
// is read into (tens of megabytes, decoded as they arrive); the reply must be a JSON object
// (JsonShapeError otherwise). The id travels as one percent-encoded path segment.
QCoro::Task<RecordDocument> ownerUserTrades(SignedInRequests &requests, QString userId);
// The records of a user's data reply's list `key` shown for `environment`: with `exact`, only those
// whose environment is that one; otherwise also those that name none (absent or null). A missing
// reply or list is empty. At most `limit` are copied; `matched`, when given, gets how many there are.
// Whether a record of that reply is shown for `environment` (`wanted`, its UTF-8, made once by a
// caller that asks for many records), as ownerRecordsOf chooses.
bool ownerRecordShownFor(const RecordObject &record, const QString &environment, const QByteArray &wanted,
                         bool exact);
std::vector<boost::json::object> ownerRecordsOf(const JsonDocument &reply, std::string_view key,
                                                const QString &environment, bool exact,
                                                std::size_t limit = SIZE_MAX, std::size_t *matched = nullptr);
// The same of a reply in the compact records, each chosen record copied.
std::vector<boost::json::object> ownerRecordsOf(const RecordDocument &reply, std::string_view key,
                                                const QString &environment, bool exact,
                                                std::size_t limit = SIZE_MAX, std::size_t *matched = nullptr);
// Every user's trading data: whatever JSON value the service builds.
QCoro::Task<JsonDocument> ownerExport(SignedInRequests &requests);

} // namespace ambrel

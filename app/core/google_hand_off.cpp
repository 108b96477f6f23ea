/*
 * Runs the browser hand-off as separate coroutines that share no state: the poll secret returned
 * by the start call has to be passed by the caller into every poll and into the finish call. The
 * link flag given to start and finish chooses the signed-in session's request or a sessionless
 * one, while polling always goes without a session. Replies are read through small helpers in
 * which optional values fall back to false or none, and required ones throw. A finish answer that
 * ends up unused goes to revokeGoogleSession, which logs its session out.
 */
#include "core/google_hand_off.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/logging.h"
#include "core/session_request.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace ambrel {
namespace {

const QString kStatusPath = QStringLiteral("/auth/google/status");
const QString kLinkStatusPath = QStringLiteral("/auth/google/link-status");
const QString kStartPath = QStringLiteral("/auth/google/start");
const QString kPollPath = QStringLiteral("/auth/google/poll");
const QString kFinishPath = QStringLiteral("/auth/google/finish");

const QString kUnexpectedAddress = QStringLiteral("Google sign-in returned an unexpected address.");
const QString kStartAgain = QStringLiteral("Start Google sign-in again.");

// Null both when the reply is no JSON object and when the key is absent, so callers need one
// check. The pointer leads into the given value and is good only while that document lives.
const boost::json::value *field(const boost::json::value &value, const char *key)
{
    const auto *object = value.if_object();
    return object ? object->if_contains(key) : nullptr;
}

// Only a JSON true counts: a missing key, null, 1 or the text "true" all read as false.
bool isTrue(const boost::json::value *value)
{
    return value && value->is_bool() && value->get_bool();
}

std::optional<QString> textOf(const boost::json::value *value)
{
    if (!value || !value->is_string()) return std::nullopt;
    return toQString(value->get_string());
}

// A reply's value that must be text; anything else is an unexpected answer.
QString requiredText(const boost::json::value &reply, const char *key)
{
    const std::optional<QString> text = textOf(field(reply, key));
    if (!text) throw JsonShapeError(key);
    return *text;
}

boost::json::string jsonText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return boost::json::string(toJsonView(bytes));
}

// Linking acts on the signed-in account; sign-in has no session yet.
QCoro::Task<JsonDocument> post(JournalController &controller, bool link, const QString &path,
                               boost::json::value body)
{
    if (link) return sessionRequest(controller, HttpMethod::Post, path, std::move(body));
    return controller.api().request(HttpMethod::Post, path, std::nullopt, std::move(body));
}

} // namespace

QCoro::Task<bool> googleSignInEnabled(JournalApi &api)
{
    const JsonDocument status = co_await api.request(HttpMethod::Get, kStatusPath);
    co_return isTrue(field(*status, "enabled"));
}

QCoro::Task<GoogleLinkStatus> googleLinkStatus(JournalController &controller)
{
    const JsonDocument status = co_await sessionRequest(controller, HttpMethod::Get, kLinkStatusPath);
    co_return GoogleLinkStatus{isTrue(field(*status, "linked")), textOf(field(*status, "email"))};
}

QCoro::Task<GoogleHandOff> startGoogleHandOff(JournalController &controller, bool link, bool rememberDevice)
{
    // Taken before the wait: the controller is not touched once the answer is in.
    const QString serviceHost = controller.api().base().host();
    boost::json::object body;
    body["client"] = "desktop";
    body["purpose"] = link ? "link" : "login";
    body["remember_device"] = rememberDevice;
    const JsonDocument reply =
        co_await post(controller, link, kStartPath, boost::json::value(std::move(body)));

    const QString addressText = requiredText(*reply, "authorize_url");
    const std::optional<QUrl> address = expectedAuthorizeAddress(addressText, serviceHost);
    if (!address) {
        // Text that is no address at all is an unexpected answer, not a wrong address.
        if (!QUrl(addressText, QUrl::StrictMode).isValid()) throw JsonShapeError("authorize_url");
        throw ApiFailure(kUnexpectedAddress);
    }
    // A missing or non-text secret throws JsonShapeError, while a text that fails the token check
    // asks the user to start again. Both happen before the caller gets the address, so no browser
    // step begins that could not be polled.
    const QString secret = requiredText(*reply, "poll_secret");
    if (!isHandOffToken(secret)) throw ApiFailure(kStartAgain);
    co_return GoogleHandOff{*address, secret};
}

// The secret is taken by value so that the coroutine keeps its own copy across the wait; the api
// is a reference and must outlive the task.
QCoro::Task<std::optional<GoogleReadyHandOff>> pollGoogleHandOff(JournalApi &api, QString pollSecret)
{
    boost::json::object body;
    body["poll_secret"] = jsonText(pollSecret);
    const JsonDocument reply =
        co_await api.request(HttpMethod::Post, kPollPath, std::nullopt, boost::json::value(std::move(body)));
    // An empty optional never equals a text, so a missing or non-text status gives none, just like
    // any status other than exactly "ready". The caller cannot tell these apart from a browser
    // step still open.
    if (textOf(field(*reply, "status")) != QStringLiteral("ready")) co_return std::nullopt;
    GoogleReadyHandOff ready;
    ready.email = textOf(field(*reply, "email"));
    ready.displayName = textOf(field(*reply, "display_name"));
    ready.needsLink = isTrue(field(*reply, "needs_link"));
    ready.needsRegistration = isTrue(field(*reply, "needs_registration"));
    co_return ready;
}

// Taking finish by value lets the password be cleared here before the wait; a copy the caller kept
// is not touched. The answer is passed on unread, so its shape is for the caller to check.
QCoro::Task<JsonDocument> finishGoogleHandOff(JournalController &controller, bool link, GoogleFinish finish)
{
    boost::json::object body;
    body["poll_secret"] = jsonText(finish.pollSecret);
    body["owner_access_acknowledged"] = finish.ownerAccessAcknowledged;
    // Without a password the key is left out altogether, not sent as null.
    if (finish.existingPassword) body["existing_password"] = jsonText(*finish.existingPassword);
    // The request holds the only copy of the password from here on.
    finish.existingPassword.reset();
    co_return co_await post(controller, link, kFinishPath, boost::json::value(std::move(body)));
}

// Both parameters are held by value because this may run on after its caller has gone. The
// QPointer turns null if the controller is destroyed before the check, and then nothing is sent.
QCoro::Task<> revokeGoogleSession(QPointer<JournalController> controller, JsonDocument answer)
{
    // A null answer, or one without a text token such as a link confirmation, leaves nothing to
    // log out.
    const std::optional<QString> token = answer ? textOf(field(*answer, "session_token")) : std::nullopt;
    if (!controller || !token) co_return;
    try {
        co_await controller->api().logout(*token);
    } catch (...) {
        // A session nobody uses expires on the service; its failure changes nothing for the user.
        qCDebug(logApi) << "POST /auth/logout of an unused Google session failed:"
                        << failureSummary(std::current_exception());
    }
}

} // namespace ambrel

/*
 * Holds the sign-in state and gathers its changes into one signal. A setter that finds a new value
 * only raises a shared dirty flag, and listeners hear nothing until flush() turns it into a single
 * changed(). Expiry runs apart from that: startExpiryTimer() must be called after setCurrent(),
 * which does not arm it, and expired() leaves the held state untouched.
 */
#include "core/controller_session.h"

#include "core/iso_time.h"
#include "core/json.h"

#include <algorithm>
#include <chrono>

namespace ambrel {
namespace {

// A single Qt timer waits at most about 24.8 days; longer sign-ins are armed in steps.
constexpr std::chrono::milliseconds kLongestTimerStep{std::chrono::hours(24)};

} // namespace

ControllerSession::ControllerSession(QObject *parent) : QObject(parent)
{
    expiryTimer_.setSingleShot(true);
    connect(&expiryTimer_, &QTimer::timeout, this, &ControllerSession::onExpiryTimer);
}

std::optional<QString> ControllerSession::userId() const
{
    if (!user_) return std::nullopt;
    const auto *id = user_->if_contains("id");
    if (!id || id->is_null()) return std::nullopt;
    // A numeric id gives its JSON text, so 7 becomes "7".
    return id->is_string() ? toQString(id->get_string()) : QString::fromStdString(toJsonText(*id));
}

void ControllerSession::setCurrent(Token session)
{
    if (current_ == session) return;
    current_ = std::move(session);
    dirty_ = true;
}

void ControllerSession::setUser(boost::json::object user)
{
    if (user_ == user) return;
    user_ = std::move(user);
    dirty_ = true;
}

void ControllerSession::clear()
{
    expiryTimer_.stop();
    if (!current_ && !user_) return;
    current_.reset();
    user_.reset();
    dirty_ = true;
}

void ControllerSession::setMessage(std::optional<QString> message)
{
    if (message_ == message) return;
    message_ = std::move(message);
    dirty_ = true;
}

void ControllerSession::setInitializing(bool initializing)
{
    if (initializing_ == initializing) return;
    initializing_ = initializing;
    dirty_ = true;
}

void ControllerSession::setSigningIn(bool signingIn)
{
    if (signingIn_ == signingIn) return;
    signingIn_ = signingIn;
    dirty_ = true;
}

void ControllerSession::flush()
{
    if (!dirty_) return;
    // Lowered before the signal, so a change made by a directly connected slot stays marked for
    // the next flush.
    dirty_ = false;
    Q_EMIT changed();
}

void ControllerSession::startExpiryTimer()
{
    expiryTimer_.stop();
    if (!current_) return;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(current_->expires - currentUtcTime());
    // With 30 hours left this waits 24, then 6; a time already past becomes 0 and fires from the
    // event loop, not inside this call.
    expiryTimer_.start(std::clamp(remaining, std::chrono::milliseconds(0), kLongestTimerStep));
}

void ControllerSession::onExpiryTimer()
{
    if (!current_) return;
    if (!current_->expired()) return startExpiryTimer(); // one step of a long wait
    Q_EMIT expired();
}

} // namespace ambrel

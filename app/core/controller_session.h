#pragma once

#include "core/session_store.h"

#include <boost/json/object.hpp>

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace ambrel {

// The sign-in part of the app-state controller: the saved session and its token, the signed-in
// user, the flags of a sign-in under way and the message shown on the sign-in screen. It emits
// changed() when any of these changed, at the controller's next notification; screens that show only
// who is signed in listen here rather than to the whole controller.
class ControllerSession : public QObject {
    Q_OBJECT
public:
    using Token = std::shared_ptr<const SavedSession>;

    explicit ControllerSession(QObject *parent = nullptr);

    // The held sign-in, or null; a different pointer is a different sign-in.
    const Token &current() const { return current_; }
    // Whether a sign-in is held (the saved sign-in may be kept while no user is loaded).
    bool hasSession() const { return current_ != nullptr; }
    bool isSignedIn() const { return user_.has_value(); }
    const std::optional<boost::json::object> &user() const { return user_; }
    // The signed-in user's "id" as text, or none.
    std::optional<QString> userId() const;
    bool initializing() const { return initializing_; }
    bool signingIn() const { return signingIn_; }
    const std::optional<QString> &message() const { return message_; }

    // ---- changed by the controller only
    void setCurrent(Token session);
    void setUser(boost::json::object user);
    // Forgets the sign-in and the user and stops the expiry timer.
    void clear();
    void setMessage(std::optional<QString> message);
    void setInitializing(bool initializing);
    void setSigningIn(bool signingIn);
    // Arms the timer that emits expired() when the held sign-in runs out.
    void startExpiryTimer();
    void stopExpiryTimer() { expiryTimer_.stop(); }
    // Emits changed() when something changed since the last call.
    void flush();

Q_SIGNALS:
    void changed();
    // The held sign-in has run out; the controller signs out.
    void expired();

private:
    void onExpiryTimer();

    Token current_;
    std::optional<boost::json::object> user_;
    std::optional<QString> message_;
    bool initializing_ = true;
    bool signingIn_ = false;
    bool dirty_ = false;
    QTimer expiryTimer_;
};

} // namespace ambrel

/*
 * Carries a Google sign-in from its start to a session or a linked account through a short-lived
 * hand-off row in the store. Starting creates the row with two secrets, completing finds it by the
 * state and adds the identity, and polling and finishing find it by the poll secret. Finishing
 * reads the row first, does any slow password work without a lock, and then deletes the row inside
 * a transaction, so a hand-off can be used only once. What else a finish needs depends on whether
 * the identity is linked, its address is known, or both are new.
 */
#include "accounts/google_sign_in.h"

#include "accounts/accounts.h"
#include "common/clock.h"
#include "common/text.h"

#include <utility>

namespace ambrel::service {

namespace {

using Kind = GoogleSignInError::Kind;

constexpr std::string_view kExpired = "This Google sign-in has expired. Start again.";
constexpr std::string_view kNotReady = "Finish signing in with Google in your browser first.";
constexpr std::string_view kWrongUser = "This Google link was started by another account.";
constexpr std::string_view kWrongPassword = "The Ambrel password is not correct.";
constexpr std::string_view kAcknowledge = "Read and acknowledge the data and owner-access policy.";
constexpr std::string_view kIdentityTaken = "This Google account is linked to another Ambrel account.";
constexpr std::string_view kUserLinked = "Your Ambrel account is already linked to another Google account.";

// The user id is set only when the purpose is "link", and the identity stays empty until Google's
// answer has been recorded.
struct StoredHandOff {
    std::string purpose;
    std::optional<std::string> userId;
    bool remembered = false;
    std::optional<GoogleIdentity> identity;
};

// Reads without spending, so a client can poll repeatedly. An unknown, spent or expired secret
// gives the same error.
StoredHandOff liveHandOff(Store &store, std::string_view pollSecret, Clock::time_point now)
{
    auto db = store.lock();
    auto row =
        db.prepare("SELECT purpose, user_id, remembered, subject, email, display_name FROM google_handoffs "
                   "WHERE poll_secret_hash = ? AND expires_at > ?");
    row.bindAll(tokenHash(pollSecret), epochMilliseconds(now));
    if (!row.step()) throw GoogleSignInError(Kind::Expired, kExpired);
    StoredHandOff handOff{row.text(0), std::nullopt, row.int64(2) != 0, std::nullopt};
    if (!row.isNull(1)) handOff.userId = row.text(1);
    // A filled subject marks a completed hand-off; the address and name were written in the same
    // update.
    if (!row.isNull(3)) handOff.identity = GoogleIdentity{row.text(3), row.text(4), row.text(5)};
    return handOff;
}

// Looks up by Google's subject and not by address, so the link holds when the user's address at
// Google or here changes.
std::optional<User> userOfIdentity(Store &store, std::string_view subject)
{
    auto db = store.lock();
    auto row = db.prepare("SELECT u.id, u.email, u.display_name, u.role FROM google_identities g "
                          "JOIN users u ON u.id = g.user_id WHERE g.subject = ?");
    row.bind(1, subject);
    if (!row.step()) return std::nullopt;
    return User{row.text(0), row.text(1), row.text(2), row.text(3)};
}

// Spent first, so that of two finishes at once only one gets past this.
void spend(Store::Locked &db, std::string_view pollSecret, Clock::time_point now)
{
    db.prepare("DELETE FROM google_handoffs WHERE poll_secret_hash = ? AND expires_at > ?")
        .bindAll(tokenHash(pollSecret), epochMilliseconds(now))
        .run();
    // Throwing here ends the caller's transaction, so the finish that comes second changes
    // nothing.
    if (db.changes() != 1) throw GoogleSignInError(Kind::Expired, kExpired);
}

// Keeps the links one to one: an identity belongs to one user and a user has one identity. Linking
// the same pair again is no error and adds no row. The checks and the insert need the caller's
// transaction to hold together.
void link(Store::Locked &db, const std::string &userId, const GoogleIdentity &identity)
{
    auto owner = db.prepare("SELECT user_id FROM google_identities WHERE subject = ?");
    owner.bind(1, identity.subject);
    if (owner.step()) {
        if (owner.text(0) == userId) return;
        throw GoogleSignInError(Kind::AlreadyLinked, kIdentityTaken);
    }
    auto other = db.prepare("SELECT 1 FROM google_identities WHERE user_id = ?");
    other.bind(1, userId);
    if (other.step()) throw GoogleSignInError(Kind::AlreadyLinked, kUserLinked);
    db.prepare("INSERT INTO google_identities (subject, user_id, email, linked_at) VALUES (?, ?, ?, ?)")
        .bindAll(identity.subject, userId, identity.email, isoTime(Clock::now()))
        .run();
}

// Google's name may be empty or longer than the journal allows.
std::string displayNameFor(const GoogleIdentity &identity)
{
    std::string_view name = trimmed(identity.displayName);
    if (name.empty()) name = identity.email.substr(0, identity.email.find('@'));
    std::string kept;
    std::size_t characters = 0;
    for (const char c : name) {
        // In UTF-8 a byte of the form 10xxxxxx continues a character, so only first bytes are
        // counted and the cut never falls inside one. An "é" is two bytes but counts once.
        const bool starts = (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        if (starts && ++characters > kMaxDisplayNameLength) break;
        kept.push_back(c);
    }
    // The cut may have left a space at the end.
    return std::string(trimmed(kept));
}

FinishResult finishLink(Store &store, const FinishRequest &request, const StoredHandOff &handOff,
                        Clock::time_point now)
{
    // A hand-off without a user id compares unequal to any id and is refused too. The test comes
    // before the spending, so a finish from the wrong account does not use up the hand-off.
    if (!request.signedIn || request.signedIn->id != handOff.userId)
        throw GoogleSignInError(Kind::WrongUser, kWrongUser);
    // If link() finds a conflict, its exception also undoes the spending.
    store.transaction([&](Store::Locked &db) {
        spend(db, request.pollSecret, now);
        link(db, request.signedIn->id, *handOff.identity);
    });
    return {*request.signedIn, std::nullopt, handOff.identity->email};
}

// Tries three cases in order: an identity already linked signs in directly, a known address must
// first prove its Ambrel password, and anything else becomes a new member. pollGoogleHandOff()
// announces the same cases, so the two must change together.
std::pair<User, Session> signInUser(Store &store, const FinishRequest &request, const StoredHandOff &handOff,
                                    int iterations, Clock::time_point now)
{
    const GoogleIdentity &identity = *handOff.identity;
    if (std::optional<User> linked = userOfIdentity(store, identity.subject)) {
        store.transaction([&](Store::Locked &db) { spend(db, request.pollSecret, now); });
        return {*linked, openSession(store, linked->id, handOff.remembered, now)};
    }
    // A matching address alone does not open the existing account; its password is asked for once,
    // and from then on the link is enough.
    if (findUser(store, identity.email)) {
        const std::optional<CheckedPassword> confirmed =
            confirmPassword(store, identity.email, request.existingPassword.value_or(std::string()));
        if (!confirmed) throw GoogleSignInError(Kind::WrongPassword, kWrongPassword);
        // The link and the session stand or fall together on the checked password: a new password
        // stored while it was being checked rolls both back, and leaves the hand-off unspent.
        return store.transaction([&](Store::Locked &db) {
            spend(db, request.pollSecret, now);
            link(db, confirmed->user.id, identity);
            std::optional<Session> session = openSessionOnPassword(db, *confirmed, handOff.remembered, now);
            if (!session) throw GoogleSignInError(Kind::WrongPassword, kWrongPassword);
            return std::pair{confirmed->user, std::move(*session)};
        });
    }
    // Refused before anything is hashed or spent, so the client can ask for the acknowledgement
    // and finish again with the same secret while it lasts.
    if (!request.acknowledged) throw GoogleSignInError(Kind::NotAcknowledged, kAcknowledge);
    // The account signs in through Google; its password is random and known to nobody until a reset.
    const NewUser user =
        prepareUser(identity.email, displayNameFor(identity), "member", randomToken(), iterations);
    // The user goes in first because the starter account and the link both refer to its id. Should
    // someone have registered the address since the look-up above, insertUser() throws and none of
    // the four steps remains.
    store.transaction([&](Store::Locked &db) {
        spend(db, request.pollSecret, now);
        insertUser(db, user);
        insertStarterAccount(db, user.user.id, now);
        link(db, user.user.id, identity);
    });
    return {user.user, openSession(store, user.user.id, handOff.remembered, now)};
}

} // namespace

bool googleSignInEnabled(Store &store)
{
    // A setting that was never stored is empty and compares unequal to "on", so Google sign-in is
    // off until it is switched on.
    return setting(store, kGoogleSettingKey) == "on";
}

void setGoogleSignInEnabled(Store &store, bool enabled)
{
    setSetting(store, kGoogleSettingKey, enabled ? "on" : "off");
}

HandOff startGoogleHandOff(Store &store, const std::optional<std::string> &linkUserId, bool remembered,
                           Clock::time_point now)
{
    // The two secrets have separate powers: the state can only add an identity, and the poll
    // secret can only read and finish. Knowing one does not help with the other's part.
    HandOff handOff{randomToken(), randomToken()};
    auto db = store.lock();
    // Abandoned hand-offs are never spent, so each start clears those that have expired.
    db.prepare("DELETE FROM google_handoffs WHERE expires_at <= ?").bind(1, epochMilliseconds(now)).run();
    auto insert = db.prepare("INSERT INTO google_handoffs (poll_secret_hash, state_hash, purpose, user_id, "
                             "remembered, expires_at) VALUES (?, ?, ?, ?, ?, ?)");
    // Binds the first three values only; the fourth is either an id or NULL and is bound on its
    // own below.
    insert.bindAll(tokenHash(handOff.pollSecret), tokenHash(handOff.state), linkUserId ? "link" : "login");
    if (linkUserId)
        insert.bind(4, *linkUserId);
    else
        insert.bind(4, nullptr);
    insert.bind(5, remembered ? 1 : 0).bind(6, epochMilliseconds(now + kHandOffLife)).run();
    return handOff;
}

bool completeGoogleHandOff(Store &store, std::string_view state, const GoogleIdentity &identity,
                           Clock::time_point now)
{
    // Later steps find users by the subject and the address, so an identity lacking either is
    // turned away and the hand-off stays open.
    if (identity.subject.empty() || identity.email.empty()) return false;
    auto db = store.lock();
    // The test for an empty subject lets only the first answer in. A second one with the same
    // state changes no row and returns false, so an identity cannot be swapped after the client
    // has seen it.
    db.prepare("UPDATE google_handoffs SET subject = ?, email = ?, display_name = ? "
               "WHERE state_hash = ? AND expires_at > ? AND subject IS NULL")
        .bindAll(identity.subject, trimmed(identity.email), identity.displayName, tokenHash(state),
                 epochMilliseconds(now))
        .run();
    return db.changes() == 1;
}

HandOffStatus pollGoogleHandOff(Store &store, std::string_view pollSecret, Clock::time_point now)
{
    const StoredHandOff handOff = liveHandOff(store, pollSecret, now);
    if (!handOff.identity) return {};
    HandOffStatus status{true, *handOff.identity, false, false};
    // A link request or an identity already linked can be finished as it is, so both flags stay
    // false.
    if (handOff.purpose == "link" || userOfIdentity(store, handOff.identity->subject)) return status;
    // Exactly one flag is set from here on: a known address needs its password, an unknown one a
    // registration.
    status.needsLink = findUser(store, handOff.identity->email).has_value();
    status.needsRegistration = !status.needsLink;
    return status;
}

FinishResult finishGoogleHandOff(Store &store, const FinishRequest &request, int iterations,
                                 Clock::time_point now)
{
    const StoredHandOff handOff = liveHandOff(store, request.pollSecret, now);
    // Both paths below read the identity without testing it, so this check must stay ahead of
    // them.
    if (!handOff.identity) throw GoogleSignInError(Kind::NotReady, kNotReady);
    if (handOff.purpose == "link") return finishLink(store, request, handOff, now);
    auto [user, session] = signInUser(store, request, handOff, iterations, now);
    return {std::move(user), std::move(session), handOff.identity->email};
}

// link() allows one identity per user, so the first row is the only one. The address is the one
// Google gave at the time of linking.
std::optional<std::string> linkedGoogleEmail(Store &store, const std::string &userId)
{
    auto db = store.lock();
    auto row = db.prepare("SELECT email FROM google_identities WHERE user_id = ?");
    row.bind(1, userId);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

} // namespace ambrel::service

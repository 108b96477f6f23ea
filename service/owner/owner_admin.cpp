/*
 * Gates owner-only calls, and reads and writes the owner's sealed secrets, plain settings and
 * broadcast messages in the shared store. The gate first identifies the user, then writes an audit
 * row, and only then refuses anyone whose role is not owner, so refusals are logged too. Secrets
 * pass through a SecretBox on their way in and out, while settings are stored as given. Functions
 * that take a Store::Locked work under a lock their caller already holds; the others take their
 * own access to the store.
 */
#include "owner/owner_admin.h"

#include "accounts/signed_in.h"
#include "common/clock.h"
#include "common/http_json.h"
#include "common/http_message.h"
#include "common/text.h"
#include "journal/journal_store.h"
#include "notices/notifications.h"
#include "store/secret_box.h"

#include <vector>

namespace ambrel::service {

namespace {

// A user id is a few dozen bytes; anything longer was made up, and only its start is kept.
constexpr std::size_t kMaxAuditTarget = 64;

std::string auditTarget(std::string_view target)
{
    // A target of exactly 64 bytes is kept whole. For longer ones the cut starts at byte 48,
    // leaving 16 bytes for the suffix, which is enough for a length of up to four digits.
    if (target.size() <= kMaxAuditTarget) return std::string(target);
    std::size_t cut = kMaxAuditTarget - 16;
    // Steps back off UTF-8 continuation bytes so no character is split: if a three-byte character
    // fills bytes 47 to 49, the cut moves from 48 to 47 and drops it entirely.
    while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xc0) == 0x80)
        --cut;
    return std::string(target.substr(0, cut)) + "... (" + std::to_string(target.size()) + " bytes)";
}

// The route's pattern, never the path as sent: a refused call adds a row of bounded size, and the
// log keeps only its newest rows.
void audit(Store &store, const User &user, const Request &request, const std::optional<std::string> &target,
           bool allowed)
{
    auto db = store.lock();
    auto insert = db.prepare("INSERT INTO owner_audit_log (user_id, user_email, at, method, route, "
                             "target_user_id, allowed) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Fills the first five placeholders; 6 and 7 are bound below, before the statement runs.
    insert.bindAll(user.id, user.email, epochMilliseconds(Clock::now()), request.method,
                   request.routePattern.empty() ? std::string("(unknown)") : request.routePattern);
    if (target)
        insert.bind(6, auditTarget(*target));
    else
        insert.bind(6, nullptr);
    insert.bind(7, allowed ? 1 : 0).run();
    const auto kept = static_cast<std::int64_t>(store.retention().auditRows);
    // Trims by id, not by counting: with last id 1500 and 1000 rows kept, ids up to 500 go. The
    // lock is still held, so the last id is that of the row just inserted.
    db.prepare("DELETE FROM owner_audit_log WHERE id <= ? - ?").bindAll(db.lastInsertId(), kept).run();
}

} // namespace

User requireOwner(Store &store, const Request &request, const std::optional<std::string> &targetUserId)
{
    User user = requireUser(store, request);
    const bool owner = user.role == "owner";
    audit(store, user, request, targetUserId, owner);
    if (!owner) throw HttpError(403, boost::json::string(kOwnerOnly));
    return user;
}

void requireKnownUser(Store &store, const std::string &userId)
{
    auto db = store.read();
    auto known = db.prepare("SELECT 1 FROM users WHERE id = ?");
    known.bind(1, userId);
    if (!known.step()) throw HttpError(404, "User not found.");
}

void storeOwnerSecret(Store::Locked &db, const SecretBox &box, std::string_view name, std::string_view plain)
{
    // The name goes into the sealing as well as the row, and ownerSecret opens with the same name,
    // so a row cannot simply be renamed.
    const std::vector<unsigned char> sealed = box.seal(plain, name);
    db.prepare("INSERT INTO owner_secrets (name, sealed) VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET "
               "sealed = excluded.sealed")
        .bindAll(name, std::span<const unsigned char>(sealed))
        .run();
}

std::optional<std::string> ownerSecret(Store &store, const SecretBox &box, std::string_view name)
{
    std::vector<unsigned char> sealed;
    {
        // The inner scope copies the bytes out and ends the store access before the secret is
        // opened.
        auto db = store.read();
        auto row = db.prepare("SELECT sealed FROM owner_secrets WHERE name = ?");
        row.bind(1, name);
        if (!row.step()) return std::nullopt;
        sealed = row.blob(0);
    }
    return box.open(sealed, name);
}

bool hasOwnerSecret(Store &store, std::string_view name)
{
    auto db = store.read();
    auto row = db.prepare("SELECT 1 FROM owner_secrets WHERE name = ?");
    row.bind(1, name);
    return row.step();
}

// Returns nullopt only when the key has no row; a stored empty value comes back as an empty
// string.
std::optional<std::string> settingIn(Store::Locked &db, std::string_view key)
{
    auto row = db.prepare("SELECT value FROM settings WHERE key = ?");
    row.bind(1, key);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

void setSettingIn(Store::Locked &db, std::string_view key, std::string_view value)
{
    db.prepare("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
               "excluded.value")
        .bindAll(key, value)
        .run();
}

std::int64_t broadcastNotification(Store &store, NotificationHub &hub, std::string_view title,
                                   std::string_view body)
{
    // Limits apply to the trimmed text, so a title of 120 characters with spaces around it passes.
    const std::string_view cleanTitle = trimmed(title);
    const std::string_view cleanBody = trimmed(body);
    if (cleanTitle.empty() || cleanBody.empty()) throw HttpError(422, "Enter a title and message.");
    if (characterCount(cleanTitle) > kMaxBroadcastTitle)
        throw HttpError(422, "The title can hold at most 120 characters.");
    if (characterCount(cleanBody) > kMaxBroadcastBody)
        throw HttpError(422, "The message can hold at most 2000 characters.");
    if (hasHiddenControls(cleanTitle, false))
        throw HttpError(422,
                        "The title cannot hold control characters, line breaks or text-direction marks.");
    if (hasHiddenControls(cleanBody, true))
        throw HttpError(422, "The message cannot hold control characters or text-direction marks.");

    return addNotification(store, hub, std::nullopt,
                           {{"kind", "update"}, {"title", cleanTitle}, {"body", cleanBody}});
}

} // namespace ambrel::service

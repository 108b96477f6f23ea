#include "migrations.h"

namespace ambrel::service {

namespace {

// Sessions keep only a hash of their token; expires_at is in milliseconds since the epoch.
// A notification with no user_id is for everyone; item is its JSON object as sent.
constexpr std::string_view kAccountsAndNotifications = R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL COLLATE NOCASE UNIQUE,
    display_name TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('owner', 'member')),
    password_hash BLOB NOT NULL,
    password_salt BLOB NOT NULL,
    password_iterations INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    remembered INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX sessions_by_user ON sessions (user_id);
CREATE TABLE notifications (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT REFERENCES users (id) ON DELETE CASCADE,
    item TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX notifications_by_user ON notifications (user_id);
CREATE TABLE notification_reads (
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    PRIMARY KEY (user_id, key)
);
)sql";

} // namespace

std::vector<Migration> journalMigrations()
{
    return {{1, kAccountsAndNotifications}};
}

} // namespace ambrel::service

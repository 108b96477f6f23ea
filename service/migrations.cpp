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

// Times are milliseconds since the epoch (UTC); money and prices are plain reals, already rounded by
// whoever wrote them. A trade's net_pnl is NULL when its result could not be priced.
constexpr std::string_view kJournal = R"sql(
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    environment TEXT NOT NULL CHECK (environment IN ('paper', 'live')),
    provider TEXT NOT NULL,
    currency TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX accounts_by_user ON accounts (user_id);
CREATE TABLE trades (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    symbol TEXT NOT NULL,
    direction TEXT NOT NULL,
    quantity REAL NOT NULL,
    average_entry REAL NOT NULL,
    average_exit REAL NOT NULL,
    opened_at INTEGER NOT NULL,
    closed_at INTEGER NOT NULL,
    currency TEXT NOT NULL,
    gross_pnl REAL,
    fees REAL NOT NULL,
    swap REAL NOT NULL,
    net_pnl REAL,
    commission_currency TEXT NOT NULL,
    pnl_basis TEXT NOT NULL,
    source_position_id TEXT
);
CREATE INDEX trades_by_user ON trades (user_id, closed_at);
CREATE TABLE trade_fills (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id INTEGER NOT NULL REFERENCES trades (id) ON DELETE CASCADE,
    occurred_at INTEGER NOT NULL,
    order_id TEXT NOT NULL,
    role TEXT NOT NULL,
    side TEXT NOT NULL,
    quantity REAL NOT NULL,
    price REAL NOT NULL,
    commission REAL NOT NULL
);
CREATE INDEX trade_fills_by_trade ON trade_fills (trade_id);
CREATE TABLE trade_reviews (
    trade_id INTEGER PRIMARY KEY REFERENCES trades (id) ON DELETE CASCADE,
    entry_reason TEXT NOT NULL,
    lessons TEXT NOT NULL,
    tags TEXT NOT NULL,
    status TEXT NOT NULL,
    checklist_answers TEXT,
    playbook_snapshot TEXT,
    updated_at INTEGER NOT NULL
);
CREATE TABLE open_positions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    symbol TEXT NOT NULL,
    direction TEXT NOT NULL,
    quantity REAL NOT NULL,
    average_entry REAL NOT NULL,
    current_price REAL NOT NULL,
    open_pnl REAL NOT NULL,
    stop_loss REAL,
    take_profit REAL,
    opened_at INTEGER NOT NULL,
    currency TEXT NOT NULL,
    source_position_id TEXT
);
CREATE INDEX open_positions_by_user ON open_positions (user_id);
CREATE TABLE source_issues (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    symbol TEXT NOT NULL,
    message TEXT NOT NULL
);
CREATE TABLE exchange_connections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    label TEXT NOT NULL,
    environment TEXT NOT NULL,
    account_id INTEGER REFERENCES accounts (id) ON DELETE SET NULL,
    status TEXT NOT NULL,
    last_sync_at INTEGER,
    created_at TEXT NOT NULL
);
CREATE TABLE terminal_bridges (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    family TEXT NOT NULL CHECK (family IN ('mt5', 'mt4')),
    label TEXT NOT NULL,
    environment TEXT NOT NULL,
    account_id INTEGER REFERENCES accounts (id) ON DELETE SET NULL,
    enabled INTEGER NOT NULL,
    state TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE workspace_documents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    document_key TEXT NOT NULL,
    revision INTEGER NOT NULL,
    document TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (user_id, kind, document_key)
);
)sql";

// Every secret here is kept as the hex SHA-256 of its random text; times are milliseconds since the epoch.
// settings holds the service's own switches as text; the owner's setup code has the key setup_code_hash.
// A Google hand-off gets its identity (subject, email, name) once the browser step is complete.
constexpr std::string_view kAccountAccess = R"sql(
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE reset_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE google_identities (
    subject TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE REFERENCES users (id) ON DELETE CASCADE,
    email TEXT NOT NULL,
    linked_at TEXT NOT NULL
);
CREATE TABLE google_handoffs (
    poll_secret_hash TEXT PRIMARY KEY,
    state_hash TEXT NOT NULL UNIQUE,
    purpose TEXT NOT NULL CHECK (purpose IN ('login', 'link')),
    user_id TEXT REFERENCES users (id) ON DELETE CASCADE,
    remembered INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    subject TEXT,
    email TEXT,
    display_name TEXT
);
)sql";

// Chart snapshots of trades and open positions: a closed trade's by trade_id, an open position's by its
// account and terminal position id. Times are milliseconds since the epoch; document is the saved record's
// JSON.
constexpr std::string_view kTradeSnapshots = R"sql(
CREATE TABLE trade_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    trade_id INTEGER REFERENCES trades (id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    source_position_id TEXT NOT NULL,
    source_kind TEXT,
    status TEXT NOT NULL,
    timeframe INTEGER,
    has_image INTEGER NOT NULL,
    captured_at INTEGER,
    created_at INTEGER NOT NULL,
    document TEXT NOT NULL,
    document_sha256 TEXT,
    image BLOB
);
CREATE INDEX trade_snapshots_by_trade ON trade_snapshots (user_id, trade_id);
CREATE INDEX trade_snapshots_by_position ON trade_snapshots (user_id, account_id, source_position_id);
)sql";

// Trade files brought in by the user. An account's source names where its trades come from; an MT5
// report's account is known by its broker server and login. Imported fills are kept whole, by order
// id, so later files are matched first-in first-out with the earlier ones; trades and open positions
// that an import wrote carry the import's name in import_source.
constexpr std::string_view kTradeImports = R"sql(
ALTER TABLE accounts ADD COLUMN source TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN broker_server TEXT;
ALTER TABLE accounts ADD COLUMN broker_login TEXT;
UPDATE accounts SET source = 'tradingview' WHERE provider LIKE 'tradingview%';
CREATE UNIQUE INDEX accounts_by_broker_login ON accounts (user_id, broker_server, broker_login)
    WHERE broker_login IS NOT NULL;
ALTER TABLE trades ADD COLUMN import_source TEXT;
ALTER TABLE open_positions ADD COLUMN import_source TEXT;
CREATE INDEX trades_by_source_position ON trades (account_id, source_position_id);
CREATE TABLE imported_fills (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    order_id TEXT NOT NULL,
    symbol TEXT NOT NULL,
    side TEXT NOT NULL CHECK (side IN ('buy', 'sell')),
    quantity REAL NOT NULL,
    price REAL NOT NULL,
    commission REAL NOT NULL,
    occurred_at INTEGER NOT NULL,
    UNIQUE (account_id, order_id)
);
CREATE INDEX imported_fills_by_symbol ON imported_fills (account_id, symbol);
)sql";

// Terminal connections gain the account they read and their sync counters. login is the terminal's
// account number as the JSON it came in (a number or a text); token_hash is the hex SHA-256 of the
// connection's own credential, NULL once disconnected; account is the terminal's account JSON;
// paused_from is the state a pause interrupted, so a resume can return to it. Times are milliseconds
// since the epoch.
constexpr std::string_view kTerminalBridgeDetails = R"sql(
ALTER TABLE terminal_bridges ADD COLUMN server TEXT NOT NULL DEFAULT '';
ALTER TABLE terminal_bridges ADD COLUMN login TEXT NOT NULL DEFAULT '""';
ALTER TABLE terminal_bridges ADD COLUMN currency TEXT NOT NULL DEFAULT 'USD';
ALTER TABLE terminal_bridges ADD COLUMN closed_count INTEGER;
ALTER TABLE terminal_bridges ADD COLUMN open_position_count INTEGER;
ALTER TABLE terminal_bridges ADD COLUMN issue_count INTEGER;
ALTER TABLE terminal_bridges ADD COLUMN history_complete INTEGER NOT NULL DEFAULT 0;
ALTER TABLE terminal_bridges ADD COLUMN last_synced_at INTEGER;
ALTER TABLE terminal_bridges ADD COLUMN token_hash TEXT;
ALTER TABLE terminal_bridges ADD COLUMN source_timezone TEXT;
ALTER TABLE terminal_bridges ADD COLUMN account TEXT;
ALTER TABLE terminal_bridges ADD COLUMN paused_from TEXT;
CREATE INDEX terminal_bridges_by_user ON terminal_bridges (user_id, family);
)sql";

// Exchange API-key connections: the sealed private key (see SecretBox) is the only copy of the key, and is
// set to NULL when the connection is disconnected. Times are milliseconds since the epoch.
constexpr std::string_view kExchangeConnectionRecords = R"sql(
ALTER TABLE exchange_connections ADD COLUMN name TEXT NOT NULL DEFAULT '';
ALTER TABLE exchange_connections ADD COLUMN market TEXT NOT NULL DEFAULT 'spot';
ALTER TABLE exchange_connections ADD COLUMN auto_enabled INTEGER NOT NULL DEFAULT 1;
ALTER TABLE exchange_connections ADD COLUMN history_complete INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exchange_connections ADD COLUMN regular_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exchange_connections ADD COLUMN regular_status TEXT NOT NULL DEFAULT 'off';
ALTER TABLE exchange_connections ADD COLUMN regular_history_complete INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exchange_connections ADD COLUMN regular_last_synced_at INTEGER;
ALTER TABLE exchange_connections ADD COLUMN regular_activity_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exchange_connections ADD COLUMN last_error TEXT;
ALTER TABLE exchange_connections ADD COLUMN regular_error TEXT;
ALTER TABLE exchange_connections ADD COLUMN state TEXT NOT NULL DEFAULT 'idle';
ALTER TABLE exchange_connections ADD COLUMN api_key_name TEXT;
ALTER TABLE exchange_connections ADD COLUMN private_key_sealed BLOB;
CREATE INDEX exchange_connections_by_user ON exchange_connections (user_id);
CREATE TABLE connection_sync_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connection_id INTEGER NOT NULL REFERENCES exchange_connections (id) ON DELETE CASCADE,
    source TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    status TEXT NOT NULL,
    imported INTEGER NOT NULL,
    duplicates INTEGER NOT NULL,
    needs_review INTEGER NOT NULL,
    message TEXT
);
CREATE INDEX connection_sync_runs_by_connection ON connection_sync_runs (connection_id, started_at);
CREATE TABLE connection_excluded_fills (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connection_id INTEGER NOT NULL REFERENCES exchange_connections (id) ON DELETE CASCADE,
    external_fill_id TEXT NOT NULL,
    symbol TEXT NOT NULL,
    trade_time INTEGER NOT NULL,
    reason TEXT NOT NULL,
    side TEXT,
    quantity TEXT,
    price TEXT
);
CREATE INDEX connection_excluded_fills_by_connection ON connection_excluded_fills (connection_id, trade_time);
)sql";

// The journal answer reads trades newest closed first and each trade's fills by time. These indexes
// hold those orders, and the fill index every fill column, so the answer is read without sorting
// and without a table lookup per fill; they replace the narrower indexes on the same leading columns.
constexpr std::string_view kJournalReadOrder = R"sql(
CREATE INDEX trades_by_user_in_order ON trades (user_id, closed_at, id, account_id);
DROP INDEX trades_by_user;
CREATE INDEX trade_fills_in_order ON trade_fills (trade_id, occurred_at, id, order_id, role, side, quantity,
    price, commission);
DROP INDEX trade_fills_by_trade;
)sql";

} // namespace

std::vector<Migration> journalMigrations()
{
    return {{1, kAccountsAndNotifications},
            {2, kJournal},
            {3, kAccountAccess},
            {4, kTradeSnapshots},
            {6, kTradeImports},
            {7, kTerminalBridgeDetails},
            {8, kExchangeConnectionRecords},
            {9, kJournalReadOrder}};
}

} // namespace ambrel::service

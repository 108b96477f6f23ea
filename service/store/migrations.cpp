#include "store/migrations.h"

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

// TradingView fills are matched by their instrument, the symbol with its exchange (instrument), so a
// ticker of two exchanges makes two positions; fills saved before hold the symbol alone there.
// file_order is a fill's place among the account's fills of the same time, smaller being older (an
// export gives times to the minute). Trades and open positions an import made carry the instrument
// they were matched under, and are found by it, so a commit reads only what it rebuilds.
constexpr std::string_view kImportInstruments = R"sql(
ALTER TABLE imported_fills ADD COLUMN instrument TEXT NOT NULL DEFAULT '';
UPDATE imported_fills SET instrument = symbol;
ALTER TABLE imported_fills ADD COLUMN file_order INTEGER NOT NULL DEFAULT 0;
CREATE INDEX imported_fills_by_instrument ON imported_fills (account_id, instrument);
ALTER TABLE trades ADD COLUMN source_instrument TEXT;
UPDATE trades SET source_instrument = symbol WHERE import_source = 'tradingview';
ALTER TABLE open_positions ADD COLUMN source_instrument TEXT;
UPDATE open_positions SET source_instrument = symbol WHERE import_source = 'tradingview';
CREATE INDEX trades_by_import ON trades (account_id, import_source, source_instrument);
CREATE INDEX open_positions_by_import ON open_positions (account_id, import_source, source_instrument);
)sql";

// The owner's area. Every request to an /admin route by a signed-in user is written to the audit log,
// refused ones too; target_user_id is the user the request acted on, NULL when it acted on none.
// Owner secrets (the mail password, the Google client secret) are kept only sealed (see SecretBox).
// Each backup run is recorded from its start; times are milliseconds since the epoch.
constexpr std::string_view kOwnerSettings = R"sql(
CREATE TABLE owner_audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    user_email TEXT NOT NULL,
    at INTEGER NOT NULL,
    method TEXT NOT NULL,
    route TEXT NOT NULL,
    target_user_id TEXT,
    allowed INTEGER NOT NULL
);
CREATE TABLE owner_secrets (
    name TEXT PRIMARY KEY,
    sealed BLOB NOT NULL
);
CREATE TABLE backup_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    trigger TEXT NOT NULL,
    status TEXT NOT NULL,
    filename TEXT,
    file_bytes INTEGER,
    row_count INTEGER,
    restore_tested_at INTEGER,
    error TEXT,
    retention_warning TEXT
);
)sql";

// The public news feed, the same for every user. Times are ISO-8601 texts as the feed gave them;
// source, url, summary and published_at may be missing.
constexpr std::string_view kNews = R"sql(
CREATE TABLE news (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    source TEXT,
    url TEXT,
    summary TEXT,
    published_at TEXT,
    detected_at TEXT NOT NULL
);
CREATE INDEX news_by_detection ON news (detected_at);
)sql";

// The wallet ledger: the activity records of a connection's regular history as read (amounts are exact
// decimal texts, signed for the quantity and its valuation, unsigned for subtotal, total and fee; NULL
// when the record gives none), the balances the exchange last reported, and the documented entries,
// one row per revision, never changed once written. source_hash is the hex SHA-256 of the source
// record; an entry keeps the hash it was made for. Times are milliseconds since the epoch.
constexpr std::string_view kWalletLedger = R"sql(
CREATE TABLE wallet_activity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    connection_id INTEGER NOT NULL REFERENCES exchange_connections (id) ON DELETE CASCADE,
    external_id TEXT NOT NULL,
    occurred_at INTEGER NOT NULL,
    type TEXT NOT NULL,
    status TEXT NOT NULL,
    asset TEXT NOT NULL,
    asset_name TEXT NOT NULL DEFAULT '',
    amount TEXT NOT NULL,
    native_amount TEXT,
    native_currency TEXT NOT NULL DEFAULT 'USD',
    subtotal TEXT,
    total TEXT,
    fee TEXT,
    conversion_id TEXT,
    source_hash TEXT NOT NULL,
    UNIQUE (connection_id, external_id)
);
CREATE INDEX wallet_activity_by_user ON wallet_activity (user_id, occurred_at, id);
CREATE TABLE wallet_balances (
    connection_id INTEGER NOT NULL REFERENCES exchange_connections (id) ON DELETE CASCADE,
    asset TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    quantity TEXT NOT NULL,
    observed_at INTEGER NOT NULL,
    PRIMARY KEY (connection_id, asset)
);
CREATE TABLE reconciliation_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    activity_id INTEGER NOT NULL REFERENCES wallet_activity (id) ON DELETE CASCADE,
    revision INTEGER NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('set', 'withdraw')),
    amount TEXT,
    currency TEXT,
    evidence TEXT NOT NULL,
    source_hash TEXT,
    recorded_at INTEGER NOT NULL,
    UNIQUE (activity_id, revision)
);
CREATE INDEX reconciliation_entries_by_user ON reconciliation_entries (user_id, recorded_at, id);
)sql";

// Each trade's text_revision grows whenever anything its journal text shows changes: its own row,
// its fills, its review, or the name, provider or environment of its account. A cached answer
// compares (id, text_revision) of its trades with the rows' to find the trades written anew. The
// answer-order index carries the revision, so that comparison reads the index alone. A writer that
// writes every trade whose fills it writes (an import's rebuild) holds the fills' own marks back by
// keeping a row in trade_fill_marks_held for the while, inside its transaction.
constexpr std::string_view kTradeTextRevisions = R"sql(
ALTER TABLE trades ADD COLUMN text_revision INTEGER NOT NULL DEFAULT 0;
CREATE TABLE trade_fill_marks_held (held INTEGER PRIMARY KEY);
CREATE INDEX trades_in_answer_order ON trades (user_id, closed_at, id, account_id, text_revision);
DROP INDEX trades_by_user_in_order;
CREATE TRIGGER trades_text_changed AFTER UPDATE ON trades WHEN NEW.text_revision = OLD.text_revision
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id = NEW.id;
END;
CREATE TRIGGER trade_fills_added AFTER INSERT ON trade_fills WHEN NOT EXISTS (SELECT 1 FROM trade_fill_marks_held)
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id = NEW.trade_id;
END;
CREATE TRIGGER trade_fills_changed AFTER UPDATE ON trade_fills WHEN NOT EXISTS (SELECT 1 FROM trade_fill_marks_held)
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id IN (OLD.trade_id, NEW.trade_id);
END;
CREATE TRIGGER trade_fills_removed AFTER DELETE ON trade_fills WHEN NOT EXISTS (SELECT 1 FROM trade_fill_marks_held)
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id = OLD.trade_id;
END;
CREATE TRIGGER trade_reviews_added AFTER INSERT ON trade_reviews
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id = NEW.trade_id;
END;
CREATE TRIGGER trade_reviews_changed AFTER UPDATE ON trade_reviews
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id IN (OLD.trade_id, NEW.trade_id);
END;
CREATE TRIGGER trade_reviews_removed AFTER DELETE ON trade_reviews
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE id = OLD.trade_id;
END;
CREATE TRIGGER accounts_shown_changed AFTER UPDATE OF name, provider, environment ON accounts
    WHEN NEW.name IS NOT OLD.name OR NEW.provider IS NOT OLD.provider OR NEW.environment IS NOT OLD.environment
BEGIN
    UPDATE trades SET text_revision = text_revision + 1 WHERE account_id = NEW.id;
END;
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
            {9, kJournalReadOrder},
            {10, kImportInstruments},
            {30, kNews},
            {40, kWalletLedger},
            {50, kOwnerSettings},
            {60, kTradeTextRevisions}};
}

} // namespace ambrel::service

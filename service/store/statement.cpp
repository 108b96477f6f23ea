/*
 * Wraps a prepared SQLite statement from preparation to finalizing. Callers bind values, step
 * through rows, read columns from the current row, and may reset to run again. SQLite error codes
 * go through one check that turns them into StoreError. As each statement is destroyed, its work
 * count is added to a total shared by all threads.
 */
#include "store/statement.h"

#include <sqlite3.h>

namespace ambrel::service {

Statement::Statement(sqlite3 *db, std::string_view sql) : db_(db)
{
    check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr));
    // SQLite reports success but gives no statement for text that is blank or only a comment.
    if (!statement_) throw StoreError("empty SQL statement");
}

Statement::~Statement()
{
    // The counter must be read before finalizing frees the statement. A moved-from object has a
    // null statement and adds nothing; finalizing null does nothing.
    if (statement_)
        stepsOfFinished_.fetch_add(sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_VM_STEP, 0),
                                   std::memory_order_relaxed);
    sqlite3_finalize(statement_);
}

Statement::Statement(Statement &&other) noexcept : db_(other.db_), statement_(other.statement_)
{
    // Leaves a single owner, so the statement is not finalized twice.
    other.statement_ = nullptr;
}

Statement &Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
    // step.
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(statement_, index, value));
    return *this;
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    check(sqlite3_bind_null(statement_, index));
    return *this;
}

Statement &Statement::bind(int index, std::span<const unsigned char> blob)
{
    // A null pointer would bind NULL, so an empty blob points at a static byte instead.
    static const unsigned char empty = 0;
    const void *data = blob.empty() ? &empty : blob.data();
    check(sqlite3_bind_blob64(statement_, index, data, blob.size(), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step()
{
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // Neither a row nor the end, so this throws; the return after it just completes the function.
    check(code);
    return false;
}

void Statement::run()
{
    while (step()) {
    }
}

Statement &Statement::reset()
{
    // sqlite3_reset repeats the last step's error, which that step has already thrown.
    sqlite3_reset(statement_);
    // A reset alone keeps the old values; cleared parameters read as NULL until bound again.
    check(sqlite3_clear_bindings(statement_));
    return *this;
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const
{
    // Fetch the text before its size, because the fetch may convert the value and change its byte
    // count. NULL becomes an empty string, so isNull is needed to tell them apart.
    const auto *data = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
}

std::string_view Statement::textView(int column) const
{
    const auto *data = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(reinterpret_cast<const char *>(data), static_cast<std::size_t>(size))
                : std::string_view();
}

std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(statement_, column);
}

std::vector<unsigned char> Statement::blob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both give an empty
    // vector.
    const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

void Statement::check(int code) const
{
    if (code == SQLITE_OK) return;
    // The message belongs to the connection's latest call, so check must run before another call
    // on it.
    throw StoreError(sqlite3_errmsg(db_));
}

} // namespace ambrel::service

#pragma once

#include "store/store_error.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ambrel::service {

// One prepared SQL statement. Values only ever reach SQLite as bound parameters.
// Parameters are numbered from 1 and result columns from 0, as in SQLite.
class Statement {
public:
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement &operator=(Statement &&) = delete;

    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, double value);
    Statement &bind(int index, std::nullptr_t);
    Statement &bind(int index, std::span<const unsigned char> blob);
    template <std::integral T> Statement &bind(int index, T value)
    {
        return bind(index, static_cast<std::int64_t>(value));
    }

    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args> Statement &bindAll(const Args &...args)
    {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Moves to the next row; false once the statement has finished.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Makes the statement ready to run again with new values (its bindings cleared), so one
    // prepared statement serves many rows.
    Statement &reset();

    bool isNull(int column) const;
    std::string text(int column) const;
    // The column's text without a copy; valid until the next step.
    std::string_view textView(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::vector<unsigned char> blob(int column) const;

    // SQLite's virtual-machine steps of every statement finished so far, in all threads: a count of
    // the work done, which tests compare across two sizes of the same job.
    static std::uint64_t stepsOfFinished() { return stepsOfFinished_.load(std::memory_order_relaxed); }

private:
    void check(int code) const;

    sqlite3 *db_;
    sqlite3_stmt *statement_ = nullptr;
    static inline std::atomic<std::uint64_t> stepsOfFinished_ = 0;
};

} // namespace ambrel::service

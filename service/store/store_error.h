#pragma once

#include <stdexcept>
#include <string>

namespace ambrel::service {

// A failure reported by SQLite; the message never carries bound values.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ambrel::service

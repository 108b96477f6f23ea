#pragma once

#include <string_view>
#include <vector>

namespace ambrel::service {

// One step of the journal's schema; versions only ever grow and a step is never edited once shipped.
struct Migration {
    int version;
    std::string_view sql;
};

// The journal's schema steps, oldest first.
std::vector<Migration> journalMigrations();

} // namespace ambrel::service

#include "migrations.h"

namespace ambrel::service {

std::vector<Migration> journalMigrations()
{
    return {};
}

} // namespace ambrel::service

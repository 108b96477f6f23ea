#pragma once

#include "store/store.h"
#include "wallet/wallet_ledger.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::test {

// Small wallet ledgers written one record a line, separated by ";":
// "type asset amount [total=X] [native=X] [fee=X] [conv=ID] [status=S] [at=SECONDS]"; ids count from 1
// in line order, times a second apart unless `at` gives the second.
std::vector<service::WalletActivity> ledgerOf(const QString &lines);

// A connection of the user's and the records of its regular history, stored.
struct WalletRecords {
    std::int64_t connection = 0;
    std::vector<std::int64_t> ids;
};
WalletRecords addWallet(service::Store &store, const std::string &userId, const QString &lines);

} // namespace ambrel::test

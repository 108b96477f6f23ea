#pragma once

#include <string>

namespace ambrel::service {

class Store;

// Adds the regular-history records of a busy wallet to the user's latest exchange connection until
// the user's ledger holds `count` records: weekly-style buys, partial sales, conversion pairs, staking
// rewards (some documented), receives, sends, fees in crypto and a few records that never completed,
// across five assets over several years; the reported balances grow by what the records add.
void growWallet(Store &store, const std::string &userId, int count);

} // namespace ambrel::service

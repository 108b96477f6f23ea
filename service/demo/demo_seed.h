#pragma once

#include "common/clock.h"

#include <string>

namespace ambrel::service {

class Store;

struct DemoSeed {
    bool created = false; // false when the user already had accounts, so nothing was added
    int trades = 0;
    int openPositions = 0;
};

// Lays out a demo journal for a user who has no accounts yet, or only the empty starter account
// (which becomes the demo's paper account): a paper and a live account, about four
// months of closed trades up to the journal day before now, a few open positions, notifications,
// playbooks and the display preferences. Everything but the dates' anchor is fixed, so the same now
// gives the same journal.
DemoSeed seedDemoJournal(Store &store, const std::string &userId, Clock::time_point now = Clock::now());

} // namespace ambrel::service

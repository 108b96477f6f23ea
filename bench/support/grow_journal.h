#pragma once

#include <string>

namespace ambrel::service {

class Store;

// Repeats the demo seed's paper trades (with their fills and reviews) a day apart until the paper
// journal holds `count` trades: the same shape as the demo, only longer.
void growPaperJournal(Store &store, const std::string &userId, int count);

} // namespace ambrel::service

#pragma once

#include <cstddef>
#include <string>

namespace ambrel::bench {

// An order-history export as the site writes it, newest first, up to `bytes` long: fills of
// `symbols` symbols a minute apart, buys and sells in turn.
std::string tradingViewFile(std::size_t bytes, int symbols);

} // namespace ambrel::bench

/*
 * Builds an order-history CSV of a requested size by making rows oldest first until the next would
 * pass the limit, then writing them out in reverse under the header.
 */
#include "support/import_files.h"

#include <cstdio>
#include <vector>

namespace ambrel::bench {

std::string tradingViewFile(std::size_t bytes, int symbols)
{
    const std::string header = "Symbol,Side,Type,Qty,Limit Price,Stop Price,Fill Price,Status,Commission,"
                               "Leverage,Margin,Placing Time,Closing Time,Order ID\n";
    std::vector<std::string> rows;
    std::size_t size = header.size();
    for (int row = 0;; ++row) {
        char time[32];
        // Months have 28 days of 1440 minutes, so row 40320 starts 2025-02-01 and no date is
        // invalid.
        std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d:00", 1 + row / 40320 % 12,
                      1 + row / 1440 % 28, row / 60 % 24, row % 60);
        std::string line = "BINANCE:S" + std::to_string(row % symbols) + "USDT," +
                           (row % 2 ? "Sell" : "Buy") + ",Market,1.5,,,\"1,234.50\",Filled,\"0.25 USD\",,," +
                           time + "," + time + "," + std::to_string(100000 + row) + "\n";
        // The size is tested before adding, so rows stay whole.
        if (size + line.size() > bytes) break;
        size += line.size();
        rows.push_back(std::move(line));
    }
    std::string file = header;
    file.reserve(size);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        file += *row;
    return file;
}

} // namespace ambrel::bench

#pragma once

#include <cstdint>
#include <vector>

namespace ambrel::service {

// What a demo chart shows: candles around the trade's prices, with the entry and exit marked.
struct ChartScene {
    double entryPrice = 0;
    double exitPrice = 0;
    bool longTrade = true;
    bool showExit = true;       // false for an entry chart: the chart ends soon after the entry
    bool brokerCandles = false; // the plainer look of a chart drawn from broker candles
    bool mt4 = false;           // the older terminal's black-and-green look
    std::uint32_t seed = 1;
    int width = 720;
    int height = 400;
};

// The scene as PNG bytes; empty when encoding fails.
std::vector<unsigned char> drawChartPng(const ChartScene &scene);

} // namespace ambrel::service

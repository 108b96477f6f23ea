#pragma once

#include <string>

namespace ambrel::service {

class Store;

struct DemoCharts {
    int trades = 0;    // trades that got snapshot rows
    int pictures = 0;  // rows with a chart picture
    int positions = 0; // open positions that got an entry chart
};

// Gives the demo journal's latest trades chart snapshots of every kind the capture add-on stores: exact MT5
// and MT4 screenshots and broker candle charts of the entry and the exit, older saved records with and
// without a picture, and captures that found no chart or failed; and one open position an entry chart.
// Does nothing for a user who already has snapshots.
DemoCharts seedDemoCharts(Store &store, const std::string &userId);

} // namespace ambrel::service

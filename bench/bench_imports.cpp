// The local service's trade-file imports in-process: the preview of the largest TradingView file
// allowed (named and fixed time zones), commits of many symbols, MT5 reports made to cost time, and
// what a burst of eight previews leaves resident once the allocator has been trimmed.
// AMBREL_BENCH_SMOKE=1 uses small files only.
#include "accounts/auth.h"
#include "http/heap.h"
#include "imports/import_text.h"
#include "imports/mt5_report.h"
#include "store/store.h"
#include "support/import_files.h"
#include "imports/trade_imports.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace service = ambrel::service;

namespace {

bool smoke()
{
    const char *value = std::getenv("AMBREL_BENCH_SMOKE");
    return value && std::string(value) == "1";
}

// Of /proc/self/status, in MiB.
double statusMiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stod(line.substr(std::string(field).size())) / 1024;
    return 0;
}

// A store with one user; accounts are added per run.
struct ImportStore {
    ImportStore()
        : folder(std::filesystem::temp_directory_path() /
                 ("ambrel-bench-imports-" + std::to_string(std::random_device{}()))),
          store(folder)
    {
        userId = service::createUser(store, "bench@example.test", "Bench", "member", "a long enough password",
                                     1000)
                     .id;
    }

    ~ImportStore()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string paperAccount()
    {
        auto db = store.lock();
        db.prepare(
              "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
              "VALUES (?, 'Paper', 'paper', 'tradingview', 'USD', '2026-01-01T00:00:00.000Z', 'tradingview')")
            .bind(1, userId)
            .run();
        return std::to_string(db.lastInsertId());
    }

    std::filesystem::path folder;
    service::Store store;
    std::string userId;
};

void tradingViewPreview(benchmark::State &state)
{
    ImportStore store;
    const std::string account = store.paperAccount();
    const char *zone = state.range(0) ? "America/New_York" : "UTC-05:00";
    const service::TradingViewImport input{account, zone,
                                           ambrel::bench::tradingViewFile(smoke() ? 20'000 : 2'000'000, 400)};
    std::size_t fills = 0;
    for (auto _ : state) {
        // As the route answers it: read, looked up and written out as JSON.
        const boost::json::object preview = service::previewTradingView(store.store, store.userId, input);
        fills = preview.at("rows").as_array().size();
        benchmark::DoNotOptimize(boost::json::serialize(preview));
    }
    state.counters["fills"] = static_cast<double>(fills);
    state.SetLabel(zone);
}

// One fill per symbol, each opening a position: a commit that rebuilds every symbol it holds, on an
// account that has an earlier import of as many symbols.
void tradingViewCommit(benchmark::State &state)
{
    const auto symbols = static_cast<int>(state.range(0));
    const auto fileOf = [&](const char *side) {
        std::string file = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n";
        for (int symbol = 0; symbol < symbols; ++symbol)
            file += "NYSE:S" + std::to_string(symbol) + "," + side + ",1,10,Filled,2025-03-03 10:00," + side +
                    std::to_string(symbol) + "\n";
        return file;
    };
    const std::string buys = fileOf("Buy");
    const std::string sells = fileOf("Sell");
    ImportStore store;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string account = store.paperAccount();
        service::commitTradingView(store.store, store.userId, {account, "UTC", buys});
        state.ResumeTiming();
        service::commitTradingView(store.store, store.userId, {account, "UTC", sells});
    }
}

// Reports of one repeated construct, about 2 MB (smoke: 20 kB): read to their refusal.
void mt5Hostile(benchmark::State &state)
{
    const std::size_t size = smoke() ? 20'000 : 2'000'000;
    std::string html = "<html><title>Trade History Report</title><table><tr><td>";
    const char *unit = state.range(0) == 0   ? "&"
                       : state.range(0) == 1 ? "<td colspan=64>"
                                             : "<tr><td colspan=999>";
    while (html.size() < size)
        html += unit;
    html += "</td></tr></table></html>";
    const service::SourceZone zone = service::SourceZone::parse("UTC");
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(service::readMt5Report(html, zone));
        } catch (const service::WrongFileKind &) {
        }
    }
    state.SetLabel(state.range(0) == 0 ? "ampersands" : state.range(0) == 1 ? "wide cells" : "wide rows");
}

// Eight previews of the largest file at once, each on its own thread as the import threads run them,
// each followed by the trim those threads do: the resident size before, at the peak and after.
void importBurstResident(benchmark::State &state)
{
    ImportStore store;
    const std::string account = store.paperAccount();
    const service::TradingViewImport input{account, "America/New_York",
                                           ambrel::bench::tradingViewFile(smoke() ? 20'000 : 2'000'000, 400)};
    const double before = statusMiB("VmRSS:");
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                benchmark::DoNotOptimize(service::previewTradingView(store.store, store.userId, input));
                service::releaseFreeHeap();
            });
        for (std::thread &thread : threads)
            thread.join();
    }
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_peak_MiB"] = statusMiB("VmHWM:");
    state.counters["rss_after_MiB"] = statusMiB("VmRSS:");
}

} // namespace

BENCHMARK(tradingViewPreview)->Arg(0)->Arg(1)->ArgName("named_zone")->Unit(benchmark::kMillisecond);
BENCHMARK(tradingViewCommit)
    ->Arg(smoke() ? 100 : 2'500)
    ->Arg(smoke() ? 200 : 14'000)
    ->ArgName("symbols")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mt5Hostile)->DenseRange(0, 2)->ArgName("kind")->Unit(benchmark::kMillisecond);
BENCHMARK(importBurstResident)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

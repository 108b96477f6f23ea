// The journal list's build on a generated 100,000-trade journal: the first build after a new
// journal answer (search texts and sort order prepared), a search keystroke, a side change and
// a page turn on the prepared rows.
#include "core/record.h"
#include "journal/journal_list_state.h"

#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <string_view>

namespace {

using namespace ambrel;

int journalSize()
{
    const char *smoke = std::getenv("AMBREL_BENCH_SMOKE");
    return smoke && std::string_view(smoke) == "1" ? 1000 : 100000;
}

// Trades over ten symbols and four accounts, a third of them reviewed with tags, closed a
// minute apart in a shuffled order so the sort has work to do.
RecordDocument generatedJournal(int count)
{
    static const char *symbols[] = {"EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "NAS100",
                                    "US30",   "BTCUSD", "ETHUSD", "AAPL",   "TSLA"};
    static const char *accounts[] = {"Swing Main", "Prop Challenge", "Paper Lab", "Crypto Desk"};
    static const char *tags[] = {"breakout", "fade", "news", "trend", "range"};
    boost::json::array trades;
    trades.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int minute = int((std::int64_t(i) * 7919) % count);
        char closed[32];
        std::snprintf(closed, sizeof closed, "2026-%02d-%02dT%02d:%02d:00Z", 1 + minute / 44640 % 12,
                      1 + minute / 1440 % 28, minute / 60 % 24, minute % 60);
        boost::json::object trade{{"id", i + 1},
                                  {"symbol", symbols[i % 10]},
                                  {"account_id", "a" + std::to_string(i % 4)},
                                  {"account_name", accounts[i % 4]},
                                  {"direction", i % 3 ? "long" : "short"},
                                  {"currency", i % 5 ? "USD" : "EUR"},
                                  {"net_pnl", (i % 200) - 90.5},
                                  {"closed_at", closed}};
        if (i % 3 == 0)
            trade["review"] =
                boost::json::object{{"entry_reason", "Waited for the retest of the level"},
                                    {"lessons", "Scaled out too early"},
                                    {"tags", boost::json::array{tags[i % 5], tags[(i + 2) % 5]}}};
        trades.emplace_back(std::move(trade));
    }
    // Held in the journal's compact form, as the controller holds the service's answer.
    return recordDocumentOf(
        boost::json::object{{"trades", std::move(trades)}, {"open_positions", boost::json::array()}});
}

JournalSources sourcesOf(const RecordDocument &document)
{
    JournalSources sources;
    sources.journal = document;
    sources.trades = {document, payloadTrades(*document)};
    sources.positions = {document, payloadPositions(*document)};
    return sources;
}

const RecordDocument &journal()
{
    static const RecordDocument document = generatedJournal(journalSize());
    return document;
}

// A new journal answer: the state prepares its rows again, then builds the first page.
void BM_FirstBuildAfterNewAnswer(benchmark::State &run)
{
    for (auto _ : run) {
        run.PauseTiming();
        JournalSources sources = sourcesOf(journal());
        JournalListState state(QStringLiteral("closed"));
        run.ResumeTiming();
        benchmark::DoNotOptimize(state.build(sources));
    }
}

// One keystroke each: "e" after "eu" filters all rows again, "eu" after "e" filters the kept ones.
void BM_SearchKeystroke(benchmark::State &run)
{
    const JournalSources sources = sourcesOf(journal());
    JournalListState state(QStringLiteral("closed"));
    state.build(sources);
    bool longer = false;
    for (auto _ : run) {
        state.filter([longer](JournalListState &s) {
            s.search = longer ? QStringLiteral("eu") : QStringLiteral("e");
        });
        benchmark::DoNotOptimize(state.build(sources));
        longer = !longer;
    }
}

void BM_SideChange(benchmark::State &run)
{
    const JournalSources sources = sourcesOf(journal());
    JournalListState state(QStringLiteral("closed"));
    state.build(sources);
    bool shortSide = false;
    for (auto _ : run) {
        state.filter([shortSide](JournalListState &s) {
            s.side = shortSide ? QStringLiteral("short") : QStringLiteral("long");
        });
        benchmark::DoNotOptimize(state.build(sources));
        shortSide = !shortSide;
    }
}

void BM_PageTurn(benchmark::State &run)
{
    const JournalSources sources = sourcesOf(journal());
    JournalListState state(QStringLiteral("closed"));
    state.search = QStringLiteral("swing");
    state.build(sources);
    int page = 0;
    for (auto _ : run) {
        state.page = page++ % 50;
        benchmark::DoNotOptimize(state.build(sources));
    }
}

BENCHMARK(BM_FirstBuildAfterNewAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SideChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTurn)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

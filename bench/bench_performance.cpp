// The performance views on a large journal: building the sample of priced
// trades, and building and painting each view drawn from it.
#include "analysis/instrument_results.h"
#include "analysis/outcome_distribution.h"
#include "analysis/performance_findings.h"
#include "analysis/performance_sample.h"
#include "analysis/session_heatmap.h"
#include "core/record.h"
#include "ui/fonts.h"
#include "ui/theme.h"

#include <boost/json/serialize.hpp>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

using namespace ambrel;

namespace {

using namespace std::chrono;

// Only the exact value "1" picks 1,000 trades; an unset variable or any other text gives 100,000.
// The null test must come first, since a std::string can't be made from a null pointer.
int journalSize()
{
    const char *smoke = std::getenv("AMBREL_BENCH_SMOKE");
    return smoke && std::string(smoke) == "1" ? 1000 : 100000;
}

// Splits the time into a calendar day and the time since that day's midnight, then prints both in
// UTC: seven hours and five minutes into 6 January 2014 gives "2014-01-06T07:05:00.000Z".
std::string isoText(sys_time<milliseconds> time)
{
    // Floor rounds to the earlier midnight even before 1970, so the time of day below is never
    // negative.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> clock(time - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), static_cast<long long>(clock.hours().count()),
                  static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

struct Instrument {
    const char *symbol;
    double price;
    int openHour; // UTC
    int closeHour;
    bool weekends;
};

// The demo journal's five instruments, sessions and result spread, repeated
// over as many days as the trade count needs.
const std::array<Instrument, 5> kInstruments{{{"EURUSD", 1.085, 7, 20, false},
                                              {"XAUUSD", 2330.0, 7, 20, false},
                                              {"BTCUSD", 64000.0, 0, 23, true},
                                              {"NAS100", 19500.0, 13, 20, false},
                                              {"AAPL", 215.0, 14, 20, false}}};

boost::json::object fill(const std::string &at, const char *role, const char *side, double quantity,
                         double price)
{
    return {{"occurred_at", at}, {"order_id", "ORD-4810001"}, {"role", role},
            {"side", side},      {"quantity", quantity},      {"price", price},
            {"commission", 3.5}};
}

// The fixed seed makes runs comparable. Each value takes the next draw from one generator, so
// adding, dropping or reordering a draw changes the trades after it.
RecordDocument journal(int count)
{
    std::mt19937 random(20240417);
    std::uniform_real_distribution<double> unit(0, 1);
    boost::json::array trades;
    trades.reserve(static_cast<std::size_t>(count));
    // A Monday, so the journal opens with five weekdays.
    auto day = sys_days(year(2014) / January / 6);
    // Only the inner loop advances the id, so a day without trades is passed over and the days run
    // on until the count is reached.
    for (int id = 1; id <= count; ++day) {
        const bool weekend = weekday(day).iso_encoding() >= 6;
        // A draw is below 1, so a weekend day gets 0 or 1 trades and a weekday 2 to 5. That
        // averages 18.5 a week, which spreads 100,000 trades over about 5,400 weeks.
        const int perDay = weekend ? int(unit(random) * 2) : 2 + int(unit(random) * 4);
        for (int n = 0; n < perDay && id <= count; ++n, ++id) {
            // Index 2 is BTCUSD, the one symbol traded at weekends; reordering kInstruments would
            // change that.
            const Instrument &instrument = kInstruments[weekend ? 2 : std::size_t(unit(random) * 5)];
            const bool win = unit(random) < 0.55;
            // The result is drawn rather than worked out from the prices, and rounded to cents: a
            // losing trade with a draw of 0.12345 gives -49.38.
            const double net = std::round((win ? 1 : -1) * unit(random) * 400 * 100) / 100;
            // 36 minutes for each session hour keeps openings in the first 60% of the session:
            // EURUSD's 13 hours give 468 minutes, so 07:00 to 14:47.
            const auto opened =
                sys_time<milliseconds>(day) + hours(instrument.openHour) +
                minutes(int(unit(random) * (instrument.closeHour - instrument.openHour) * 36));
            // Held for 4 to 239 minutes, which with these sessions ends on the same UTC day.
            const auto closed = opened + minutes(4 + int(unit(random) * 236));
            const bool longTrade = unit(random) < 0.56;
            const std::string openedText = isoText(opened);
            const std::string closedText = isoText(closed);
            boost::json::object trade{{"id", id},
                                      {"account_id", unit(random) < 0.35 ? "1" : "2"},
                                      {"account_name", "Main Account"},
                                      {"provider", "tradingview"},
                                      {"environment", "live"},
                                      {"symbol", instrument.symbol},
                                      {"direction", longTrade ? "long" : "short"},
                                      {"quantity", 0.5},
                                      {"average_entry", instrument.price},
                                      {"average_exit", instrument.price * 1.001},
                                      {"opened_at", openedText},
                                      {"closed_at", closedText},
                                      {"duration_seconds", duration_cast<seconds>(closed - opened).count()},
                                      {"currency", "USD"},
                                      {"gross_pnl", net + 3.5},
                                      {"fees", 3.5},
                                      {"swap", 0.0},
                                      {"net_pnl", net},
                                      {"commission_currency", "USD"},
                                      {"pnl_basis", "fills"},
                                      {"source_position_id", std::to_string(930000000 + id * 7)}};
            // A short trade is entered with a sell and left with a buy, the reverse of a long one.
            trade["fills"] = boost::json::array{
                fill(openedText, "entry", longTrade ? "buy" : "sell", 0.5, instrument.price),
                fill(closedText, "exit", longTrade ? "sell" : "buy", 0.5, instrument.price * 1.001)};
            trades.push_back(std::move(trade));
        }
    }
    // Parsed as the app parses the service's answer, into the compact journal form.
    const std::string text = boost::json::serialize(boost::json::object{{"trades", std::move(trades)}});
    // Dereferenced unchecked: this relies on the generated text parsing.
    return *parseRecordDocument(QByteArray::fromStdString(text));
}

// Made on the first call and shared from then on. The items are pointers into the document held by
// owner, so that document must stay alive and unchanged while the list is in use.
const TradeList &tradeList()
{
    static const TradeList list = [] {
        TradeList trades{journal(journalSize()), {}};
        for (const RecordValue &trade : trades.owner->as_object().at("trades").as_array())
            trades.items.push_back(&trade.as_object());
        return trades;
    }();
    return list;
}

// Shared by the views. In a full run buildSample makes it first, while filling its counters after
// the timed loop, so the view timings don't include it.
const PerformanceSample &sample()
{
    static const PerformanceSample built(tradeList(), QStringLiteral("USD"));
    return built;
}

// Each iteration builds and destroys a whole sample; the journal behind it is ready beforehand.
void buildSample(benchmark::State &state)
{
    for (auto _ : state) {
        PerformanceSample built(tradeList(), QStringLiteral("USD"));
        benchmark::DoNotOptimize(built.priced().size());
    }
    state.counters["trades"] = static_cast<double>(tradeList().size());
    state.counters["priced"] = static_cast<double>(sample().priced().size());
}

// Picks the first constructor shape the view accepts, with no open trades. The branches not taken
// are discarded at compile time, so a view needs to support just one of the three.
template <typename View> std::unique_ptr<QWidget> makeView()
{
    if constexpr (std::is_constructible_v<View, const PerformanceSample &, OpenTrades>)
        return std::make_unique<View>(sample(), OpenTrades());
    else if constexpr (std::is_constructible_v<View, const PerformanceSample &, QString, OpenTrades>)
        return std::make_unique<View>(sample(), QStringLiteral("All"), OpenTrades());
    else
        return std::make_unique<View>(sample());
}

// The view is destroyed at the end of each iteration, so the time covers construction and
// destruction but no painting.
template <typename View> void buildView(benchmark::State &state)
{
    for (auto _ : state) {
        auto view = makeView<View>();
        benchmark::DoNotOptimize(view.get());
    }
}

// One full paint of the view and its children at a panel's size.
template <typename View> void paintView(benchmark::State &state)
{
    auto view = makeView<View>();
    view->resize(560, 320);
    // A widget that is never shown isn't polished by a show event, so its style and font are
    // settled here, ahead of the timing.
    view->ensurePolished();
    // Sized from the view after the resize, because a minimum size can make it larger than asked
    // for.
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Render draws over what is already there, so each paint starts from a cleared image; the
        // clearing is timed too.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view->render(&painter);
    }
}

} // namespace

BENCHMARK(buildSample)->Unit(benchmark::kMillisecond);
// The build/ and paint/ prefixes let a benchmark filter select either group.
BENCHMARK(buildView<OutcomeDistribution>)->Name("build/OutcomeDistribution")->Unit(benchmark::kMillisecond);
BENCHMARK(buildView<InstrumentResults>)->Name("build/InstrumentResults")->Unit(benchmark::kMillisecond);
BENCHMARK(buildView<SessionHeatmap>)->Name("build/SessionHeatmap")->Unit(benchmark::kMillisecond);
BENCHMARK(buildView<PerformanceFindings>)->Name("build/PerformanceFindings")->Unit(benchmark::kMillisecond);
BENCHMARK(paintView<OutcomeDistribution>)->Name("paint/OutcomeDistribution")->Unit(benchmark::kMillisecond);
BENCHMARK(paintView<InstrumentResults>)->Name("paint/InstrumentResults")->Unit(benchmark::kMillisecond);
BENCHMARK(paintView<SessionHeatmap>)->Name("paint/SessionHeatmap")->Unit(benchmark::kMillisecond);
BENCHMARK(paintView<PerformanceFindings>)->Name("paint/PerformanceFindings")->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN because widgets need a QApplication, and the fonts and
// theme should be in place before a view is built.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    applyJournalTheme(Brightness::light);
    tradeList(); // generated and parsed before any timing
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so anything left is a mistyped option
    // and ends the run before it starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

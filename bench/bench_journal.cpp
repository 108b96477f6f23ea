// The journal answer at scale: decoding it next to simdjson's DOM parse of the same bytes, a full
// controller refresh against the in-process service (cold and unchanged), and the journal getters.
#include "core/controller.h"
#include "core/json.h"
#include "core/service_config.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"

#include "auth.h"
#include "demo_seed.h"
#include "gzip.h"
#include "journal_store.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#ifdef AMBREL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>

namespace {

using namespace ambrel;
using namespace std::chrono_literals;

bool smokeRun()
{
    const char *smoke = std::getenv("AMBREL_BENCH_SMOKE");
    return smoke && std::string_view(smoke) == "1";
}

std::vector<int64_t> journalSizes()
{
    if (smokeRun()) return {1000};
    return {10000, 100000};
}

// The demo seed's paper trades, repeated with fresh ids until the journal holds `count` trades.
QByteArray journalPayload(int count)
{
    static std::map<int, QByteArray> made;
    if (const auto found = made.find(count); found != made.end()) return found->second;
    test::ServiceFixture service;
    const service::User user = service::createUser(service.store(), "bench@example.com", "Bench", "member",
                                                   "a long password!", 1000);
    service::seedDemoJournal(service.store(), user.id);
    boost::json::object journal = service::journalJson(service.store(), user.id, "paper");
    const boost::json::array seed = journal["trades"].as_array();
    boost::json::array trades;
    trades.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        boost::json::object trade = seed[static_cast<std::size_t>(i) % seed.size()].as_object();
        const boost::json::value &id = trade["id"];
        trade["id"] = (id.is_string() ? std::string(id.get_string()) : boost::json::serialize(id)) + "-" +
                      std::to_string(i);
        trades.emplace_back(std::move(trade));
    }
    journal["trades"] = std::move(trades);
    return made[count] = toJsonBytes(journal);
}

// A signed-in controller on its own in-process service, with a time-out long enough for any journal.
struct SignedIn {
    test::ServiceFixture service;
    test::FakePlatform platform = test::installFakePlatform();
    std::unique_ptr<JournalController> controller;

    SignedIn()
    {
        auto api = std::make_unique<JournalApi>(service.baseUrl(), 120s, builtInTrustAnchors());
        const QString base = api->baseText();
        auto sessions = std::make_unique<SecureSessionStore>(*platform.storage, base);
        controller = std::make_unique<JournalController>(
            std::move(api), std::move(sessions), terminalRunner(*platform.storage, base, TerminalFamily::Mt5),
            terminalRunner(*platform.storage, base, TerminalFamily::Mt4));
        service.scriptOnce(QStringLiteral("POST"), QStringLiteral("/auth/login"), 200,
                           test::sessionAnswer(QStringLiteral("token-1"), QStringLiteral("usr_1")));
        test::ControllerFixture::scriptRefreshOn(service);
        test::waitFor(
            controller->login(QStringLiteral("ada@example.com"), QStringLiteral("a long password!"), true));
    }
    ~SignedIn() { controller->dispose(); }

    // The journal answer as the service sends it: its JSON type with a charset, which the test
    // service's HTTP layer leaves uncompressed (its Brotli would measure the compressor, not the app).
    void scriptJournal(const QByteArray &payload,
                       std::vector<std::pair<std::string, std::string>> headers = {})
    {
        service::Fault answer;
        answer.status = 200;
        answer.body = payload.toStdString();
        answer.contentType = "application/json; charset=utf-8";
        answer.headers = std::move(headers);
        test::ControllerFixture::scriptRefreshOn(service, std::move(answer));
    }

    void refresh() { test::waitFor(controller->refresh()); }
};

// Resident memory of this process now, and at its peak so far, in MB.
double residentMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ')[0].toDouble() /
                   1024;
    }
    return 0;
}

// Bytes already in memory decoded as the app decodes the journal answer, in the 64 KiB pieces a
// reply hands out.
RecordDocument decodedRecords(const QByteArray &payload)
{
    constexpr qsizetype kPiece = 64 * 1024;
    JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
    for (qsizetype at = 0; at < payload.size(); at += kPiece)
        decoder.feed(payload.constData() + at,
                     static_cast<std::size_t>(std::min(kPiece, payload.size() - at)));
    return decoder.finishRecords().value_or(nullptr);
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

void eachJournalSize(benchmark::internal::Benchmark *benchmark)
{
    for (const int64_t size : journalSizes())
        benchmark->Arg(size);
}

void setSizeLabel(benchmark::State &state, const QByteArray &payload)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload.size());
    state.counters["MB"] = static_cast<double>(payload.size()) / 1e6;
}

#ifdef AMBREL_HAVE_SIMDJSON
void simdjsonDom(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    const simdjson::padded_string padded(payload.constData(), static_cast<std::size_t>(payload.size()));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root)) state.SkipWithError("simdjson refused the journal");
        benchmark::DoNotOptimize(root);
    }
    setSizeLabel(state, payload);
}
BENCHMARK(simdjsonDom)->Name("decode/simdjson_dom")->Apply(eachJournalSize)->Unit(benchmark::kMillisecond);
#endif

// Bytes already in memory to a journal document, fed in the 64 KiB pieces a reply hands out. The
// answer it replaces is released outside the timing: the app lets it go on a later turn (see
// release/journal for what that costs).
void appDecode(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    RecordDocument held;
    for (auto _ : state) {
        RecordDocument next = decodedRecords(payload);
        if (!next) state.SkipWithError("the app refused the journal");
        state.PauseTiming();
        held = std::move(next);
        state.ResumeTiming();
    }
    setSizeLabel(state, payload);
}
BENCHMARK(appDecode)->Name("decode/app")->Apply(eachJournalSize)->Unit(benchmark::kMillisecond);

// What holding the decoded journal costs in resident memory: the compact records the app keeps,
// next to a Boost.JSON tree of the same answer (which the app held before).
void heldMemory(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    double records = 0;
    double tree = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const double before = residentMegabytes();
        RecordDocument held = decodedRecords(payload);
        records = residentMegabytes() - before;
        held.reset();
        malloc_trim(0);
        const double between = residentMegabytes();
        std::optional<JsonDocument> whole = parseJsonDocument(payload);
        tree = residentMegabytes() - between;
        if (!held && !whole) state.SkipWithError("the app refused the journal");
    }
    state.counters["records_MB"] = records;
    state.counters["boost_tree_MB"] = tree;
    state.counters["ratio"] = tree > 0 ? records / tree : 0;
    setSizeLabel(state, payload);
}
BENCHMARK(heldMemory)
    ->Name("memory/held_journal")
    ->Apply(eachJournalSize)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void refreshCold(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    SignedIn app;
    for (auto _ : state) {
        state.PauseTiming();
        app.scriptJournal(payload);
        state.ResumeTiming();
        app.refresh();
        if (app.controller->message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalTrades().size());
    state.counters["rss_MB"] = residentMegabytes("VmRSS:");
    state.counters["peak_rss_MB"] = residentMegabytes("VmHWM:");
}
BENCHMARK(refreshCold)
    ->Name("refresh/cold")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same, with the journal gzipped once beforehand as the service's own /trades route keeps it:
// the scripted answer above is compressed again for every request, which the route never does.
void refreshColdGzippedOnce(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    const std::string gzipped = service::gzipped(std::string_view(payload.constData(), payload.size()));
    SignedIn app;
    for (auto _ : state) {
        state.PauseTiming();
        service::Fault answer;
        answer.status = 200;
        answer.body = gzipped;
        answer.headers = {{"Content-Encoding", "gzip"}};
        test::ControllerFixture::scriptRefreshOn(app.service, std::move(answer));
        state.ResumeTiming();
        app.refresh();
        if (app.controller->message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalTrades().size());
}
BENCHMARK(refreshColdGzippedOnce)
    ->Name("refresh/cold_gzipped_once")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The held journal confirmed by a 304: nothing but the small answers travels again.
void refreshUnchanged(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    SignedIn app;
    app.scriptJournal(payload, {{"ETag", "\"journal-1\""}});
    app.refresh();
    for (auto _ : state) {
        state.PauseTiming();
        service::Fault unchanged;
        unchanged.status = 304;
        unchanged.headers = {{"ETag", "\"journal-1\""}};
        test::ControllerFixture::scriptRefreshOn(app.service, std::move(unchanged));
        state.ResumeTiming();
        app.refresh();
        if (app.controller->message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalTrades().size());
}
BENCHMARK(refreshUnchanged)
    ->Name("refresh/unchanged_304")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Freeing a decoded journal, as a refresh does with the answer it replaces.
void releaseJournal(benchmark::State &state)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        RecordDocument held = decodedRecords(payload);
        state.ResumeTiming();
        held.reset();
    }
}
BENCHMARK(releaseJournal)->Name("release/journal")->Apply(eachJournalSize)->Unit(benchmark::kMillisecond);

enum class Getter { Trades, MonthTrades, HasSource };

void getter(benchmark::State &state, Getter which)
{
    const QByteArray payload = journalPayload(static_cast<int>(state.range(0)));
    SignedIn app;
    app.scriptJournal(payload);
    app.refresh();
    if (which == Getter::MonthTrades) {
        const std::optional<QString> month =
            journalMonthOf(toQString(app.controller->journalTrades()[0].at("closed_at").as_string()));
        app.scriptJournal(payload);
        test::waitFor(app.controller->selectScope(std::nullopt, QStringLiteral("month"), month));
    }
    std::size_t seen = 0;
    for (auto _ : state) {
        switch (which) {
        case Getter::Trades:
            seen = app.controller->trades().size();
            break;
        case Getter::MonthTrades:
            seen = app.controller->journalTrades().size();
            break;
        case Getter::HasSource:
            seen = app.controller->hasJournalSource() ? 1 : 0;
            break;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.counters["result"] = static_cast<double>(seen);
}
BENCHMARK_CAPTURE(getter, trades, Getter::Trades)
    ->Name("getter/trades")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(getter, month, Getter::MonthTrades)
    ->Name("getter/journalTrades_month")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(getter, source, Getter::HasSource)
    ->Name("getter/hasJournalSource")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMicrosecond);

// The console report, then how the app's decode compares with simdjson's on the same bytes.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const int64_t size : journalSizes()) {
            const auto app = times_.find(runName("decode/app", size));
            const auto reference = times_.find(runName("decode/simdjson_dom", size));
            if (app == times_.end() || reference == times_.end() || reference->second <= 0) continue;
            std::printf("ratio decode/app : decode/simdjson_dom at %lld trades = %.2f\n",
                        static_cast<long long>(size), app->second / reference->second);
        }
    }

private:
    static std::string runName(std::string name, int64_t size)
    {
        name += '/';
        name += std::to_string(size);
        return name;
    }

    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

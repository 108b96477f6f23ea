// The journal answer at scale: decoding it next to simdjson's DOM parse of the same bytes, a full
// controller refresh against the in-process service (cold and unchanged), and the journal getters.
#include "account/notification_bell.h"
#include "account/owner_user_screen.h"
#include "core/controller.h"
#include "core/gzip_pieces.h"
#include "core/import_requests.h"
#include "core/json.h"
#include "core/service_config.h"
#include "core/trade_records.h"
#include "journal/session_calendar.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "ui/data_grid.h"
#include "ui/fonts.h"
#include "ui/navigation.h"
#include "ui/navigation_scope.h"
#include "ui/theme.h"
#include "workspace/workspace.h"
#include "workspace/workspace_state.h"

#include "accounts/auth.h"
#include "common/gzip.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "notices/notifications.h"
#include "store/store.h"
#include "support/grow_journal.h"
#include "support/import_files.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#ifdef AMBREL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <vector>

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

    // With `realTrades`, signed in for real to a paper journal of that many trades, and every
    // answer of a refresh is the service's own; else each answer is scripted.
    explicit SignedIn(int realTrades = 0)
    {
        if (realTrades > 0) {
            const service::User user = service::createUser(service.store(), "real@example.com", "Bench",
                                                           "member", "a long password!", 1000);
            service::seedDemoJournal(service.store(), user.id);
            service::growPaperJournal(service.store(), user.id, realTrades);
        }
        auto api = std::make_unique<JournalApi>(service.baseUrl(), 120s, builtInTrustAnchors());
        const QString base = api->baseText();
        auto sessions = std::make_unique<SecureSessionStore>(*platform.storage, base);
        controller = std::make_unique<JournalController>(
            std::move(api), std::move(sessions), terminalRunner(*platform.storage, base, TerminalFamily::Mt5),
            terminalRunner(*platform.storage, base, TerminalFamily::Mt4));
        if (realTrades > 0) {
            test::waitFor(controller->login(QStringLiteral("real@example.com"),
                                            QStringLiteral("a long password!"), true));
            return;
        }
        service.scriptOnce(QStringLiteral("POST"), QStringLiteral("/auth/login"), 200,
                           test::sessionAnswer(QStringLiteral("token-1"), QStringLiteral("usr_1")));
        test::ControllerFixture::scriptRefreshOn(service);
        test::waitFor(
            controller->login(QStringLiteral("ada@example.com"), QStringLiteral("a long password!"), true));
    }

    // Any write to the journal makes every answer of the next refresh a new one.
    void touchJournal()
    {
        service.store().transaction([](service::Store::Locked &db) {
            db.execute("UPDATE trades SET fees = fees WHERE id = (SELECT min(id) FROM trades)");
        });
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
BENCHMARK(simdjsonDom)
    ->Name("decode/simdjson_dom")
    ->Apply(eachJournalSize)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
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
// CPU is that of every thread of the process: the decode runs on a pool.
BENCHMARK(appDecode)
    ->Name("decode/app")
    ->Apply(eachJournalSize)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The journal answer of `count` trades as the service packs it: a head, its trades in stretches of
// 512 each deflated on its own, and a tail; `changed` trades (one a stretch, from the first)
// written with another fee, as a changed journal's next answer is.
QByteArray journalInPieces(int count, int changed = 0)
{
    const boost::json::value whole = boost::json::parse(journalPayload(count).toStdString());
    boost::json::object rest = whole.as_object();
    boost::json::array trades = rest["trades"].as_array();
    rest.erase("trades");
    std::vector<std::string> parts{"{\"trades\":["};
    for (std::size_t i = 0; i < trades.size(); ++i) {
        if (i / 512 < static_cast<std::size_t>(changed) && i % 512 == 0)
            trades[i].as_object()["fees"] = -1.25;
        if (i % 512 == 0) parts.emplace_back();
        parts.back() += (i == 0 ? "" : ",") + toJsonText(trades[i]);
    }
    const std::string tail = toJsonText(rest);
    parts.push_back("]," + tail.substr(1));
    std::vector<service::DeflatedPiece> deflated;
    for (std::size_t i = 0; i < parts.size(); ++i)
        deflated.push_back(service::deflatedPiece(parts[i], i + 1 == parts.size()));
    std::vector<const service::DeflatedPiece *> order;
    for (const service::DeflatedPiece &piece : deflated)
        order.push_back(&piece);
    return QByteArray::fromStdString(service::gzipOfPieces(order));
}

// A listed gzip journal decoded as the app decodes /trades, in 64 KiB pieces: fresh, or with the
// answer before it held, of which one stretch changed (the held one's unchanged stretches are taken
// from it, not inflated and read again).
void appDecodePieces(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const bool withHeld = state.range(1) != 0;
    const QByteArray before = journalInPieces(count);
    const QByteArray after = journalInPieces(count, 1);
    constexpr qsizetype kPiece = 64 * 1024;
    const auto decode = [](const QByteArray &packed, std::shared_ptr<const HeldPieces> held,
                           std::size_t &reused) {
        JsonStreamDecoder decoder(JsonStreamDecoder::kBatchBytes, JsonStreamDecoder::Form::Records);
        GzipPieces gzip(decoder);
        gzip.reuse(std::move(held));
        for (qsizetype at = 0; at < packed.size(); at += kPiece)
            gzip.feed(packed.mid(at, kPiece));
        RecordDocument document = gzip.complete() ? decoder.finishRecords().value_or(nullptr) : nullptr;
        reused = gzip.piecesReused();
        return std::make_pair(document, document ? gzip.takeHeld(document) : nullptr);
    };
    std::size_t reused = 0;
    auto held = decode(before, nullptr, reused);
    for (auto _ : state) {
        auto next = decode(after, withHeld ? held.second : nullptr, reused);
        if (!next.first) state.SkipWithError("the app refused the journal");
        state.PauseTiming();
        next = {};
        state.ResumeTiming();
    }
    state.counters["pieces_reused"] = static_cast<double>(reused);
    state.counters["MB"] = static_cast<double>(after.size()) / 1e6;
}
BENCHMARK(appDecodePieces)
    ->Name("decode/app_pieces")
    ->ArgsProduct({journalSizes(), {0, 1}})
    ->ArgNames({"trades", "held"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What a new journal answer is read for before the screens take it (on a worker, between its decode
// and its refresh applied): the trade index, the scope's trades and what every screen derives.
void prepareJournal(benchmark::State &state)
{
    const RecordDocument journal = decodedRecords(journalPayload(static_cast<int>(state.range(0))));
    JournalData data(QStringLiteral("2026-12"));
    std::size_t derived = 0;
    for (auto _ : state) {
        std::shared_ptr<JournalData::Prepared> prepared = data.preparer(journal, nullptr)();
        derived = prepared->derived.size();
        state.PauseTiming();
        prepared.reset();
        state.ResumeTiming();
    }
    state.counters["derived"] = static_cast<double>(derived);
}
// CPU is that of every thread: the screens' preparers run side by side.
BENCHMARK(prepareJournal)
    ->Name("refresh/prepare")
    ->Apply(eachJournalSize)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
        if (app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalData().journalTrades().size());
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
        if (app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalData().journalTrades().size());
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
        if (app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalData().journalTrades().size());
}
BENCHMARK(refreshUnchanged)
    ->Name("refresh/unchanged_304")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The longest stretch the event loop went without turning while `work` ran, in ms: how long the
// window would have been frozen.
template <typename Work> double longestStall(Work work)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticks.start();
    work();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

// A refresh of an unchanged journal end to end against the service's own routes: /trades and
// /performance answer 304 to the held ETags.
void refreshUnchangedReal(benchmark::State &state)
{
    SignedIn app(static_cast<int>(state.range(0)));
    app.refresh();
    for (auto _ : state) {
        app.refresh();
        if (app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
    state.counters["trades"] = static_cast<double>(app.controller->journalData().journalTrades().size());
}
BENCHMARK(refreshUnchangedReal)
    ->Name("refresh/unchanged_real")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The same with /performance worked out anew each time (a scope never asked for before): what every
// unchanged refresh cost while the service recomputed it for each request and the app held no ETag.
void refreshUnchangedRealNewPerformance(benchmark::State &state)
{
    SignedIn app(static_cast<int>(state.range(0)));
    app.refresh();
    int month = 0;
    for (auto _ : state) {
        const QString text =
            QStringLiteral("%1-%2").arg(2000 + month / 12).arg(month % 12 + 1, 2, 10, QLatin1Char('0'));
        ++month;
        test::waitFor(app.controller->selectScope(std::nullopt, QStringLiteral("all"), text));
        if (app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
}
BENCHMARK(refreshUnchangedRealNewPerformance)
    ->Name("refresh/unchanged_real_performance_recomputed")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A refresh after a change to the journal, against the service's own routes (gzip /trades), with
// the longest time the event loop stood still during it.
void refreshChangedReal(benchmark::State &state)
{
    SignedIn app(static_cast<int>(state.range(0)));
    app.refresh();
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app.touchJournal();
        state.ResumeTiming();
        stall = std::max(stall, longestStall([&app] { app.refresh(); }));
        if (app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
    state.counters["ui_stall_max_ms"] = stall;
    state.counters["trades"] = static_cast<double>(app.controller->journalData().journalTrades().size());
}
BENCHMARK(refreshChangedReal)
    ->Name("refresh/changed_real")
    ->Apply(eachJournalSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- imports

// The largest TradingView file the service takes, previewed or saved through the app's own
// request module against the real service, with the longest time the event loop stood still.
void importTradingViewReal(benchmark::State &state)
{
    SignedIn app(1000);
    app.refresh();
    QString account;
    for (const boost::json::object *item : app.controller->journalData().accounts().items) {
        const bool tradingView = recordText(*item, "provider") == QLatin1String("tradingview") ||
                                 recordText(*item, "source") == QLatin1String("tradingview");
        if (tradingView && recordText(*item, "environment") == QLatin1String("paper"))
            account = recordText(*item, "id").value_or(QString());
    }
    if (account.isEmpty()) return state.SkipWithError("no TradingView account");
    const ImportStep step = state.range(0) ? ImportStep::Commit : ImportStep::Preview;
    TradingViewImport file{account, QStringLiteral("UTC"),
                           bench::tradingViewFile(smokeRun() ? 20'000 : 2'000'000, 400)};
    double stall = 0;
    for (auto _ : state) {
        try {
            stall = std::max(stall,
                             longestStall([&] { test::waitFor(sendImport(*app.controller, step, file)); }));
        } catch (const ApiFailure &failure) {
            return state.SkipWithError(failure.what());
        }
    }
    state.counters["ui_stall_max_ms"] = stall;
}
BENCHMARK(importTradingViewReal)
    ->Name("import/tradingview_real")
    ->ArgName("commit")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1); // a second commit of the same file would find its fills saved

// ---- screens

// Turns the event loop until `done` holds (at most 60 s), then until the window has painted what
// changed: what the user waits for before the screen is there.
template <typename Done> void settleAndPaint(QWidget &window, Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    // What the app's own loop deletes before it paints: the widgets the step retired.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window paints what changed, as the app's loop does (a full repaint would paint the
    // unchanged parts too, and what was already painted once more).
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(window.window(), QEvent::UpdateRequest);
}

const char *pageName(int page)
{
    switch (page) {
    case pages::kOverview:
        return "overview";
    case pages::kJournal:
        return "journal";
    case pages::kPerformance:
        return "performance";
    case pages::kCalendar:
        return "calendar";
    default:
        return "other";
    }
}

// The workspace of a signed-in app on a journal of that many trades, in a window of a laptop's size.
struct ShownWorkspace {
    SignedIn app;
    Workspace workspace;

    explicit ShownWorkspace(int trades) : app(trades), workspace(*app.controller)
    {
        workspace.resize(1440, 900);
        workspace.show();
        settleAndPaint(workspace, [] { return true; });
    }

    PdfCalendar *calendar() const { return workspace.findChild<PdfCalendar *>(); }
    bool calendarLoaded() const { return calendar() && !calendar()->state().loading; }

    // With AMBREL_SCREENSHOTS set to a folder, the page as it was built, in each brightness:
    // <folder>/<page>-<trades>-<light|dark>.png.
    void savePictures(int page)
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) return;
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            applyJournalTheme(brightness);
            show(page);
            const QString tone =
                brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
            workspace.grab().save(QStringLiteral("%1/%2-%3-%4.png")
                                      .arg(folder, QString::fromUtf8(pageName(page)))
                                      .arg(app.controller->journalData().allTrades().size())
                                      .arg(tone));
        }
        applyJournalTheme(Brightness::light);
    }

    // With AMBREL_SCREENSHOTS set, the calendar as it stands (the window, and the whole page with all
    // of the selected day's trades), in each brightness: <folder>/calendar-<name>-<trades>-<tone>.png
    // and calendar-<name>-page-<trades>-<tone>.png.
    void saveCalendarPictures(const QString &name)
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty() || !calendar()) return;
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            applyJournalTheme(brightness);
            settleAndPaint(workspace, [this] { return calendarLoaded(); });
            const QString tone =
                brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
            const auto trades = app.controller->journalData().allTrades().size();
            workspace.grab().save(
                QStringLiteral("%1/calendar-%2-%3-%4.png").arg(folder, name).arg(trades).arg(tone));
            calendar()->grab().save(
                QStringLiteral("%1/calendar-%2-page-%3-%4.png").arg(folder, name).arg(trades).arg(tone));
        }
        applyJournalTheme(Brightness::light);
    }

    // Switches to `page` and waits until it is on screen (the calendar: with its month loaded).
    void show(int page)
    {
        test::waitFor(workspace.state().navigate(page));
        settleAndPaint(workspace, [this, page] { return page != pages::kCalendar || calendarLoaded(); });
    }
};

// The shortest and the middle of the times one iteration took, beside the target, in ms.
void reportSpread(benchmark::State &state, std::vector<double> times, double targetMs)
{
    if (times.empty()) return;
    std::ranges::sort(times);
    state.counters["min_ms"] = times.front();
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["target_ms"] = targetMs;
}

// A switch to one page from another, until it is painted, with the journal already loaded: the
// page is built anew each time from what the controller keeps.
void pageSwitch(benchmark::State &state)
{
    ShownWorkspace shown(static_cast<int>(state.range(0)));
    const int page = static_cast<int>(state.range(1));
    const int other = page == pages::kOverview ? pages::kPlaybooks : pages::kOverview;
    shown.show(page); // the first visit may derive what the controller keeps for later
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        shown.show(other);
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        shown.show(page);
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    state.SetLabel(pageName(page));
    reportSpread(state, std::move(times), 50);
    shown.savePictures(page);
}
BENCHMARK(pageSwitch)
    ->Name("screen/page_switch")
    ->ArgsProduct({smokeRun() ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000, 10000, 100000},
                   {pages::kOverview, pages::kJournal, pages::kPerformance, pages::kCalendar}})
    ->ArgNames({"trades", "page"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// A brightness toggle on a shown page, until the window is painted in the other brightness.
void themeToggle(benchmark::State &state)
{
    ShownWorkspace shown(static_cast<int>(state.range(0)));
    const int page = static_cast<int>(state.range(1));
    shown.show(page);
    Brightness brightness = Brightness::light;
    std::vector<double> times;
    for (auto _ : state) {
        brightness = brightness == Brightness::light ? Brightness::dark : Brightness::light;
        QElapsedTimer clock;
        clock.start();
        applyJournalTheme(brightness);
        settleAndPaint(shown.workspace, [] { return true; });
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    applyJournalTheme(Brightness::light);
    state.SetLabel(pageName(page));
    reportSpread(state, std::move(times), 50);
}
BENCHMARK(themeToggle)
    ->Name("screen/theme_toggle")
    ->ArgsProduct({smokeRun() ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000, 100000},
                   {pages::kOverview, pages::kJournal}})
    ->ArgNames({"trades", "page"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The calendar going one month on and back: each of the two months seen before.
void calendarMonthBackAndForth(benchmark::State &state)
{
    ShownWorkspace shown(static_cast<int>(state.range(0)));
    shown.show(pages::kCalendar);
    int step = 1;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        test::waitFor(shown.calendar()->shift(step));
        settleAndPaint(shown.workspace, [&shown] { return shown.calendarLoaded(); });
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        step = -step;
    }
    reportSpread(state, std::move(times), 50);
}
BENCHMARK(calendarMonthBackAndForth)
    ->Name("screen/calendar_month_seen")
    ->Arg(smokeRun() ? 1000 : 100000)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// The calendar going back one month at a time: a month never asked for before each time.
void calendarMonthNew(benchmark::State &state)
{
    ShownWorkspace shown(static_cast<int>(state.range(0)));
    shown.show(pages::kCalendar);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        test::waitFor(shown.calendar()->shift(-1));
        settleAndPaint(shown.workspace, [&shown] { return shown.calendarLoaded(); });
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    reportSpread(state, std::move(times), 50);
    shown.saveCalendarPictures(QStringLiteral("month"));
}
BENCHMARK(calendarMonthNew)
    ->Name("screen/calendar_month_new")
    ->Arg(smokeRun() ? 1000 : 100000)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Resident memory after reviews and changed refreshes, next to the figure once signed in: each round
// opens a review of a trade (the scope's trades as its queue), refreshes a changed journal and goes
// back to the overview. The service runs in this process, so both figures hold its memory too.
void reviewsAndRefreshes(benchmark::State &state)
{
    ShownWorkspace shown(static_cast<int>(state.range(0)));
    const auto settle = [] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500) // the replaced journals are freed on later turns and workers
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    shown.app.touchJournal();
    shown.app.refresh(); // the service's own caches are made once before the first figure
    settle();
    const double signedIn = residentMegabytes("VmRSS:");
    std::vector<std::weak_ptr<const RecordValue>> replaced;
    for (auto _ : state) {
        replaced.push_back(shown.app.controller->journalData().journal());
        {
            // Let go before the refresh: the app alone then holds the answer it replaces, and
            // frees it its own way.
            const TradeList trades = shown.app.controller->journalData().journalTrades();
            if (trades.empty()) state.SkipWithError("no trades");
            RecordRefs refs(trades.items.begin(),
                            trades.items.begin() + std::min<std::size_t>(trades.size(), 50));
            test::waitFor(shown.workspace.state().openReview(toJsonObject(*refs.front()),
                                                             TradeQueue(trades.owner, refs)));
        }
        shown.app.touchJournal();
        shown.app.refresh();
        shown.show(pages::kOverview);
        settle();
    }
    state.counters["rss_signed_in_MB"] = signedIn;
    state.counters["rss_after_MB"] = residentMegabytes("VmRSS:");
    // Journals the controller replaced that something still holds.
    state.counters["replaced_alive"] = static_cast<double>(
        std::ranges::count_if(replaced, [](const auto &journal) { return !journal.expired(); }));
}
BENCHMARK(reviewsAndRefreshes)
    ->Name("memory/reviews_and_refreshes")
    ->Arg(smokeRun() ? 1000 : 100000)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// A refresh after a change to the journal with the workspace on screen at `page`: the window's
// longest stall, the screen's own update after the answer included.
void refreshChangedShown(benchmark::State &state)
{
    ShownWorkspace shown(static_cast<int>(state.range(0)));
    const int page = static_cast<int>(state.range(1));
    shown.show(page);
    shown.app.refresh();
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shown.app.touchJournal();
        state.ResumeTiming();
        stall = std::max(stall, longestStall([&shown, page] {
                             shown.app.refresh();
                             settleAndPaint(shown.workspace, [&shown, page] {
                                 return page != pages::kCalendar || shown.calendarLoaded();
                             });
                         }));
        if (shown.app.controller->session().message()) state.SkipWithError("the refresh failed");
    }
    state.SetLabel(pageName(page));
    state.counters["ui_stall_max_ms"] = stall;
}
BENCHMARK(refreshChangedShown)
    ->Name("refresh/changed_real_shown")
    ->ArgsProduct({{smokeRun() ? 1000 : 100000},
                   {pages::kOverview, pages::kJournal, pages::kPerformance, pages::kCalendar}})
    ->ArgNames({"trades", "page"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Rows of an import preview: the TradingView preview's columns, with the texts such a file gives.
std::vector<boost::json::object> previewRows(int count)
{
    std::vector<boost::json::object> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        boost::json::object row;
        row["source_event_id"] = "TV-" + std::to_string(1000000 + i);
        row["symbol"] = i % 3 == 0 ? "NASDAQ:AAPL" : "FX:EURUSD";
        row["direction"] = i % 2 == 0 ? "long" : "short";
        row["quantity"] = 1 + i % 7;
        row["opened_at"] = "2025-03-14T09:30:00Z";
        row["closed_at"] = "2025-03-14T15:45:12Z";
        row["profit"] = (i % 11 - 5) * 12.5;
        row["commission"] = -1.25;
        row["swap"] = 0.0;
        row["fee"] = 0.0;
        row["net_pnl"] = (i % 11 - 5) * 12.5 - 1.25;
        row["status"] =
            i % 50 == 0 ? "Skipped: the position is still open in the file, so it has no result yet" : "new";
        rows.push_back(std::move(row));
    }
    return rows;
}

const GridColumns kPreviewColumns{{"source_event_id", "Position"},
                                  {"symbol", "Symbol"},
                                  {"direction", "Direction"},
                                  {"quantity", "Reported volume"},
                                  {"opened_at", "Opened (UTC)"},
                                  {"closed_at", "Closed (UTC)"},
                                  {"profit", "Profit"},
                                  {"commission", "Commission"},
                                  {"swap", "Swap"},
                                  {"fee", "Fee"},
                                  {"net_pnl", "Result"},
                                  {"status", "Status"}};

int previewRowCount()
{
    return smokeRun() ? 1000 : 20000;
}

// An import preview's grid of 20,000 rows, from its records to the painted window.
void previewGridOpen(benchmark::State &state)
{
    std::vector<std::unique_ptr<QWidget>> windows; // closed after the timing
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<boost::json::object> rows = previewRows(previewRowCount());
        QWidget &window = *windows.emplace_back(std::make_unique<QWidget>());
        window.resize(1440, 900);
        auto *layout = new QVBoxLayout(&window);
        state.ResumeTiming();
        layout->addWidget(new DataGrid(std::move(rows), kPreviewColumns));
        window.show();
        settleAndPaint(window, [] { return true; });
    }
    state.counters["rows"] = previewRowCount();
}
BENCHMARK(previewGridOpen)->Name("screen/preview_grid_open")->Unit(benchmark::kMillisecond)->Iterations(3);

// One frame of scrolling the same grid by a page: 16.7 ms or less keeps 60 frames a second.
void previewGridScroll(benchmark::State &state)
{
    QWidget window;
    window.resize(1440, 900);
    auto *layout = new QVBoxLayout(&window);
    auto *grid = new DataGrid(previewRows(previewRowCount()), kPreviewColumns);
    layout->addWidget(grid);
    window.show();
    settleAndPaint(window, [] { return true; });
    QScrollBar *bar = grid->table()->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
        settleAndPaint(window, [] { return true; });
    }
}
BENCHMARK(previewGridScroll)
    ->Name("screen/preview_grid_scroll_frame")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The bell's list opened on an inbox of 2,001 notifications, from the press to the painted
// popover: the list builds the tiles it shows, not one per notification.
void bellOpen(benchmark::State &state)
{
    SignedIn app(1);
    for (int i = 0; i < 2001; ++i) {
        boost::json::object item{
            {"id", "n" + std::to_string(i)},
            {"kind", "update"},
            {"title", "Notification " + std::to_string(i)},
            {"body", "A body of two lines that the list folds when it is long enough to need it."}};
        service::addNotification(app.service.store(), app.service.server().notifications(), std::nullopt,
                                 item);
    }
    test::waitFor(app.controller->refreshNotifications());
    QWidget window;
    window.resize(1440, 900);
    auto *bell = new NotificationBell(*app.controller, &window);
    window.show();
    settleAndPaint(window, [] { return true; });
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        bell->state()->toggle();
        settleAndPaint(window, [bell] { return bell->state()->popoverOpen(); });
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        bell->state()->toggle();
        settleAndPaint(window, [bell] { return !bell->state()->popoverOpen(); });
        state.ResumeTiming();
    }
    state.counters["notifications"] = static_cast<double>(app.controller->notificationItems().size());
    reportSpread(state, std::move(times), 50);
}
BENCHMARK(bellOpen)->Name("screen/bell_open")->Unit(benchmark::kMillisecond)->Iterations(7);

// The owner's view of one user whose paper journal holds that many trades, from the screen's
// making to its painted grid (the request GET /admin/users/<id>/trades through the app's own request
// module, against the service's own route), with the longest time the event loop stood still.
// The first open is the service's cold answer; the others its kept one.
void ownerUserOpen(benchmark::State &state)
{
    SignedIn app(static_cast<int>(state.range(0)));
    service::Store &store = app.service.store();
    std::string memberId;
    {
        auto db = store.read();
        auto row = db.prepare("SELECT id FROM users WHERE email = 'real@example.com'");
        if (row.step()) memberId = row.text(0);
    }
    service::createUser(store, "owner@example.com", "Owner", "owner", "a long password!", 1000);
    test::waitFor(app.controller->logout());
    test::waitFor(
        app.controller->login(QStringLiteral("owner@example.com"), QStringLiteral("a long password!"), true));
    const boost::json::object user{
        {"id", memberId}, {"display_name", "Bench"}, {"email", "real@example.com"}};
    QWidget window;
    window.resize(1440, 900);
    window.show();
    settleAndPaint(window, [] { return true; });
    std::vector<double> times;
    double stall = 0;
    double firstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        OwnerUserScreen *screen = nullptr;
        stall = std::max(stall, longestStall([&] {
                             screen = new OwnerUserScreen(*app.controller, user, &window);
                             screen->resize(window.size());
                             screen->show();
                             auto *shown = screen->findChild<OwnerUserState *>();
                             settleAndPaint(window, [shown] { return shown->reply() && !shown->busy(); });
                         }));
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (times.size() == 1) firstMs = times.front();
        auto *shown = screen->findChild<OwnerUserState *>();
        if (!shown->reply()) state.SkipWithError("the view did not load");
        state.PauseTiming();
        screen->deleteLater();
        settleAndPaint(window, [] { return true; });
        state.ResumeTiming();
    }
    state.counters["first_ms"] = firstMs;
    state.counters["ui_stall_max_ms"] = stall;
    reportSpread(state, std::move(times), 400);
}
BENCHMARK(ownerUserOpen)
    ->Name("screen/owner_user_open")
    ->Arg(smokeRun() ? 1000 : 100000)
    ->ArgName("trades")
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
        const std::optional<QString> month = journalMonthOf(
            toQString(app.controller->journalData().journalTrades()[0].at("closed_at").as_string()));
        app.scriptJournal(payload);
        test::waitFor(app.controller->selectScope(std::nullopt, QStringLiteral("month"), month));
    }
    std::size_t seen = 0;
    for (auto _ : state) {
        switch (which) {
        case Getter::Trades:
            seen = app.controller->journalData().trades().size();
            break;
        case Getter::MonthTrades:
            seen = app.controller->journalData().journalTrades().size();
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
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/process_time"));
            times_[name] = run.GetAdjustedRealTime();
            cpuTimes_[name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const int64_t size : journalSizes()) {
            const auto app = times_.find(runName("decode/app", size));
            const auto reference = times_.find(runName("decode/simdjson_dom", size));
            if (app == times_.end() || reference == times_.end() || reference->second <= 0) continue;
            std::printf("ratio decode/app : decode/simdjson_dom at %lld trades = %.2f wall, %.2f CPU of all "
                        "threads\n",
                        static_cast<long long>(size), app->second / reference->second,
                        cpuTimes_[app->first] / std::max(cpuTimes_[reference->first], 1e-9));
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
    std::map<std::string, double> cpuTimes_;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    applyJournalTheme(Brightness::light);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

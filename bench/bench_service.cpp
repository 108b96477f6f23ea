// The local journal service over loopback HTTPS: GET /trades on large journals (cold, cached, 304,
// gzip and identity), /health latency and /trades answers per second with several clients.
// AMBREL_BENCH_SMOKE=1 uses a 1,000-trade journal only.
#include "auth.h"
#include "demo_seed.h"
#include "server.h"
#include "store.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace service = ambrel::service;

namespace {

bool smoke()
{
    const char *value = std::getenv("AMBREL_BENCH_SMOKE");
    return value && std::string(value) == "1";
}

// Repeats the demo seed's paper trades (with their fills and reviews) a day apart until the paper
// journal holds `count` trades: the same shape as the demo, only longer.
void growPaperJournal(service::Store &store, const std::string &userId, int count)
{
    store.transaction([&](service::Store::Locked &db) {
        db.prepare(
              "CREATE TEMP TABLE base AS SELECT t.* FROM trades t JOIN accounts a ON a.id = t.account_id "
              "WHERE a.environment = 'paper' AND t.user_id = ?")
            .bind(1, userId)
            .run();
        db.execute("CREATE TEMP TABLE copies (trade_id INTEGER PRIMARY KEY, base_id INTEGER NOT NULL)");
        const std::int64_t perRound = [&] {
            auto rows = db.prepare("SELECT count(*) FROM base");
            rows.step();
            return rows.int64(0);
        }();
        for (std::int64_t made = perRound, round = 1; made < count; ++round) {
            auto rows = db.prepare("SELECT id FROM base ORDER BY id LIMIT ?");
            rows.bind(1, std::min<std::int64_t>(perRound, count - made));
            while (rows.step()) {
                const std::int64_t baseId = rows.int64(0);
                db.prepare(
                      "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                      "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                      "commission_currency, pnl_basis, source_position_id) SELECT user_id, account_id, "
                      "symbol, direction, quantity, average_entry, average_exit, opened_at - ?1, "
                      "closed_at - ?1, currency, gross_pnl, fees, swap, net_pnl, commission_currency, "
                      "pnl_basis, source_position_id FROM base WHERE id = ?2")
                    .bindAll(round * 86400000, baseId)
                    .run();
                db.prepare("INSERT INTO copies (trade_id, base_id) VALUES (?, ?)")
                    .bindAll(db.lastInsertId(), baseId)
                    .run();
                ++made;
            }
        }
        db.execute("INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                   "commission) SELECT c.trade_id, f.occurred_at, f.order_id, f.role, f.side, f.quantity, "
                   "f.price, f.commission FROM copies c JOIN trade_fills f ON f.trade_id = c.base_id");
        db.execute("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, "
                   "checklist_answers, playbook_snapshot, updated_at) SELECT c.trade_id, r.entry_reason, "
                   "r.lessons, r.tags, r.status, r.checklist_answers, r.playbook_snapshot, r.updated_at "
                   "FROM copies c JOIN trade_reviews r ON r.trade_id = c.base_id");
        db.execute("DROP TABLE base; DROP TABLE copies");
    });
}

// A service in-process with one user whose paper journal holds `trades` trades.
struct Journal {
    explicit Journal(int trades)
    {
        folder = std::filesystem::temp_directory_path() /
                 ("ambrel-bench-" + std::to_string(trades) + "-" + std::to_string(std::random_device{}()));
        service::ServerOptions options;
        options.dataDir = folder;
        options.certPath = AMBREL_BENCH_SERVER_CERT;
        options.keyPath = AMBREL_BENCH_SERVER_KEY;
        options.recordRequests = false;
        server = std::make_unique<service::Server>(std::move(options));
        const service::User user = service::createUser(server->store(), "bench@example.test", "Bench",
                                                       "member", "a long enough password", 1000);
        service::seedDemoJournal(server->store(), user.id);
        growPaperJournal(server->store(), user.id, trades);
        token = service::openSession(server->store(), user.id, false).token;
        server->start();
    }

    ~Journal()
    {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Any write to the journal makes the next GET /trades a cold one.
    void touch()
    {
        server->store().transaction([](service::Store::Locked &db) {
            db.execute("UPDATE trades SET fees = fees WHERE id = (SELECT min(id) FROM trades)");
        });
    }

    std::filesystem::path folder;
    std::unique_ptr<service::Server> server;
    std::string token;
};

Journal &journalOf(int trades)
{
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<Journal>> journals;
    std::lock_guard lock(mutex);
    auto &journal = journals[trades];
    if (!journal) journal = std::make_unique<Journal>(trades);
    return *journal;
}

// One kept-alive HTTPS connection. Bodies are read through a small buffer and only counted, so the
// process's memory is the service's.
class Client {
public:
    explicit Client(int port) : stream_(io_, tls_)
    {
        stream_.set_verify_mode(ssl::verify_none); // loopback, the bench's own service
        beast::get_lowest_layer(stream_).connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        stream_.handshake(ssl::stream_base::client);
    }

    struct Answer {
        unsigned status;
        std::size_t bytes;
        std::string etag;
    };

    Answer get(const std::string &target, const std::string &token, const std::string &encoding,
               const std::string &ifNoneMatch = {})
    {
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "127.0.0.1");
        if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
        request.set(http::field::accept_encoding, encoding);
        if (!ifNoneMatch.empty()) request.set(http::field::if_none_match, ifNoneMatch);
        http::write(stream_, request);

        http::response_parser<http::buffer_body> parser;
        parser.body_limit(boost::none);
        http::read_header(stream_, buffer_, parser);
        std::size_t bytes = 0;
        while (!parser.is_done()) {
            parser.get().body().data = chunk_.data();
            parser.get().body().size = chunk_.size();
            boost::system::error_code error;
            http::read(stream_, buffer_, parser, error);
            if (error && error != http::error::need_buffer) throw boost::system::system_error(error);
            bytes += chunk_.size() - parser.get().body().size;
        }
        return {parser.get().result_int(), bytes, std::string(parser.get()[http::field::etag])};
    }

private:
    asio::io_context io_;
    ssl::context tls_{ssl::context::tls_client};
    ssl::stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    std::array<char, 64 * 1024> chunk_{};
};

const std::string kTrades = "/trades?environment=paper";

std::string encodingOf(std::int64_t gzip)
{
    return gzip ? "gzip" : "identity";
}

std::size_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

void reportPayload(benchmark::State &state, const Client::Answer &answer)
{
    state.counters["payload_MB"] = static_cast<double>(answer.bytes) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(peakResidentBytes()) / 1e6;
}

void tradesCold(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer{};
    for (auto _ : state) {
        state.PauseTiming();
        journal.touch();
        state.ResumeTiming();
        answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    }
    reportPayload(state, answer);
}

void tradesCached(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    for (auto _ : state)
        answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    reportPayload(state, answer);
}

void tradesNotModified(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    const std::string etag = client.get(kTrades, journal.token, "gzip").etag;
    for (auto _ : state) {
        if (client.get(kTrades, journal.token, "gzip", etag).status != 304) state.SkipWithError("no 304");
    }
}

void health(benchmark::State &state)
{
    Journal &journal = journalOf(smoke() ? 1000 : 10000);
    Client client(journal.server->port());
    for (auto _ : state)
        benchmark::DoNotOptimize(client.get("/health", {}, "gzip"));
}

// Each benchmark thread is one client on its own connection; the journal is cached after the first.
void tradesPerSecond(benchmark::State &state)
{
    Journal &journal = journalOf(smoke() ? 1000 : 10000);
    Client client(journal.server->port());
    for (auto _ : state)
        benchmark::DoNotOptimize(client.get(kTrades, journal.token, "gzip"));
    state.SetItemsProcessed(state.iterations());
}

void journalSizes(benchmark::internal::Benchmark *bench)
{
    for (const int trades : smoke() ? std::vector<int>{1000} : std::vector<int>{10000, 100000}) {
        for (const int gzip : {0, 1})
            bench->Args({trades, gzip});
    }
}

} // namespace

BENCHMARK(tradesCold)
    ->Apply(journalSizes)
    ->ArgNames({"trades", "gzip"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(tradesCached)->Apply(journalSizes)->ArgNames({"trades", "gzip"})->Unit(benchmark::kMillisecond);
BENCHMARK(tradesNotModified)->Arg(smoke() ? 1000 : 100000)->ArgName("trades")->Unit(benchmark::kMillisecond);
BENCHMARK(health)->Unit(benchmark::kMicrosecond);
BENCHMARK(tradesPerSecond)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

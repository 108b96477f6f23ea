// The local journal service over loopback HTTPS: GET /trades on large journals (cold, after a
// one-trade change, cached, 304, gzip and identity), GET /performance (cold, after a one-trade
// change, cached, 304, a new month), memory after a burst of
// large answers, /health latency (alone, while eight clients preview the largest import and
// beside 300 idle sockets), /trades answers per second with several clients, and the wallet's answers
// on large ledgers: GET /connections/portfolio (cold, cached, 304), /reconciliations and
// /connections/activity; and the owner's read of one user's journal (all written, one trade changed,
// unchanged).
// AMBREL_BENCH_SMOKE=1 uses a 1,000-trade journal and a 1,000-record ledger only.
#include "accounts/auth.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "server/server.h"
#include "store/store.h"
#include "support/grow_journal.h"
#include "support/grow_wallet.h"
#include "support/import_files.h"

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service = ambrel::service;

namespace {

bool smoke()
{
    const char *value = std::getenv("AMBREL_BENCH_SMOKE");
    return value && std::string(value) == "1";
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
        userId = user.id;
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

    // A write to every trade: the next GET /trades and /performance read the whole journal again.
    void touchEvery()
    {
        server->store().transaction(
            [](service::Store::Locked &db) { db.execute("UPDATE trades SET fees = fees"); });
    }

    // A small change to the paper journal, as a user makes one: `change` 0 writes one trade's row,
    // 1 saves one trade's review (a different text each time).
    void change(std::int64_t change)
    {
        if (change == 0) {
            server->store().transaction([](service::Store::Locked &db) {
                db.execute("UPDATE trades SET fees = fees WHERE id = (SELECT min(t.id) FROM trades t JOIN "
                           "accounts a ON a.id = t.account_id WHERE a.environment = 'paper')");
            });
            return;
        }
        static int saved = 0;
        const std::string tradeId = [this] {
            auto db = server->store().read();
            auto row = db.prepare("SELECT max(id) FROM trades");
            row.step();
            return std::to_string(row.int64(0));
        }();
        service::saveReview(server->store(), userId, tradeId,
                            {"Review " + std::to_string(++saved), "Waited for the retest.", {"breakout"}});
    }

    std::filesystem::path folder;
    std::unique_ptr<service::Server> server;
    std::string userId;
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

// A service whose user holds the demo journal and a wallet ledger grown to `records` records.
Journal &walletOf(int records)
{
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<Journal>> wallets;
    std::lock_guard lock(mutex);
    auto &wallet = wallets[records];
    if (!wallet) {
        wallet = std::make_unique<Journal>(1000);
        service::growWallet(wallet->server->store(), wallet->userId, records);
    }
    return *wallet;
}

// A write to one record of the ledger, as a sync that reads it again makes: the next answer is
// worked out anew.
void touchWallet(Journal &wallet)
{
    wallet.server->store().transaction([](service::Store::Locked &db) {
        db.execute(
            "UPDATE wallet_activity SET status = status WHERE id = (SELECT max(id) FROM wallet_activity)");
    });
}

// One kept-alive HTTPS connection on plain OpenSSL over a blocking socket: each read takes whatever
// the socket holds (up to 256 KiB) and the body is only counted against its Content-Length, so the
// time is the service's and the wire's, and the process's memory is the service's.
class Client {
public:
    explicit Client(int port)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the service");
        const int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The client's own defaults (as the app's), certificate unchecked: loopback, the bench's own service.
        context_.reset(SSL_CTX_new(TLS_client_method()));
        // Reading ahead takes many records per read from the socket rather than two reads per record.
        SSL_CTX_set_read_ahead(context_.get(), 1);
        SSL_CTX_set_default_read_buffer_len(context_.get(), kReadBytes);
        tls_.reset(SSL_new(context_.get()));
        SSL_set_fd(tls_.get(), socket_);
        if (SSL_connect(tls_.get()) != 1) throw std::runtime_error("TLS handshake failed");
    }

    ~Client()
    {
        tls_.reset();
        ::close(socket_);
    }

    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The suite both sides agreed on.
    std::string cipher() const { return SSL_get_cipher_name(tls_.get()); }

    struct Answer {
        unsigned status;
        std::size_t bytes;
        std::string etag;
    };

    Answer get(const std::string &target, const std::string &token, const std::string &encoding,
               const std::string &ifNoneMatch = {})
    {
        std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + encoding + "\r\n";
        if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
        if (!ifNoneMatch.empty()) request += "If-None-Match: " + ifNoneMatch + "\r\n";
        request += "\r\n";
        return exchange(request);
    }

    Answer post(const std::string &target, const std::string &token, const std::string &json)
    {
        return exchange("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n" +
                        "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json);
    }

private:
    Answer exchange(const std::string &request)
    {
        if (SSL_write(tls_.get(), request.data(), static_cast<int>(request.size())) <= 0)
            throw std::runtime_error("cannot send the request");

        std::string head;
        std::size_t headEnd;
        while ((headEnd = head.find("\r\n\r\n")) == std::string::npos)
            head.append(buffer_.data(), readSome());
        Answer answer{static_cast<unsigned>(std::stoul(head.substr(9, 3))), head.size() - headEnd - 4,
                      field(head, "etag")};
        const std::size_t length = answer.status == 304 ? 0 : std::stoull(field(head, "content-length"));
        while (answer.bytes < length)
            answer.bytes += readSome();
        if (answer.bytes != length) throw std::runtime_error("more bytes than the answer's length");
        return answer;
    }

    std::size_t readSome()
    {
        const int size = SSL_read(tls_.get(), buffer_.data(), static_cast<int>(buffer_.size()));
        if (size <= 0) throw std::runtime_error("the connection ended mid-answer");
        return static_cast<std::size_t>(size);
    }

    // A header field's value (names compared without case), empty when it is absent.
    static std::string field(const std::string &head, std::string_view name)
    {
        for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
            const std::size_t next = head.find("\r\n", at + 2);
            const std::string_view line = std::string_view(head).substr(at + 2, next - at - 2);
            const std::size_t colon = line.find(':');
            if (colon == name.size() &&
                std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                const std::size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string_view::npos ? std::string() : std::string(line.substr(value));
            }
            at = next;
        }
        return {};
    }

    struct FreeContext {
        void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
    };
    struct FreeTls {
        void operator()(SSL *tls) const { SSL_free(tls); }
    };

    int socket_ = -1;
    std::unique_ptr<SSL_CTX, FreeContext> context_;
    std::unique_ptr<SSL, FreeTls> tls_;
    static constexpr std::size_t kReadBytes = 256 * 1024;
    std::array<char, kReadBytes> buffer_{};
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

void reportPayload(benchmark::State &state, const Client &client, const Client::Answer &answer)
{
    state.SetLabel(client.cipher());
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
        journal.touchEvery();
        state.ResumeTiming();
        answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    }
    reportPayload(state, client, answer);
}

// GET /trades after one small change (range(2): see Journal::change) to a journal answered before.
void tradesAfterChange(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        journal.change(state.range(2));
        state.ResumeTiming();
        const Client::Answer next = client.get(kTrades, journal.token, encodingOf(state.range(1)));
        if (next.etag == answer.etag) state.SkipWithError("the ETag did not change");
        answer = next;
    }
    reportPayload(state, client, answer);
}

void tradesCached(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    for (auto _ : state)
        answer = client.get(kTrades, journal.token, encodingOf(state.range(1)));
    reportPayload(state, client, answer);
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

const std::string kPerformance = "/performance?environment=paper";

// GET /performance worked out from the rows, as every request was before the answers were kept.
void performanceCold(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer{};
    for (auto _ : state) {
        state.PauseTiming();
        journal.touchEvery();
        state.ResumeTiming();
        answer = client.get(kPerformance, journal.token, "identity");
    }
    reportPayload(state, client, answer);
}

// GET /performance (every period) after one small change (range(1): see Journal::change).
void performanceAfterChange(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer = client.get(kPerformance, journal.token, "identity");
    for (auto _ : state) {
        state.PauseTiming();
        journal.change(state.range(1));
        state.ResumeTiming();
        answer = client.get(kPerformance, journal.token, "identity");
    }
    reportPayload(state, client, answer);
}

void performanceCached(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    Client::Answer answer = client.get(kPerformance, journal.token, "identity");
    for (auto _ : state)
        answer = client.get(kPerformance, journal.token, "identity");
    reportPayload(state, client, answer);
}

void performanceNotModified(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    const std::string etag = client.get(kPerformance, journal.token, "identity").etag;
    for (auto _ : state) {
        if (client.get(kPerformance, journal.token, "identity", etag).status != 304)
            state.SkipWithError("no 304");
    }
}

// GET /performance of a month never asked for before, as the calendar asks when it goes back a month:
// the journal unchanged, so only that month's figures are new.
void performanceMonthNew(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    Client client(journal.server->port());
    client.get(kPerformance, journal.token, "identity");
    // From last month back: the months the grown journal's trades fill.
    static int monthsAsked = 1;
    const std::chrono::year_month_day today{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    Client::Answer answer{};
    for (auto _ : state) {
        const std::chrono::year_month month =
            today.year() / today.month() - std::chrono::months{monthsAsked++};
        char target[96];
        std::snprintf(target, sizeof target, "%s&period=month&month=%04d-%02u", kPerformance.c_str(),
                      static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
        answer = client.get(target, journal.token, "identity");
        if (answer.status != 200) state.SkipWithError("no answer");
    }
    reportPayload(state, client, answer);
}

std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// The service's resident memory after bursts of large answers: each round the journal changes and
// eight clients at once ask for it (gzip and identity) and for its figures; then a second's rest.
// Printed next to the largest answer: the service should hold less than twice that.
void memoryAfterBurst(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    const std::size_t largest = Client(journal.server->port()).get(kTrades, journal.token, "identity").bytes;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t before = residentBytes();
    for (auto _ : state) {
        journal.touchEvery();
        std::vector<std::jthread> clients;
        for (int index = 0; index < 8; ++index) {
            clients.emplace_back([&journal, index] {
                Client client(journal.server->port());
                client.get(kTrades, journal.token, index % 2 ? "gzip" : "identity");
                client.get(kPerformance, journal.token, "identity");
            });
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["rss_before_MB"] = static_cast<double>(before) / 1e6;
    state.counters["rss_after_MB"] = static_cast<double>(residentBytes()) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(peakResidentBytes()) / 1e6;
    state.counters["largest_answer_MB"] = static_cast<double>(largest) / 1e6;
    state.counters["target_below_MB"] = 2.0 * static_cast<double>(largest) / 1e6;
}

void health(benchmark::State &state)
{
    Journal &journal = journalOf(smoke() ? 1000 : 10000);
    Client client(journal.server->port());
    for (auto _ : state)
        benchmark::DoNotOptimize(client.get("/health", {}, "gzip"));
}

std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// GET /health on a kept connection while eight clients preview the largest TradingView file allowed
// over and over: the median and the slowest answer, and the previews done meanwhile.
void healthDuringImports(benchmark::State &state)
{
    Journal &journal = journalOf(1000);
    service::Store &store = journal.server->store();
    const std::string account = [&] {
        auto db = store.lock();
        db.prepare(
              "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
              "SELECT user_id, 'Imports', 'paper', 'tradingview', 'USD', created_at, 'tradingview' "
              "FROM sessions LIMIT 1")
            .run();
        return std::to_string(db.lastInsertId());
    }();
    std::string file = ambrel::bench::tradingViewFile(smoke() ? 20'000 : 2'000'000, 400);
    std::string json =
        "{\"account_id\":\"" + account + "\",\"source_timezone\":\"America/New_York\",\"content\":\"";
    for (const char c : file)
        json += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    json += "\"}";
    std::atomic<bool> stop = false;
    std::atomic<int> previews = 0;
    std::vector<std::thread> importers;
    for (int i = 0; i < 8; ++i)
        importers.emplace_back([&] {
            Client client(journal.server->port());
            while (!stop) {
                if (client.post("/imports/tradingview/preview", journal.token, json).status == 200)
                    ++previews;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Client client(journal.server->port());
    std::vector<std::int64_t> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(client.get("/health", {}, "gzip"));
        times.push_back(microsecondsSince(start));
    }
    stop = true;
    for (std::thread &importer : importers)
        importer.join();
    std::ranges::sort(times);
    state.counters["median_ms"] = static_cast<double>(times[times.size() / 2]) / 1000;
    state.counters["worst_ms"] = static_cast<double>(times.back()) / 1000;
    state.counters["previews"] = previews.load();
}

// 300 sockets that never send a byte stay open; a client that connects anew for each GET /health:
// how many of its answers come.
void healthWithIdleSockets(benchmark::State &state)
{
    Journal &journal = journalOf(1000);
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(journal.server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        idle.push_back(socket);
    }
    std::int64_t answered = 0;
    std::int64_t tried = 0;
    for (auto _ : state) {
        ++tried;
        try {
            Client client(journal.server->port());
            if (client.get("/health", {}, "gzip").status == 200) ++answered;
        } catch (const std::runtime_error &) {
        }
    }
    for (const int socket : idle)
        ::close(socket);
    state.counters["answered_percent"] = 100.0 * static_cast<double>(answered) / static_cast<double>(tried);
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

// The same client against a bare OpenSSL peer that answers every request with one SSL_write of a
// ready answer of `range(0)` MB: what TLS over loopback costs on this machine with no service at all,
// the floor under tradesCached's identity figures.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::size_t bytes)
        : answer_("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n" +
                  std::string(bytes, 'x'))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_ciphersuites(context_, "TLS_AES_128_GCM_SHA256");
        if (SSL_CTX_use_certificate_chain_file(context_, AMBREL_BENCH_SERVER_CERT) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, AMBREL_BENCH_SERVER_KEY, SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the bench certificate");
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackPeer()
    {
        thread_.join();
        SSL_CTX_free(context_);
        ::close(listener_);
    }

    int port() const { return port_; }

private:
    // One connection; it ends when the client closes it.
    void serve()
    {
        const int socket = ::accept(listener_, nullptr, nullptr);
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL *tls = SSL_new(context_);
        SSL_set_fd(tls, socket);
        std::array<char, 4096> request{};
        for (bool open = SSL_accept(tls) == 1; open;) {
            std::string head;
            while (open && head.find("\r\n\r\n") == std::string::npos) {
                const int size = SSL_read(tls, request.data(), static_cast<int>(request.size()));
                open = size > 0;
                if (open) head.append(request.data(), static_cast<std::size_t>(size));
            }
            open = open && SSL_write(tls, answer_.data(), static_cast<int>(answer_.size())) > 0;
        }
        SSL_free(tls);
        ::close(socket);
    }

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    SSL_CTX *context_ = nullptr;
    std::thread thread_;
};

void tlsLoopbackFloor(benchmark::State &state)
{
    LoopbackPeer peer(static_cast<std::size_t>(state.range(0)) * 1000 * 1000);
    {
        Client client(peer.port());
        Client::Answer answer{};
        for (auto _ : state)
            answer = client.get("/", {}, "identity");
        state.SetLabel(client.cipher());
        state.counters["payload_MB"] = static_cast<double>(answer.bytes) / 1e6;
    }
}

// The owner's token on the service of that journal: an owner account made on first use.
const std::string &ownerTokenOf(Journal &journal)
{
    static std::map<Journal *, std::string> tokens;
    std::string &token = tokens[&journal];
    if (token.empty()) {
        const service::User owner = service::createUser(journal.server->store(), "owner@example.test",
                                                        "Owner", "owner", "a long enough password", 1000);
        token = service::openSession(journal.server->store(), owner.id, false).token;
    }
    return token;
}

// GET /admin/users for the owner of a service with range(0) users, one in a hundred with the demo
// journal (the counts of accounts and events are read for every user).
void adminUsers(benchmark::State &state)
{
    Journal &journal = journalOf(1000);
    // The journal's user and its owner (shared with the owner's view of that journal).
    static std::int64_t users = 2;
    const std::int64_t wanted = state.range(0);
    service::Store &store = journal.server->store();
    const std::string &ownerToken = ownerTokenOf(journal);
    for (; users < wanted; ++users) {
        const service::User user =
            service::createUser(store, "user" + std::to_string(users) + "@example.test",
                                "User " + std::to_string(users), "member", "a long enough password", 1000);
        if (users % 100 == 0) service::seedDemoJournal(store, user.id);
    }
    Client client(journal.server->port());
    Client::Answer answer{};
    for (auto _ : state)
        answer = client.get("/admin/users", ownerToken, "gzip");
    if (answer.status != 200) state.SkipWithError("no 200");
    state.counters["users"] = static_cast<double>(users);
    reportPayload(state, client, answer);
}

// GET /admin/users/<id>/trades (gzip) for the owner, of a user with range(0) trades: range(1) 0 after
// a write to every trade (all written anew), 1 after a one-trade change, 2 the journal unchanged.
void ownerUserTrades(benchmark::State &state)
{
    Journal &journal = journalOf(static_cast<int>(state.range(0)));
    const std::string &token = ownerTokenOf(journal);
    const std::string target = "/admin/users/" + journal.userId + "/trades";
    Client client(journal.server->port());
    Client::Answer answer = client.get(target, token, "gzip");
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(1) == 0) journal.touchEvery();
        if (state.range(1) == 1) journal.change(0);
        state.ResumeTiming();
        answer = client.get(target, token, "gzip");
        if (answer.status != 200) state.SkipWithError("no 200");
    }
    reportPayload(state, client, answer);
}

const std::string kPortfolio = "/connections/portfolio";

void reportWallet(benchmark::State &state, const Client &client, const Client::Answer &answer)
{
    state.counters["records"] = static_cast<double>(state.range(0));
    state.counters["payload_KB"] = static_cast<double>(answer.bytes) / 1e3;
    state.counters["peak_rss_MB"] = static_cast<double>(peakResidentBytes()) / 1e6;
    state.SetLabel(client.cipher());
}

// GET /connections/portfolio (gzip) after a change to the store: the whole ledger worked out again.
void portfolioCold(benchmark::State &state)
{
    Journal &wallet = walletOf(static_cast<int>(state.range(0)));
    Client client(wallet.server->port());
    Client::Answer answer{};
    for (auto _ : state) {
        state.PauseTiming();
        touchWallet(wallet);
        state.ResumeTiming();
        answer = client.get(kPortfolio, wallet.token, "gzip");
        if (answer.status != 200) state.SkipWithError("no 200");
    }
    reportWallet(state, client, answer);
    state.counters["identity_KB"] =
        static_cast<double>(client.get(kPortfolio, wallet.token, "identity").bytes) / 1e3;
}

// The same answer again, the store unchanged: the kept gzip.
void portfolioCached(benchmark::State &state)
{
    Journal &wallet = walletOf(static_cast<int>(state.range(0)));
    Client client(wallet.server->port());
    Client::Answer answer = client.get(kPortfolio, wallet.token, "gzip");
    for (auto _ : state)
        answer = client.get(kPortfolio, wallet.token, "gzip");
    reportWallet(state, client, answer);
}

// A live refresh's question with the ETag it holds, the store unchanged.
void portfolioNotModified(benchmark::State &state)
{
    Journal &wallet = walletOf(static_cast<int>(state.range(0)));
    Client client(wallet.server->port());
    const std::string etag = client.get(kPortfolio, wallet.token, "gzip").etag;
    for (auto _ : state) {
        if (client.get(kPortfolio, wallet.token, "gzip", etag).status != 304) state.SkipWithError("no 304");
    }
}

// The first page of the reconciliation list and of the activity list; neither is kept.
void walletPage(benchmark::State &state, const std::string &target)
{
    Journal &wallet = walletOf(static_cast<int>(state.range(0)));
    Client client(wallet.server->port());
    Client::Answer answer{};
    for (auto _ : state) {
        answer = client.get(target, wallet.token, "gzip");
        if (answer.status != 200) state.SkipWithError("no 200");
    }
    reportWallet(state, client, answer);
}

void reconciliationsPage(benchmark::State &state)
{
    walletPage(state, "/reconciliations");
}

void activityPage(benchmark::State &state)
{
    walletPage(state, "/connections/activity");
}

void ledgerSizes(benchmark::internal::Benchmark *bench)
{
    for (const int records : smoke() ? std::vector<int>{1000} : std::vector<int>{5000, 50000})
        bench->Arg(records);
}

void journalSizes(benchmark::internal::Benchmark *bench)
{
    for (const int trades : smoke() ? std::vector<int>{1000} : std::vector<int>{10000, 100000}) {
        for (const int gzip : {0, 1})
            bench->Args({trades, gzip});
    }
}

void journalSizesAndChanges(benchmark::internal::Benchmark *bench)
{
    for (const int trades : smoke() ? std::vector<int>{1000} : std::vector<int>{10000, 100000}) {
        for (const int gzip : {0, 1}) {
            for (const int change : {0, 1})
                bench->Args({trades, gzip, change});
        }
    }
}

void tradeCountsAndChanges(benchmark::internal::Benchmark *bench)
{
    for (const int trades : smoke() ? std::vector<int>{1000} : std::vector<int>{10000, 100000}) {
        for (const int change : {0, 1})
            bench->Args({trades, change});
    }
}

void tradeCounts(benchmark::internal::Benchmark *bench)
{
    for (const int trades : smoke() ? std::vector<int>{1000} : std::vector<int>{10000, 100000})
        bench->Arg(trades);
}

// About the size of the identity answers at 10,000 and 100,000 trades.
void answerSizes(benchmark::internal::Benchmark *bench)
{
    for (const int megabytes : smoke() ? std::vector<int>{1} : std::vector<int>{11, 112})
        bench->Arg(megabytes);
}

} // namespace

BENCHMARK(tradesCold)
    ->Apply(journalSizes)
    ->ArgNames({"trades", "gzip"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(tradesAfterChange)
    ->Apply(journalSizesAndChanges)
    ->ArgNames({"trades", "gzip", "change"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 10);
BENCHMARK(tradesCached)->Apply(journalSizes)->ArgNames({"trades", "gzip"})->Unit(benchmark::kMillisecond);
BENCHMARK(tlsLoopbackFloor)->Apply(answerSizes)->ArgName("MB")->Unit(benchmark::kMillisecond);
BENCHMARK(tradesNotModified)->Arg(smoke() ? 1000 : 100000)->ArgName("trades")->Unit(benchmark::kMillisecond);
BENCHMARK(performanceCold)
    ->Apply(tradeCounts)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 3);
BENCHMARK(performanceAfterChange)
    ->Apply(tradeCountsAndChanges)
    ->ArgNames({"trades", "change"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 10);
BENCHMARK(performanceCached)->Arg(smoke() ? 1000 : 100000)->ArgName("trades")->Unit(benchmark::kMillisecond);
BENCHMARK(performanceNotModified)
    ->Arg(smoke() ? 1000 : 100000)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(performanceMonthNew)
    ->Arg(smoke() ? 1000 : 100000)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 10);
BENCHMARK(memoryAfterBurst)
    ->Arg(smoke() ? 1000 : 100000)
    ->ArgName("trades")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 4);
BENCHMARK(adminUsers)->Arg(smoke() ? 200 : 5000)->ArgName("users")->Unit(benchmark::kMillisecond);
BENCHMARK(ownerUserTrades)
    ->ArgsProduct({{smoke() ? 1000 : 100000}, {0, 1, 2}})
    ->ArgNames({"trades", "written"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(portfolioCold)
    ->Apply(ledgerSizes)
    ->ArgName("records")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 5);
BENCHMARK(portfolioCached)->Apply(ledgerSizes)->ArgName("records")->Unit(benchmark::kMillisecond);
BENCHMARK(portfolioNotModified)->Apply(ledgerSizes)->ArgName("records")->Unit(benchmark::kMillisecond);
BENCHMARK(reconciliationsPage)
    ->Apply(ledgerSizes)
    ->ArgName("records")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 5);
BENCHMARK(activityPage)->Apply(ledgerSizes)->ArgName("records")->Unit(benchmark::kMillisecond);
BENCHMARK(health)->Unit(benchmark::kMicrosecond);
BENCHMARK(healthDuringImports)->Iterations(smoke() ? 5 : 200)->Unit(benchmark::kMicrosecond);
BENCHMARK(healthWithIdleSockets)->Iterations(smoke() ? 5 : 50)->Unit(benchmark::kMillisecond);
BENCHMARK(tradesPerSecond)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

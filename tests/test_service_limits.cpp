// The service under hostile or heavy use: slow and oversized requests, many streams, large journals.
#include "accounts/auth.h"
#include "common/gzip.h"
#include "demo/demo_seed.h"
#include "journal/journal_store.h"
#include "server/server.h"
#include "store/store.h"
#include "support/signed_in_user.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <zlib.h>

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace service = ambrel::service;

namespace {

using ambrel::test::kFastHashing;

// The text a gzip stream holds, read as one stream that must end exactly where the bytes do.
std::optional<std::string> gunzipped(const std::string &compressed)
{
    // Value-initialising leaves the allocator hooks null, which makes zlib use its own allocator.
    z_stream stream{};
    // 15 is zlib's largest window, and the added 16 makes it accept a gzip wrapper alone, so a raw
    // deflate or zlib-wrapped text ends in an inflate error instead of passing.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    std::string out;
    std::array<char, 1 << 16> chunk{};
    // zlib declares its input pointer without const; inflate only reads through it, so the
    // caller's text stays unchanged.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int code = Z_OK;
    // Each turn offers a fresh output chunk. Input that is empty or cut short cannot loop forever:
    // the turn that makes no progress returns Z_BUF_ERROR, which ends the loop with a code other
    // than Z_STREAM_END.
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        code = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is what it produced: with
        // 60,000 of 65,536 bytes left over, 5,536 are appended.
        out.append(chunk.data(), chunk.size() - stream.avail_out);
    }
    // inflate stops at the end of the first gzip member. If the service joined separately
    // compressed pieces as separate members, the second would remain in avail_in and the text
    // would be rejected here.
    const bool whole = code == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return out;
}

// A bare TLS client that writes whatever bytes a test wants, however slowly. It trusts any
// certificate: it only ever talks to the service on loopback.
class RawClient {
public:
    // A receive buffer of `receiveBytes` (when given) keeps what the client has not read small.
    explicit RawClient(int port, int receiveBytes = 0) : stream_(io_, tls_)
    {
        // Must come before the handshake, which is where the certificate would be checked.
        stream_.set_verify_mode(ssl::verify_none);
        auto &socket = stream_.lowest_layer();
        // The socket is opened by hand so that the buffer size can be set between opening and
        // connecting: the TCP window is settled while connecting, and a later change would not
        // reliably keep it small.
        socket.open(asio::ip::tcp::v4());
        if (receiveBytes > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBytes));
        // This connect and the handshake below throw boost::system::system_error on failure, so a
        // constructed client has a finished TLS session. A test that expects refusals has to catch
        // this, as idleSocketsLockNoOneOut does.
        socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        stream_.handshake(ssl::stream_base::client);
    }

    // The connection ends at the TCP level without a TLS closing message, so the service sees it
    // break off as it would with a client that vanished.
    ~RawClient() { cut(); }

    // Blocks until all the bytes are handed to the socket or the connection fails. True does not
    // mean the service has read them, and false may come after part of them went out.
    bool send(std::string_view bytes)
    {
        boost::system::error_code error;
        asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), error);
        return !error;
    }

    // Reads until the text holds `until` or the connection ends; what was read.
    std::string readUntil(std::string_view until)
    {
        std::string text;
        std::array<char, 4096> buffer{};
        // The whole text is searched again after each read, so a marker split across two reads is
        // still found. Bytes that arrived behind the marker stay in the result, and roundTrip
        // relies on them as the start of the body.
        while (text.find(until) == std::string::npos) {
            boost::system::error_code error;
            const std::size_t size = stream_.read_some(asio::buffer(buffer), error);
            text.append(buffer.data(), size);
            if (error) break;
        }
        return text;
    }

    // Whatever one read brings; empty once the connection has ended.
    std::string readSome()
    {
        std::array<char, 64 * 1024> buffer{};
        boost::system::error_code error;
        const std::size_t size = stream_.read_some(asio::buffer(buffer), error);
        // An error yields an empty string, which is what lets callers loop until the text is
        // empty. There is no timeout: on an open but quiet connection this blocks.
        return std::string(buffer.data(), error ? 0 : size);
    }

    // The status of the answer now coming, or 0 if the connection ended first.
    int readStatus()
    {
        // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 413 ..." gives 413. What was read
        // behind the status line is dropped, so a second answer cannot be read reliably on the
        // same client after this.
        const std::string text = readUntil("\r\n");
        return text.starts_with("HTTP/1.1 ") ? std::stoi(text.substr(9, 3)) : 0;
    }

    // Whether the service closes the connection within `limit`.
    bool closesWithin(std::chrono::milliseconds limit)
    {
        // The marker is 64 control bytes that the answers here do not contain, so readUntil goes
        // on to the end of the connection. It runs on a thread of its own because a blocking read
        // cannot time out.
        auto closed = std::async(std::launch::async, [this] { return readUntil(std::string(64, '\x01')); });
        const bool ended = closed.wait_for(limit) == std::future_status::ready;
        // The verdict is taken first, since the cut itself would end the read. After a timeout the
        // cut is what wakes the reading thread; without it the wait below would not return. The
        // client is of no further use after this call.
        cut();
        closed.wait();
        return ended;
    }

    // A shutdown rather than a close: it wakes a read blocked on another thread while the
    // descriptor stays valid. The result is ignored, so calling it again, as the destructor does
    // after a test has cut the client, does no harm.
    void cut() { ::shutdown(stream_.lowest_layer().native_handle(), SHUT_RDWR); }

private:
    // The stream refers to both the io_context and the TLS context, so it is declared after them:
    // members are built in this order and destroyed in the reverse one.
    asio::io_context io_;
    ssl::context tls_{ssl::context::tls_client};
    ssl::stream<asio::ip::tcp::socket> stream_;
};

// `extra` holds whole header lines, each with its own CRLF; the last CRLF added here is the blank
// line that ends the head. An `extra` without its final CRLF would leave the head unfinished and
// the service waiting.
std::string requestHead(std::string_view method, std::string_view target, std::string_view extra = {})
{
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(extra) + "\r\n";
}

// The length is counted from `body`, so the two always agree. An empty token still sends an
// Authorization line with nothing behind "Bearer", which is how the password tests ask without a
// session.
std::string withBody(std::string_view method, std::string_view target, const std::string &token,
                     const std::string &body)
{
    return requestHead(method, target,
                       "Authorization: Bearer " + token +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n") +
           body;
}

// Sends one keep-alive request and reads its whole (small) answer: the status and the body.
std::pair<int, std::string> roundTrip(RawClient &client, const std::string &request)
{
    // The result is not checked, because the service may refuse and close before it has taken
    // everything, and its answer can still be read. If nothing can be read, the status comes out
    // as 0.
    client.send(request);
    const std::string text = client.readUntil("\r\n\r\n");
    const int status = text.starts_with("HTTP/1.1 ") ? std::stoi(text.substr(9, 3)) : 0;
    const std::size_t headEnd = text.find("\r\n\r\n");
    const std::size_t lengthAt = text.find("Content-Length: ");
    // An answer without this header gives its status and an empty body. Chunked answers, such as
    // the streams and the export, therefore need readers of their own.
    if (headEnd == std::string::npos || lengthAt == std::string::npos) return {status, {}};
    // 16 is the length of "Content-Length: "; stoul stops at the CR behind the digits.
    const std::size_t length = std::stoul(text.substr(lengthAt + 16));
    // readUntil may have taken part of the body together with the head; the 4 skips the blank line
    // between them.
    std::string body = text.substr(headEnd + 4);
    // The kept connection does not end after the answer, so the length decides when to stop. If
    // the connection breaks early, the shorter body is returned and the caller's comparison fails.
    while (body.size() < length) {
        const std::string more = client.readSome();
        if (more.empty()) break;
        body += more;
    }
    return {status, body.substr(0, length)};
}

// Text that gzip shrinks only by about half, the same for every run.
std::string varied(std::size_t size)
{
    // The standard fixes the sequence of mt19937 for a given seed, so the text does not depend on
    // platform or library. Sixteen letters carry four bits per eight-bit character, which is where
    // the factor of a half comes from.
    std::mt19937 random(7);
    std::string text(size, ' ');
    for (char &c : text)
        c = "abcdefghijklmnop"[random() % 16];
    return text;
}

// The service runs inside the test process, so this counts the service and the test's own clients
// together. The kernel gives the figure in kB: a line with 51200 becomes 52,428,800 bytes, or 50
// MiB. The result is 0 when the line cannot be read.
std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// The peak resident size counts from here on.
void resetPeakResident()
{
    // On Linux, writing 5 here sets the VmHWM figure back to the present resident size. Without
    // it, the peak of an earlier test in the same process would count against the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Reads the kernel's own high-water mark, so a short spike between two samples is caught, which
// repeated calls of residentBytes could miss.
std::size_t peakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Throws when the body is not JSON or has no string under "detail", so a test that calls this also
// checks the form of the error answer.
std::string detailOf(const std::string &body)
{
    const boost::json::value parsed = boost::json::parse(body);
    return std::string(parsed.at("detail").as_string());
}

} // namespace

// Each test function, and each row of its data, runs against a service of its own in a new
// temporary folder. The service lives in this process, so tests drive it over real TLS connections
// and also reach its store and notification hub directly. Tests that need other limits replace it
// through restart().
class TestServiceLimits : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so the same email
    // address can be registered in every row.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        service::ServerOptions options;
        options.dataDir = dir_->path().toStdString();
        options.certPath = AMBREL_TEST_SERVER_CERT;
        options.keyPath = AMBREL_TEST_SERVER_KEY;
        // Short enough for tests to wait out. Tests that need clients to linger raise it through
        // restart(), or this deadline would close them first.
        options.readDeadline = 500ms;
        options.streamKeepAlive = 200ms;
        options.recordRequests = false;
        server_ = std::make_unique<service::Server>(std::move(options));
        server_->start();
    }

    // The service goes first because its database files lie in the folder that is removed next.
    void cleanup()
    {
        server_.reset();
        dir_.reset();
    }

    void slowHeaderIsCutAtTheDeadline()
    {
        RawClient slow(server_->port());
        QVERIFY(slow.send("GET /health HTTP/1.1\r\n"));
        std::this_thread::sleep_for(200ms);
        QVERIFY(slow.send("X-One: 1\r\n"));
        // Still sending, but the header as a whole is late: the deadline ends it.
        QVERIFY(slow.closesWithin(20s));
        // A new client shows that the service went on working after it cut the slow one.
        RawClient normal(server_->port());
        QCOMPARE(roundTrip(normal, requestHead("GET", "/health")).first, 200);
    }

    // The column name and type must match the QFETCH in the test function; Qt Test looks the value
    // up by that name at run time.
    void oversizedBodyIsRefused_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("with a length") << false;
        QTest::newRow("chunked") << true;
    }

    void oversizedBodyIsRefused()
    {
        QFETCH(bool, chunked);
        RawClient client(server_->port());
        // 2 MiB makes 32 chunks of 64 KiB, so in the branch with a length the loop sends exactly
        // what the header announced if nothing stops it.
        const std::size_t size = 2 * 1024 * 1024;
        const std::string chunk(64 * 1024, 'a');
        if (chunked) {
            QVERIFY(client.send(requestHead("POST", "/auth/login", "Transfer-Encoding: chunked\r\n")));
            // "10000" is hexadecimal for 65,536, the size of the chunk, so the two must change
            // together. The closing zero chunk is never sent, so the refusal has to come from the
            // bytes counted so far and not from a finished body.
            for (std::size_t sent = 0; sent < size && client.send("10000\r\n" + chunk + "\r\n");
                 sent += chunk.size()) {
            }
        } else {
            QVERIFY(client.send(
                requestHead("POST", "/auth/login", "Content-Length: " + std::to_string(size) + "\r\n")));
            // The loop also ends at the first failed send, since the service may close once it has
            // refused.
            for (std::size_t sent = 0; sent < size && client.send(chunk); sent += chunk.size()) {
            }
        }
        // The status must still be readable although the client was writing when it was refused.
        // If the connection were reset and the answer lost, this would read 0.
        QCOMPARE(client.readStatus(), 413);
        RawClient normal(server_->port());
        QCOMPARE(roundTrip(normal, requestHead("GET", "/health")).first, 200);
    }

    // The rows cross the limits separately. 200 lines of 12 characters come to only about 4 KB, so
    // their number is what gets them refused; the single line of 64 KiB is refused for its size;
    // 100,000 lines make about 2.3 MB.
    void headerLimits_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<int>("expected");
        QTest::newRow("a few lines") << 20 << 20 << 200;
        QTest::newRow("too many lines") << 200 << 12 << 431;
        QTest::newRow("one huge line") << 1 << 64 * 1024 << 431;
        QTest::newRow("many lines past the size") << 100000 << 12 << 431;
    }

    void headerLimits()
    {
        QFETCH(int, lines);
        QFETCH(int, lineLength);
        QFETCH(int, expected);
        RawClient client(server_->port());
        std::string extra;
        // The numbered names make each line a different header, so none is a repeat of another.
        for (int i = 0; i < lines; ++i)
            extra += "X-" + std::to_string(i) + ": " +
                     std::string(static_cast<std::size_t>(lineLength), 'v') + "\r\n";
        // The result is ignored: the service may answer 431 and close long before the longest
        // header is sent, and the readable status is what counts.
        client.send(requestHead("GET", "/health", extra));
        QCOMPARE(client.readStatus(), expected);
    }

    // 1e400 is correct JSON grammar but lies beyond the largest double, about 1.8e308. The rows
    // put such a number directly in a document, negative and deep inside an array, and in a
    // review, so a check of the top level alone would not be enough.
    void numberOutOfRangeIs422_data()
    {
        QTest::addColumn<std::string>("method");
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("body");
        QTest::newRow("document") << std::string("PUT") << std::string("/workspace/documents/playbook/p1")
                                  << std::string(R"({"document":{"n":1e400}})");
        QTest::newRow("negative, nested") << std::string("PUT") << std::string("/workspace/documents/view/v1")
                                          << std::string(R"({"document":{"a":[{"b":-1e999}]}})");
        QTest::newRow("review") << std::string("PUT") << std::string("/trades/1/review")
                                << std::string(R"({"entry_reason":"x","size":1e400})");
    }

    void numberOutOfRangeIs422()
    {
        QFETCH(std::string, method);
        QFETCH(std::string, path);
        QFETCH(std::string, body);
        const std::string token = signedInUser("num@example.test");
        RawClient client(server_->port());
        const auto [status, answer] = roundTrip(client, withBody(method, path, token, body));
        QCOMPARE(status, 422);
        // Besides being non-empty, the detail must be a JSON string, or detailOf throws.
        QVERIFY(!detailOf(answer).empty());
    }

    // A user's stream past their bound takes the place of their oldest, which ends; another user is
    // not held back, and a closed stream frees its slot at once.
    void streamsPastTheirBoundCloseTheOldest()
    {
        const std::string token = signedInUser("streams@example.test");
        const std::string open =
            requestHead("GET", "/notifications/stream", "Authorization: Bearer " + token + "\r\n");
        std::vector<std::unique_ptr<RawClient>> streams;
        for (int i = 0; i < service::NotificationHub::kMaxStreamsPerUser; ++i) {
            streams.push_back(std::make_unique<RawClient>(server_->port()));
            streams.back()->send(open);
            // Waiting for the first event before opening the next stream fixes their order of age,
            // so the front of the vector is the oldest for certain.
            QVERIFY(streams.back()->readUntil("data: ").find("data: ") != std::string::npos);
        }
        RawClient newest(server_->port());
        newest.send(open);
        // starts_with also checks that the newcomer was accepted with 200 and not turned away.
        QVERIFY(newest.readUntil("data: ").starts_with("HTTP/1.1 200"));
        // The marker does not occur, so this reads to the end of the connection. The closing zero
        // chunk shows that the service finished the stream properly instead of just dropping it.
        QVERIFY(streams.front()->readUntil(std::string(64, '\x01')).ends_with("0\r\n\r\n"));
        // The oldest left and the newest joined, so the count is back at the bound.
        QCOMPARE(server_->notifications().openStreams(), service::NotificationHub::kMaxStreamsPerUser);
        // This client's stream has ended. From here on the front is the second oldest, which is
        // still open.
        streams.erase(streams.begin());

        const std::string other = signedInUser("other@example.test");
        RawClient theirs(server_->port());
        theirs.send(requestHead("GET", "/notifications/stream", "Authorization: Bearer " + other + "\r\n"));
        QVERIFY(theirs.readUntil("data: ").find("data: ") != std::string::npos);
        // The count covers all users: with a bound of N there are now N streams of the first user
        // and one of the other, N + 1 in all. Cutting one must bring it to N, polled because the
        // service notices the broken connection in its own time.
        streams.front()->cut();
        streams.erase(streams.begin());
        QTRY_COMPARE_WITH_TIMEOUT(server_->notifications().openStreams(),
                                  service::NotificationHub::kMaxStreamsPerUser, 2000);
        RawClient again(server_->port());
        again.send(open);
        QVERIFY(again.readUntil("data: ").find("data: ") != std::string::npos);
        // An open stream brings a keep-alive every 200 ms, so this read does not block for long,
        // while one that had been ended to make room would return nothing.
        for (const auto &stream : streams)
            QVERIFY(!stream->readSome().empty()); // still open: its place was free
    }

    void streamHoldsNoWorker()
    {
        // More open streams than workers, and the service still answers at once.
        std::vector<std::unique_ptr<RawClient>> streams;
        // Sixteen streams are spread over four users, because one user's streams past the bound
        // would replace each other instead of adding up.
        for (int user = 0; user < 4; ++user) {
            const std::string token = signedInUser("holder" + std::to_string(user) + "@example.test");
            for (int i = 0; i < 4; ++i) {
                streams.push_back(std::make_unique<RawClient>(server_->port()));
                streams.back()->send(
                    requestHead("GET", "/notifications/stream", "Authorization: Bearer " + token + "\r\n"));
                QVERIFY(streams.back()->readUntil("data: ").find("data: ") != std::string::npos);
            }
        }
        // The streams never end on their own: were each to hold a worker, the check would wait forever.
        RawClient client(server_->port());
        // roundTrip has no timeout, so it runs on another thread and the wait below sets the
        // limit.
        auto answer = std::async(std::launch::async,
                                 [&] { return roundTrip(client, requestHead("GET", "/health")).first; });
        const bool answered = answer.wait_for(20s) == std::future_status::ready;
        // The destructor of a future from std::async waits for its thread. Without the cut, a
        // failing QVERIFY would return from the test and then hang there.
        if (!answered) client.cut();
        QVERIFY(answered);
        QCOMPARE(answer.get(), 200);
    }

    void filesAreTheOwnersAlone()
    {
        namespace fs = std::filesystem;
        const fs::path folder = dir_->path().toStdString();
        signedInUser("files@example.test"); // something written, so the WAL files exist
        // Masking with perms::all removes the set-id and sticky bits. The comparison is exact, so
        // a single bit for the group or others fails it: 0700 for the folder, 0600 for the files.
        QCOMPARE(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        // The WAL and its shared-memory file exist while the database is open and can hold recent
        // writes, so they need the same protection as the main file. SQLite normally removes them
        // when the last connection closes, so the service must still be running here.
        for (const char *name : {"journal.sqlite3", "journal.sqlite3-wal", "journal.sqlite3-shm"}) {
            QVERIFY2(fs::exists(folder / name), name);
            QCOMPARE(fs::status(folder / name).permissions() & fs::perms::all,
                     fs::perms::owner_read | fs::perms::owner_write);
        }
    }

    void folderOfAnOlderStartIsMadePrivate()
    {
        namespace fs = std::filesystem;
        // The service is stopped so that the permissions are changed with the database closed and
        // the Store below opens the folder afresh.
        server_.reset();
        const fs::path folder = dir_->path().toStdString();
        // fs::permissions replaces the old bits by default, so this leaves the folder at 0755 and
        // the database file at 0644, readable by everyone on the machine.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                    fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(folder / "journal.sqlite3", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
        // Opening the store is enough to tighten both; no server is started here.
        service::Store reopened(folder);
        QCOMPARE(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        QCOMPARE(fs::status(folder / "journal.sqlite3").permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::owner_write);
    }

    void etagFollowsTheJournal_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("trades") << "/trades?environment=paper";
        QTest::newRow("performance") << "/performance?environment=paper";
        QTest::newRow("performance of a month")
            << "/performance?environment=paper&period=month&month=2024-03";
    }

    void etagFollowsTheJournal()
    {
        QFETCH(QString, path);
        const std::string token = signedInUser("etag@example.test");
        // The token was made just above, so the lookup is dereferenced without a check.
        const std::string userId = service::userForToken(server_->store(), token)->id;
        service::seedDemoJournal(server_->store(), userId);
        const std::string trades = path.toStdString();
        RawClient client(server_->port());
        // Does what roundTrip does but returns the ETag instead of the body. It still reads the
        // whole body, because leftover bytes would be taken for the start of the next answer on
        // this connection. The tag keeps its quotes, so it can go straight back in If-None-Match.
        const auto head = [&](const std::string &extra) {
            client.send(requestHead("GET", trades, "Authorization: Bearer " + token + "\r\n" + extra));
            std::string text = client.readUntil("\r\n\r\n");
            const std::size_t lengthAt = text.find("Content-Length: ");
            const std::size_t length =
                lengthAt == std::string::npos ? 0 : std::stoul(text.substr(lengthAt + 16));
            // The body received so far is what lies behind the blank line: with the blank line at
            // 180 and 500 bytes read, that is 500 - 180 - 4 = 316.
            while (text.size() - text.find("\r\n\r\n") - 4 < length) {
                const std::string more = client.readSome();
                if (more.empty()) break;
                text += more;
            }
            const std::size_t tagAt = text.find("ETag: ");
            const std::string tag = text.substr(tagAt + 6, text.find("\r\n", tagAt) - tagAt - 6);
            return std::make_pair(std::stoi(text.substr(9, 3)), tag);
        };
        const auto [firstStatus, first] = head("");
        QCOMPARE(firstStatus, 200);
        QVERIFY(!first.empty());
        // A 304 has to repeat the tag it confirms, so both halves of the pair are compared.
        QCOMPARE(head("If-None-Match: " + first + "\r\n"), std::make_pair(304, first));
        // A well-formed tag that matches nothing must bring the full answer.
        QCOMPARE(head("If-None-Match: \"other\"\r\n").first, 200);

        // A review changes the journal.
        const boost::json::value journal = service::journalJson(server_->store(), userId, "paper");
        // A trade from the seeded journal gives the review below a real target; its id is a number
        // in JSON but text in the path.
        const std::string tradeId = std::to_string(journal.at("trades").at(0).at("id").as_int64());
        RawClient writer(server_->port());
        QCOMPARE(roundTrip(writer, withBody("PUT", "/trades/" + tradeId + "/review", token,
                                            R"({"entry_reason":"a","lessons":"b","tags":[]})"))
                     .first,
                 200);
        // The old tag is sent on purpose: a service that still held the earlier answer as current
        // would return 304 here.
        const auto [afterReview, second] = head("If-None-Match: " + first + "\r\n");
        QCOMPARE(afterReview, 200);
        QVERIFY(second != first);

        // So does a workspace document.
        QCOMPARE(roundTrip(writer, withBody("PUT", "/workspace/documents/playbook/p1", token,
                                            R"({"document":{"name":"Breakout"}})"))
                     .first,
                 200);
        // This holds for all three paths, so the tag follows the user's stored journal as a whole.
        // Even the trades answer gets a new tag from a playbook document.
        const auto [afterDocument, third] = head("If-None-Match: " + second + "\r\n");
        QCOMPARE(afterDocument, 200);
        QVERIFY(third != second);
        // The newest tag must be honoured again, so the changes have not merely switched the 304
        // answers off.
        QCOMPARE(head("If-None-Match: " + third + "\r\n").first, 304);
    }

    // Each scope of GET /performance is its own answer, with its own ETag.
    void performanceScopesAreKeptApart()
    {
        const std::string token = signedInUser("scopes@example.test");
        const std::string userId = service::userForToken(server_->store(), token)->id;
        service::seedDemoJournal(server_->store(), userId);
        RawClient client(server_->port());
        // Returns the filters the service says it applied, or a null value if the status is not
        // 200, in which case the lookups below throw.
        const auto answer = [&](const std::string &path) {
            const auto [status, body] =
                roundTrip(client, requestHead("GET", path, "Authorization: Bearer " + token + "\r\n"));
            return status == 200 ? boost::json::parse(body).at("filters") : boost::json::value();
        };
        // A month is given but no period. The expected period is "all", so the month alone must
        // not narrow the answer.
        const boost::json::value all = answer("/performance?environment=paper&month=2024-03");
        const boost::json::value month = answer("/performance?environment=paper&period=month&month=2024-03");
        const boost::json::value other = answer("/performance?environment=paper&period=month&month=2024-04");
        QCOMPARE(all.at("period").as_string(), "all");
        QCOMPARE(month.at("period").as_string(), "month");
        QCOMPARE(month.at("month").as_string(), "2024-03");
        QCOMPARE(other.at("month").as_string(), "2024-04");
        // Asked again after two other scopes were answered on the same connection: a result kept
        // for one of them must not come back for this one.
        QCOMPARE(answer("/performance?environment=paper&period=month&month=2024-03"), month);
    }

    // The bytes added to the larger sizes keep them off whole MiB, so the last piece is an uneven
    // one.
    void gzipReadsBackAsOneStream_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 1500;
        QTest::newRow("one piece") << 5 * 1024 * 1024;
        QTest::newRow("two pieces") << 9 * 1024 * 1024 + 7;
        QTest::newRow("five pieces") << 23 * 1024 * 1024 + 3;
        QTest::newRow("eight pieces, the most") << 41 * 1024 * 1024 + 5;
    }

    void gzipReadsBackAsOneStream()
    {
        QFETCH(int, size);
        std::string text;
        text.reserve(static_cast<std::size_t>(size));
        std::mt19937 random(7);
        // Journal-like text: runs that compress, and bytes that do not.
        while (text.size() < static_cast<std::size_t>(size)) {
            text += "{\"id\":" + std::to_string(random()) + ",\"symbol\":\"EURUSD\"},";
            text.push_back(static_cast<char>(random() & 0xff));
        }
        // The loop overshoots by part of a record, and the cut brings the text to the exact size
        // of the row. For the empty row the loop does not run at all.
        text.resize(static_cast<std::size_t>(size));
        const std::string compressed = service::gzipped(text);
        const std::optional<std::string> back = gunzipped(compressed);
        QVERIFY(back);
        QVERIFY(*back == text);
        // The 64 bytes leave room for the gzip header and trailer, which matter for small texts:
        // an empty one compresses to about 20 bytes, while half its size is 0.
        QVERIFY(compressed.size() < text.size() / 2 + 64);
    }

    void viewsReadTogetherShareOneSnapshot()
    {
        service::Store &store = server_->store();
        const service::User user = service::createUser(store, "views@example.test", "Views", "member",
                                                       "a long enough password", kFastHashing);
        std::atomic<bool> writing = true;
        std::thread writer([&] {
            // Each transaction adds one account, so the row count identifies the state of the
            // database: two views opened around a write would give different counts.
            for (int round = 0; round < 200; ++round) {
                store.transaction([&](service::Store::Locked &db) {
                    db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, "
                               "created_at) VALUES (?, 'A', 'paper', 'tradingview', 'USD', '')")
                        .bind(1, user.id)
                        .run();
                });
                // Writes with gaps between them, as a user makes them: a busy lock leaves one view.
                std::this_thread::sleep_for(1ms);
            }
            writing = false;
        });
        int mixed = 0;
        int shared = 0;
        while (writing) {
            // Up to four views are asked for, but fewer may come, which is why sharing is counted
            // separately below. The views are released at the end of each turn.
            const auto views = store.readTogether(4);
            // A set with one element means all the views agree: {37} is one snapshot, while {37,
            // 38} means a write landed between them.
            std::set<std::int64_t> counts;
            for (const auto &view : views) {
                auto rows = view->prepare("SELECT count(*) FROM accounts");
                rows.step();
                counts.insert(rows.int64(0));
                std::this_thread::sleep_for(1ms); // room for a write to land between the views' reads
            }
            if (counts.size() != 1) ++mixed;
            // Without this count the test could pass for nothing: a single view always agrees with
            // itself.
            if (views.size() > 1) ++shared;
        }
        // Joined before the checks, because a failing QCOMPARE returns at once and destroying a
        // thread that is still joinable terminates the program.
        writer.join();
        QCOMPARE(mixed, 0);
        QVERIFY(shared > 0);
    }

    // The owner's export of a 100,000-trade database goes out a piece at a time: the service's memory
    // stays far below the size of the whole answer while the client reads all of it.
    void exportOfALargeDatabaseStaysSmall()
    {
        service::Store &store = server_->store();
        const service::User owner = service::createUser(store, "export@example.test", "Owner", "owner",
                                                        "a long enough password", kFastHashing);
        const std::string token = service::openSession(store, owner.id, false).token;
        store.transaction([&](service::Store::Locked &db) {
            db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                       "VALUES (?, 'Live', 'live', 'tradingview', 'USD', '')")
                .bind(1, owner.id)
                .run();
            // Read directly after the account is inserted, since the next insert into a table with
            // row ids changes this value.
            const std::int64_t account = db.lastInsertId();
            // The recursive query counts i from 1 to 100,000 inside SQLite, so no values cross
            // from C++ for each row. Trade 1 opens at 60000 and closes at 61000, trade 2 opens at
            // 120000, and the net result is i itself.
            db.prepare(
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                  "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                  "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                  "commission_currency, pnl_basis) SELECT ?, ?, 'EURUSD', 'long', i, 1.1, 1.2, i * 60000, "
                  "i * 60000 + 1000, 'USD', 1, 0, 0, i, 'USD', 'fills' FROM n")
                .bindAll(owner.id, account)
                .run();
            // Two fills for each trade, an entry and an exit, add 200,000 rows.
            db.execute(
                "INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                "commission) SELECT id, opened_at, 'o' || id, 'entry', 'buy', 1, 1.1, 0 FROM trades "
                "UNION ALL SELECT id, closed_at, 'x' || id, 'exit', 'sell', 1, 1.2, 0 FROM trades");
            // Only every third trade gets a review, so the export has to deal with trades that
            // have one and trades that do not.
            db.execute(
                "INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
                "SELECT id, 'reason ' || id, '', '[\"t\"]', 'draft', 0 FROM trades WHERE id % 3 = 0");
        });

        // The small receive buffer makes unread bytes wait on the service's side, where an answer
        // held whole in memory would show.
        RawClient client(server_->port(), 64 * 1024);
        // The order matters: the peak is reset first and the baseline taken next, so the memory
        // used while filling the database is not counted as growth.
        resetPeakResident();
        const std::size_t before = residentBytes();
        client.send(requestHead("GET", "/admin/export", "Authorization: Bearer " + token + "\r\n"));
        // Counted as it goes by; a key cut by a read boundary is found in the carried tail.
        std::size_t bytes = 0;
        std::size_t trades = 0;
        std::string carried;
        std::string tail;
        // An empty read means the connection has ended, so this loop runs until the service closes
        // it.
        for (std::string more = client.readSome(); !more.empty(); more = client.readSome()) {
            bytes += more.size();
            std::string window = carried + more;
            for (std::size_t at = window.find("\"pnl_basis\""); at != std::string::npos;
                 at = window.find("\"pnl_basis\"", at + 1))
                ++trades;
            // The key with its quotes is 11 characters, and 10 are carried over. A key split
            // between reads is completed in the next window, but a whole one never fits in the
            // carried part, so none is counted twice.
            carried = window.substr(window.size() - std::min<std::size_t>(window.size(), 10));
            tail = window.substr(window.size() - std::min<std::size_t>(window.size(), 64));
        }
        const std::size_t peak = peakResident();
        // The sizes are unsigned, so a peak at or below the baseline has to be turned into 0 or
        // the difference would wrap to a huge number.
        const std::size_t grown = peak > before ? peak - before : 0;
        QCOMPARE(trades, std::size_t(100000));
        // The JSON is closed, its last chunk is complete and the zero chunk follows, so the answer
        // was not broken off after the last trade.
        QVERIFY(tail.ends_with("]}\r\n0\r\n\r\n"));
        // Well under the answer itself, which a whole-text answer would have to hold at least once.
        const QString figures = QString::number(grown / (1024 * 1024)) + QStringLiteral(" MiB grown, ") +
                                QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MiB sent");
        // Both bounds must hold, the fixed one and half of what was sent. The figure includes the
        // client's own buffers, since client and service share this process.
        QVERIFY2(grown < 100u * 1024 * 1024 && grown < bytes / 2, qPrintable(figures));
        qInfo("%s", qPrintable(figures));
    }

    void largeJournalWrittenInPiecesReadsAsOne()
    {
        service::Store &store = server_->store();
        const service::User user = service::createUser(store, "pieces@example.test", "Pieces", "member",
                                                       "a long enough password", kFastHashing);
        // i % 700 leaves 700 different closing times for 12,000 trades, so 17 or 18 trades share
        // each one and only the id can order them. Every fifth trade has no net result.
        store.transaction([&](service::Store::Locked &db) {
            db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                       "VALUES (?, 'Paper', 'paper', 'tradingview', 'USD', '')")
                .bind(1, user.id)
                .run();
            const std::int64_t account = db.lastInsertId();
            // Many trades share a closing time, so pieces split inside runs of equal times.
            db.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                       "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                       "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                       "commission_currency, pnl_basis) SELECT ?, ?, 'EURUSD', 'long', i, 1.1, 1.2, 0, "
                       "(i % 700) * 60000, 'USD', 1, 0, 0, CASE WHEN i % 5 = 0 THEN NULL ELSE i END, 'USD', "
                       "'fills' FROM n")
                .bindAll(user.id, account)
                .run();
            // The conditions give the trades different sets of fills: id 1 has only an entry, id 2
            // an entry and an exit, id 4 only an exit. The entry times move back by 0 to 2 seconds
            // with id % 3.
            db.execute(
                "INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                "commission) SELECT id, closed_at - 1000 * (id % 3), 'o' || id, 'entry', 'buy', 1, 1.1, "
                "0 FROM trades WHERE id % 4 != 0 UNION ALL SELECT id, closed_at - 500, 'x' || id, 'exit', "
                "'sell', 1, 1.2, 0 FROM trades WHERE id % 2 = 0");
            // Reviews go to every third trade, with tags from t0 to t6, so they do not fall in
            // step with the fills.
            db.execute(
                "INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
                "SELECT id, 'r' || id, '', '[\"t' || (id % 7) || '\"]', 'draft', 0 FROM trades "
                "WHERE id % 3 = 0");
        });
        // No lock is held here, so the reader is free to take several views and write the text in
        // pieces.
        const std::string inPieces = service::journalText(store, user.id, "paper");
        // While a write holds the lock, the answer is written in one piece from one view.
        std::string whole;
        {
            auto writing = store.lock();
            // The reading runs on another thread because this one holds the lock. Joining inside
            // the block keeps the lock until the text is finished.
            std::thread([&] { whole = service::journalText(store, user.id, "paper"); }).join();
        }
        // Comparing the sizes first gives a short, readable failure before the texts themselves
        // are compared.
        QCOMPARE(inPieces.size(), whole.size());
        QVERIFY(inPieces == whole);
        const boost::json::array trades = boost::json::parse(whole).at("trades").as_array();
        QCOMPARE(trades.size(), std::size_t(12000));
        // Each trade is compared with the one before it. The pair must fall strictly, so the
        // newest closing comes first, equal times are ordered by the higher id, and a trade
        // repeated at the edge of a piece would fail.
        for (std::size_t i = 1; i < trades.size(); ++i) {
            const auto key = [&](std::size_t at) {
                return std::pair(trades[at].at("closed_at").as_string(), trades[at].at("id").as_int64());
            };
            QVERIFY(key(i) < key(i - 1));
        }
    }

    void readsDuringAWriteSeeOneJournal()
    {
        service::Store &store = server_->store();
        const service::User user = service::createUser(store, "mix@example.test", "Mix", "member",
                                                       "a long enough password", kFastHashing);
        service::seedDemoJournal(store, user.id);
        // Rewrites the review of each of the user's trades in one transaction with the same text.
        // A reader that sees one state therefore finds a single lesson across the whole journal.
        const auto lessons = [&](int round) {
            store.transaction([&](service::Store::Locked &db) {
                db.prepare(
                      "INSERT OR REPLACE INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, "
                      "updated_at) SELECT id, 'r', ?, '[]', 'reviewed', 0 FROM trades WHERE user_id = ?")
                    .bindAll("round " + std::to_string(round), user.id)
                    .run();
            });
        };
        // Runs before the readers start, so every trade already has a review when they look for
        // its lessons.
        lessons(0);
        std::atomic<bool> writing = true;
        std::thread writer([&] {
            for (int round = 1; round <= 20; ++round)
                lessons(round);
            writing = false;
        });
        std::atomic<int> mixed = 0;
        std::atomic<int> reads = 0;
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (writing) {
                    const boost::json::object journal = service::journalJson(store, user.id, "paper");
                    std::set<std::string> seen;
                    for (const auto &trade : journal.at("trades").as_array())
                        seen.insert(std::string(trade.at("review").at("lessons").as_string()));
                    // Two different lessons in one journal mean it was put together from two
                    // states; an empty set, from a journal without trades, counts as a failure
                    // too.
                    if (seen.size() != 1) ++mixed;
                    ++reads;
                }
            });
        }
        // The readers stop on the flag that the writer clears, so the writer is joined first. All
        // threads are joined before a check can return from the function.
        writer.join();
        for (std::thread &reader : readers)
            reader.join();
        QCOMPARE(mixed.load(), 0);
        // At least one read must have happened, or the zero above would prove nothing.
        QVERIFY(reads.load() > 0);
    }

    // Slow-header clients, open streams and oversized chunked posts all at once, then none. The read
    // deadline is set far off: a check held behind the slow clients would wait for it.
    void holdsUnderLoad()
    {
        restart([](service::ServerOptions &options) {
            options.readDeadline = 20s;
            options.streamKeepAlive = 200ms;
        });
        std::atomic<bool> stop = false;
        std::vector<std::thread> load;
        // Each of the 16 clients sends one header line every 100 ms and never finishes the header.
        // When its connection ends, the outer loop opens the next one, so the load stays up for
        // the whole test.
        for (int i = 0; i < 16; ++i) {
            load.emplace_back([&] {
                while (!stop) {
                    RawClient slow(server_->port());
                    slow.send("GET /health HTTP/1.1\r\n");
                    for (int line = 0; !stop && slow.send("X-Slow: " + std::to_string(line) + "\r\n"); ++line)
                        std::this_thread::sleep_for(100ms);
                }
            });
        }
        std::vector<std::unique_ptr<RawClient>> streams;
        for (int user = 0; user < 4; ++user) {
            const std::string token = signedInUser("load" + std::to_string(user) + "@example.test");
            for (int i = 0; i < 4; ++i) {
                streams.push_back(std::make_unique<RawClient>(server_->port()));
                streams.back()->send(
                    requestHead("GET", "/notifications/stream", "Authorization: Bearer " + token + "\r\n"));
                QVERIFY(streams.back()->readUntil("data: ").find("data: ") != std::string::npos);
            }
        }
        // Four posters send an endless chunked body to the login route. Once the service refuses
        // it the send fails, and the poster starts over on a new connection.
        for (int i = 0; i < 4; ++i) {
            load.emplace_back([&] {
                const std::string chunk(64 * 1024, 'a');
                while (!stop) {
                    RawClient poster(server_->port());
                    poster.send(requestHead("POST", "/auth/login", "Transfer-Encoding: chunked\r\n"));
                    while (!stop && poster.send("10000\r\n" + chunk + "\r\n")) {
                    }
                }
            });
        }
        std::this_thread::sleep_for(300ms); // let every client get going

        // All 40 checks use this one kept connection, so they measure how fast requests are
        // served, not how fast connections are accepted.
        RawClient health(server_->port());
        std::chrono::milliseconds slowest{0};
        std::size_t peak = 0;
        // With 25 ms between checks, the 40 rounds cover at least one second of load.
        for (int i = 0; i < 40; ++i) {
            const auto started = std::chrono::steady_clock::now();
            const int status = roundTrip(health, requestHead("GET", "/health")).first;
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            QCOMPARE(status, 200);
            slowest = std::max(slowest, took);
            // Sampled after each answer. The figure also contains the memory of all the load
            // clients, which run in this process.
            peak = std::max(peak, residentBytes());
            std::this_thread::sleep_for(25ms);
        }
        // 5 s lies well below the 20 s read deadline, so a check that had to wait for a slow
        // client to be cut would fail here.
        QVERIFY2(slowest < 5s, qPrintable(QString::number(slowest.count()) + " ms"));
        QVERIFY2(peak < 200u * 1024 * 1024, qPrintable(QString::number(peak / (1024 * 1024)) + " MB"));

        // The flag ends the loops, joining destroys the load clients, and clearing the vector
        // drops the streams. Only after that can the service's own counts be expected to fall.
        stop = true;
        for (std::thread &thread : load)
            thread.join();
        streams.clear();
        QTRY_COMPARE_WITH_TIMEOUT(server_->notifications().openStreams(), 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(server_->openConnections() <= 1, 20000); // the health client's own

        // A new account and a read that needs it show that the store and the routes still work
        // after the load, not just the health check.
        const std::string token = signedInUser("after@example.test");
        RawClient client(server_->port());
        const auto [status, body] =
            roundTrip(client, requestHead("GET", "/auth/me", "Authorization: Bearer " + token + "\r\n"));
        QCOMPARE(status, 200);
        QCOMPARE(boost::json::parse(body).at("email").as_string(), "after@example.test");
    }

    void unwritableScriptedAnswersKeepTheServiceUp()
    {
        // The two scripted answers wait for the same route and are used up in this order, one for
        // each request. A 304 may not carry a body in HTTP, so the scripted one must not reach the
        // client.
        server_->scriptOnce("GET", "/health", {.status = 304, .body = R"({"detail":"x"})"});
        service::Fault badHeader{.status = 200};
        // The line break inside the value would end the header line early and start another. The
        // expected outcome is a closed connection, not an answer with an extra line in it.
        badHeader.headers = {{"X-Bad", "a\r\nb"}};
        server_->scriptOnce("GET", "/health", badHeader);
        RawClient first(server_->port());
        QCOMPARE(roundTrip(first, requestHead("GET", "/health")), std::make_pair(304, std::string()));
        RawClient second(server_->port());
        second.send(requestHead("GET", "/health"));
        QVERIFY(second.closesWithin(20s));
        // Both scripts are spent, so this request gets the ordinary answer and shows that the
        // service survived them.
        RawClient third(server_->port());
        QCOMPARE(roundTrip(third, requestHead("GET", "/health")).first, 200);
    }

    void largeAnswerArrivesWholeOnAKeptConnection_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("gzip");
        QTest::newRow("just past one batch") << 256 * 1024 + 1 << false;
        QTest::newRow("many batches") << 5 * 1024 * 1024 + 7 << false;
        QTest::newRow("many batches gzipped") << 5 * 1024 * 1024 + 7 << true;
    }

    // A large answer is sealed and written in batches: every byte arrives in order, and the
    // connection then carries the next request.
    void largeAnswerArrivesWholeOnAKeptConnection()
    {
        QFETCH(int, size);
        QFETCH(bool, gzip);
        // Text that shrinks only by about half keeps the gzipped row large as well: 5 MiB still
        // leaves more than 2 MiB to send.
        const std::string text = varied(static_cast<std::size_t>(size));
        // The script serves one request, so the second request below gets the normal health
        // answer.
        server_->scriptOnce("GET", "/health", {.status = 200, .body = text, .contentType = "text/plain"});
        RawClient client(server_->port());
        const auto [status, body] =
            roundTrip(client, requestHead("GET", "/health", gzip ? "Accept-Encoding: gzip\r\n" : ""));
        QCOMPARE(status, 200);
        if (gzip) {
            QVERIFY(body.size() < text.size());
            QVERIFY(gunzipped(body) == text);
        } else {
            QVERIFY(body == text);
        }
        // Surplus or missing bytes in the large answer would spoil the start of this one, and its
        // status would not read as 200.
        QCOMPARE(roundTrip(client, requestHead("GET", "/health")).first, 200);
    }

    // A client that stops taking a large answer is cut at the write deadline; others are served.
    void largeAnswerNotTakenIsCutAtTheDeadline()
    {
        // The options are filled in here because restart() would also set a read deadline of 500
        // ms; this way the write deadline is the only one shortened.
        server_.reset();
        service::ServerOptions options;
        options.dataDir = dir_->path().toStdString();
        options.certPath = AMBREL_TEST_SERVER_CERT;
        options.keyPath = AMBREL_TEST_SERVER_KEY;
        options.writeDeadline = 300ms;
        server_ = std::make_unique<service::Server>(std::move(options));
        server_->start();
        // 16 MiB is far more than the socket buffers take in, so the service is left with bytes it
        // cannot send.
        server_->scriptOnce("GET", "/health",
                            {.status = 200, .body = varied(16 * 1024 * 1024), .contentType = "text/plain"});
        RawClient stalled(server_->port(), 64 * 1024);
        QVERIFY(stalled.send(requestHead("GET", "/health")));
        // More than three times the write deadline passes with nothing read, so the service should
        // have given up on this client already.
        std::this_thread::sleep_for(1s);
        RawClient other(server_->port());
        QCOMPARE(roundTrip(other, requestHead("GET", "/health")).first, 200);
        // Well inside the default write deadline of 30 s.
        QVERIFY(stalled.closesWithin(15s));
    }

    // Stopping the service while a client holds up a large answer ends at once, without waiting
    // for the write deadline.
    void stopDuringALargeAnswerEndsAtOnce()
    {
        server_->scriptOnce("GET", "/health",
                            {.status = 200, .body = varied(16 * 1024 * 1024), .contentType = "text/plain"});
        RawClient stalled(server_->port(), 64 * 1024);
        QVERIFY(stalled.send(requestHead("GET", "/health")));
        // The first bytes show that the service is in the middle of writing. After this the client
        // reads no more, so the answer is stuck when the service is stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!stalled.readSome().empty(), 5000);
        const auto started = std::chrono::steady_clock::now();
        server_.reset();
        // init() leaves the write deadline at its default of 30 s, so the stop has to finish
        // within 7.5 s, which rules out waiting for the deadline.
        QVERIFY(std::chrono::steady_clock::now() - started < service::ServerOptions{}.writeDeadline / 4);
    }

    void tlsSuiteIsTheFastestBothTake_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("agreed");
        // The first row expects the suite the client named last, so the service's preference
        // counts, not just the client's order. In the second row ChaCha20 leads the offer and must
        // win over AES-128. The third leaves no choice.
        QTest::newRow("the client's defaults, AES-256 first")
            << "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"
            << "TLS_AES_128_GCM_SHA256";
        QTest::newRow("ChaCha20 first, a client without AES instructions")
            << "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"
            << "TLS_CHACHA20_POLY1305_SHA256";
        QTest::newRow("AES-256 only") << "TLS_AES_256_GCM_SHA384"
                                      << "TLS_AES_256_GCM_SHA384";
    }

    void tlsSuiteIsTheFastestBothTake()
    {
        QFETCH(QString, offered);
        QFETCH(QString, agreed);
        asio::io_context io;
        ssl::context tls(ssl::context::tls_client);
        // The suites are set before the stream is created, because an SSL object takes over its
        // context's settings when it is made. This is also why RawClient, which builds its own
        // context, is not used here.
        QVERIFY(SSL_CTX_set_ciphersuites(tls.native_handle(), offered.toStdString().c_str()) == 1);
        ssl::stream<asio::ip::tcp::socket> stream(io, tls);
        stream.set_verify_mode(ssl::verify_none);
        stream.lowest_layer().connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
        stream.handshake(ssl::stream_base::client);
        // Names with the TLS_ prefix belong to TLS 1.3 suites, so a match also shows which
        // protocol version was agreed.
        QCOMPARE(QString::fromLatin1(SSL_get_cipher_name(stream.native_handle())), agreed);
    }

    // Established connections past the bound: the one idle longest makes room for the newcomer.
    void connectionsPastTheBoundCloseTheLongestIdle()
    {
        // A read deadline far off, so only the newcomer can be what closes the idle connection.
        restart([](service::ServerOptions &options) {
            options.maxConnections = 4;
            options.readDeadline = 60s;
        });
        std::vector<std::unique_ptr<RawClient>> held;
        // Each connection completes a request and is then left idle. The 5 ms between them make
        // the order of idleness clear, with the front idle longest.
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawClient>(server_->port()));
            QCOMPARE(roundTrip(*held.back(), requestHead("GET", "/health")).first, 200);
            std::this_thread::sleep_for(5ms);
        }
        RawClient admitted(server_->port());
        QCOMPARE(roundTrip(admitted, requestHead("GET", "/health")).first, 200);
        // Checked after the fifth client was answered: the front is the one that had to go, while
        // the last of the four must still be served on its old connection.
        QVERIFY(held.front()->closesWithin(20s));
        QCOMPARE(roundTrip(*held.back(), requestHead("GET", "/health")).first, 200);
    }

    // Sockets that never say a word (from any local process, without TLS or an account) cannot keep
    // a signed-in client from its answers, on its kept connection or on new ones.
    void idleSocketsLockNoOneOut()
    {
        const std::string token = signedInUser("idle@example.test");
        const std::string me = requestHead("GET", "/auth/me", "Authorization: Bearer " + token + "\r\n");
        // Connected before the idle sockets arrive, so it also shows that an established
        // connection is not dropped to make room for them.
        RawClient kept(server_->port());
        QCOMPARE(roundTrip(kept, me).first, 200);
        asio::io_context io;
        std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(std::make_unique<asio::ip::tcp::socket>(io));
            idle.back()->connect(
                {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
        }
        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            if (roundTrip(kept, me).first == 200) ++answered;
            // The constructor throws if the connection or handshake is refused. That counts as an
            // unanswered request, so the total below shows how many failed instead of the test
            // ending at the first.
            try {
                RawClient fresh(server_->port());
                if (roundTrip(fresh, me).first == 200) ++answered;
            } catch (const boost::system::system_error &) {
            }
        }
        // Twenty rounds with two requests each, one on the kept connection and one on a new one.
        QCOMPARE(answered, 40);
        // 300 silent sockets were opened and at most 66 connections may remain, so the service
        // cannot have kept most of them.
        QVERIFY2(server_->openConnections() <= 64 + 2,
                 qPrintable(QString::number(server_->openConnections())));
    }

    // A socket that sends nothing, or starts a handshake and stops, is closed after a short while.
    void silentSocketIsClosedSoon_data()
    {
        QTest::addColumn<std::string>("sent");
        QTest::newRow("nothing") << std::string();
        // The explicit length is needed because the text contains a zero byte; without it the
        // string would end there after three bytes.
        QTest::newRow("half a handshake") << std::string("\x16\x03\x01\x00\x80", 5);
    }

    void silentSocketIsClosedSoon()
    {
        QFETCH(std::string, sent);
        restart([](service::ServerOptions &options) {
            // Set far beyond the 20 s checked below, so that only one of the two short deadlines
            // can explain the close.
            options.readDeadline = 60s;
            options.firstByteDeadline = 100ms;
            options.handshakeDeadline = 100ms;
        });
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
        if (!sent.empty()) asio::write(socket, asio::buffer(sent));
        const auto started = std::chrono::steady_clock::now();
        std::array<char, 64> buffer{};
        boost::system::error_code error;
        // The service has nothing to say on this socket, so the blocking read returns with an
        // error once the service has closed it.
        socket.read_some(asio::buffer(buffer), error);
        QVERIFY(error);
        // Closed by its own short deadline, long before the read deadline.
        QVERIFY(std::chrono::steady_clock::now() - started < 20s);
    }

    // The large body allowance is for the four import routes of a signed-in user: anything else is
    // refused at its header, before a byte of the body is taken.
    void importAllowanceOnlyForASignedInImport_data()
    {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("detail");
        // The first row has a session but a path that is no import, so the ordinary body limit
        // applies. The others name real import routes without a session and are stopped by the
        // missing sign-in instead.
        QTest::newRow("another path under /imports/") << std::string("/imports/nothing") << true << 413
                                                      << std::string("The request body is too large.");
        QTest::newRow("an import without a session") << std::string("/imports/tradingview/preview") << false
                                                     << 401 << std::string("Not authenticated.");
        QTest::newRow("a commit without a session") << std::string("/imports/metatrader5/commit") << false
                                                    << 401 << std::string("Not authenticated.");
    }

    void importAllowanceOnlyForASignedInImport()
    {
        QFETCH(std::string, path);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(std::string, detail);
        const std::string token = signedIn ? signedInUser("allowance@example.test") : "not-a-token";
        RawClient client(server_->port());
        // Only the head is sent, announcing 4 MiB that never follow. The answer therefore has to
        // be decided from the header.
        QVERIFY(client.send(requestHead("POST", path,
                                        "Authorization: Bearer " + token + "\r\nContent-Length: " +
                                            std::to_string(4 * 1024 * 1024) + "\r\n")));
        // The closing brace ends the small JSON error body, so reading stops there and does not
        // wait for the connection to close.
        const std::string text = client.readUntil("}");
        QVERIFY2(text.starts_with("HTTP/1.1 " + std::to_string(status)), text.c_str());
        QVERIFY2(text.find(detail) != std::string::npos, text.c_str());
    }

    void signedInImportTakesALargeBody()
    {
        const std::string token = signedInUser("large@example.test");
        // 3 MB is more than the 2 MiB that the login route refuses in oversizedBodyIsRefused.
        const std::string body = boost::json::serialize(boost::json::object{
            {"account_id", "1"}, {"source_timezone", "UTC"}, {"content", std::string(3'000'000, 'x')}});
        RawClient client(server_->port());
        const auto [status, answer] =
            roundTrip(client, withBody("POST", "/imports/tradingview/preview", token, body));
        QCOMPARE(status, 413);
        // The status is 413 either way, and the text tells the two apart: this one comes from the
        // import's own size check, so the body passed the general limit, which answers "The
        // request body is too large."
        QCOMPARE(detailOf(answer), std::string("Choose a CSV smaller than 2 MB."));
    }

    // Reports made to cost time or memory: each answered in time that grows as the report does (eight
    // times the report in under 32 times the time, where a quadratic cost takes 64) and a bounded heap.
    void hostileReportsStayLinear_data()
    {
        QTest::addColumn<std::string>("content");
        QTest::addColumn<std::string>("eighth"); // the same made an eighth as large
        // 2,000,000 and 250,000 characters are exactly eight to one, apart from the fixed tags
        // around them.
        const auto ampersands = [](std::size_t size) {
            return "<table><tr><td>" + std::string(size, '&') + "</td></tr></table>";
        };
        QTest::newRow("2M ampersands") << ampersands(2'000'000) << ampersands(250'000);
        // Each cell takes 16 bytes and claims 64 columns, so 1 MiB holds about 65,500 cells
        // claiming some 4.2 million columns. The text runs slightly past `size`, which leaves the
        // ratio of eight practically unchanged.
        const auto spans = [](std::size_t size) {
            std::string spans = "<table><tr>";
            while (spans.size() < size)
                spans += "<td colspan=64>x";
            return spans + "</tr></table>";
        };
        QTest::newRow("1 MiB of wide cells") << spans(1024 * 1024) << spans(128 * 1024);
        // Each row takes 20 bytes and claims 999 columns: about 52,400 rows in 1 MiB, or some 52
        // million cells if they were all laid out in memory.
        const auto rows = [](std::size_t size) {
            std::string rows = "<table>";
            while (rows.size() < size)
                rows += "<tr><td colspan=999>";
            return rows + "</table>";
        };
        QTest::newRow("1 MiB of wide rows") << rows(1024 * 1024) << rows(128 * 1024);
    }

    void hostileReportsStayLinear()
    {
        QFETCH(std::string, content);
        QFETCH(std::string, eighth);
        const std::string token = signedInUser("hostile@example.test");
        // The report is serialized as a JSON string inside the import's other fields; both sizes
        // go through here, so they differ in nothing but the report.
        const auto requestOf = [&](const std::string &report) {
            const std::string body =
                boost::json::serialize(boost::json::object{{"broker_server", "Broker-Demo"},
                                                           {"environment", "paper"},
                                                           {"currency", "USD"},
                                                           {"source_timezone", "UTC"},
                                                           {"content", report}});
            return withBody("POST", "/imports/metatrader5/preview", token, body);
        };
        const std::string request = requestOf(content);
        const std::string eighthRequest = requestOf(eighth);
        // The fastest of five runs of each size, taken in turns: a busy machine only ever adds time.
        std::chrono::steady_clock::duration fastest = std::chrono::hours(1);
        // Starts far above a real run, so the first measurement always replaces it.
        std::chrono::steady_clock::duration fastestEighth = std::chrono::hours(1);
        resetPeakResident();
        const std::size_t before = residentBytes();
        for (int run = 0; run < 5; ++run) {
            RawClient small(server_->port());
            // The clock starts after the client is connected, so the TLS handshake is not part of
            // either figure.
            const auto startedSmall = std::chrono::steady_clock::now();
            const auto [smallStatus, smallAnswer] = roundTrip(small, eighthRequest);
            fastestEighth = std::min(fastestEighth, std::chrono::steady_clock::now() - startedSmall);
            // These reports hold nothing to import, so 422 is the expected result: the service has
            // read them to the end and says so, instead of failing or dropping the connection.
            QCOMPARE(smallStatus, 422);
            RawClient client(server_->port());
            const auto started = std::chrono::steady_clock::now();
            const auto [status, answer] = roundTrip(client, request);
            fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
            QCOMPARE(status, 422);
            QVERIFY(!detailOf(answer).empty());
        }
        // If the eighth takes 5 ms, the full report must stay under 160 ms; linear growth would
        // take about 40 ms and quadratic growth 320 ms.
        QVERIFY2(
            fastest < 32 * fastestEighth,
            qPrintable(
                QString("%1 µs against %2 µs for an eighth").arg(fastest / 1us).arg(fastestEighth / 1us)));
        const std::size_t peak = peakResident();
        const std::size_t grown = peak > before ? peak - before : 0;
        // The peak covers all ten requests, the client's side included.
        QVERIFY2(grown < 50u * 1024 * 1024, qPrintable(QString::number(grown / (1024 * 1024)) + " MiB"));
    }

    // While the largest allowed imports run, eight at once, the health check is answered at once: in a
    // fraction of the time one such import takes alone, where a check queued behind them would wait
    // for at least one. Past the import queue an import is answered 429 with a detail.
    void healthStaysQuickDuringImports()
    {
        const std::string token = signedInUser("busy@example.test");
        // The preview is expected to succeed with 200, so it needs a real account of the matching
        // provider and not a made-up id.
        const std::int64_t account = paperTradingViewAccount("busy@example.test");
        std::string file = "Symbol,Side,Qty,Fill Price,Status,Closing Time,Order ID\n";
        // A row is about 58 bytes at most, so the last one, begun below 1,999,900, cannot carry
        // the file past 2,000,000. The check after the loop guards this if the row format changes.
        for (int row = 0; file.size() < 1'999'900; ++row)
            file += "NASDAQ:S" + std::to_string(row % 500) + ",Buy,1,100.25,Filled,2025-03-03 10:00:00," +
                    std::to_string(row) + "\n";
        QVERIFY(file.size() <= 2'000'000);
        const std::string request = withBody(
            "POST", "/imports/tradingview/preview", token,
            boost::json::serialize(boost::json::object{
                {"account_id", std::to_string(account)}, {"source_timezone", "UTC"}, {"content", file}}));
        // One import on an otherwise idle service gives the yardstick for this machine, so the
        // bound below needs no fixed number of milliseconds.
        RawClient alone(server_->port());
        const auto startedAlone = std::chrono::steady_clock::now();
        QCOMPARE(roundTrip(alone, request).first, 200);
        const auto importAlone = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - startedAlone);
        std::atomic<int> running = 0;
        std::vector<std::future<int>> imports;
        for (int i = 0; i < 8; ++i)
            imports.push_back(std::async(std::launch::async, [&] {
                RawClient client(server_->port());
                // Raised just before the request is sent and lowered after its answer, so the
                // count is the number of imports under way. Timing starts only once all eight are.
                ++running;
                const int status = roundTrip(client, request).first;
                --running;
                return status;
            }));
        QTRY_COMPARE_WITH_TIMEOUT(running.load(), 8, 20000);
        RawClient health(server_->port());
        std::vector<std::chrono::microseconds> times;
        // Measures while at least one import is still running, with a cap of 400 samples. Requests
        // after the last import would only improve the median.
        while (running > 0 && times.size() < 400) {
            const auto started = std::chrono::steady_clock::now();
            QCOMPARE(roundTrip(health, requestHead("GET", "/health")).first, 200);
            times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started));
            std::this_thread::sleep_for(10ms);
        }
        // get() waits for each import. All eight must succeed, so eight at once have to fit within
        // the default import limits.
        for (auto &import : imports)
            QCOMPARE(import.get(), 200);
        // With fewer samples the median would say little about the time under load.
        QVERIFY(times.size() >= 5);
        std::ranges::sort(times);
        const auto median = times[times.size() / 2];
        // If one import alone takes 400 ms, the median check must come in under 100 ms. The list
        // is sorted, so its last entry is the worst case named in the message.
        QVERIFY2(median < importAlone / 4,
                 qPrintable(QString("median %1 µs, worst %2 µs over %3; one import %4 µs")
                                .arg(median.count())
                                .arg(times.back().count())
                                .arg(times.size())
                                .arg(importAlone.count())));
    }

    void importsPastTheQueueAreRefused()
    {
        restart([](service::ServerOptions &options) {
            // One worker and no waiting places mean that a single running import is enough for the
            // next to be refused.
            options.importWorkers = 1;
            options.maxWaitingImports = 0;
        });
        const std::string token = signedInUser("queue@example.test");
        // The script sets only a delay, and after it the request goes on to its normal result: the
        // first client still gets 422 for its empty content.
        server_->scriptOnce("POST", "/imports/metatrader5/preview", {.delay = 3000ms});
        const std::string request =
            withBody("POST", "/imports/metatrader5/preview", token, R"({"content":""})");
        auto first = std::async(std::launch::async, [&] {
            RawClient client(server_->port());
            return roundTrip(client, request).first;
        });
        // The first holds the one import worker once it has taken its delay.
        QTRY_VERIFY_WITH_TIMEOUT(!server_->hasScript("POST", "/imports/metatrader5/preview"), 20000);
        RawClient second(server_->port());
        const auto [status, answer] = roundTrip(second, request);
        QCOMPARE(status, 429);
        QVERIFY(!detailOf(answer).empty());
        // The first import was not disturbed by the refusal. Once it is done the worker is free,
        // so the same request is taken again and gets 422, not 429.
        QCOMPARE(first.get(), 422);
        RawClient later(server_->port());
        QCOMPARE(roundTrip(later, request).first, 422);
    }

    // Password checks and the mail check have threads of their own: one waiting on them holds no
    // route worker, and past their queue one is refused at once.
    void passwordChecksPastTheQueueAreRefused_data()
    {
        // `status` is the normal answer of the route once its delay is over: 401 for wrong
        // credentials or a missing session, 422 for an empty object that lacks the required
        // fields.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("sign-in") << "/auth/login"
                                 << R"({"email":"nobody@example.test","password":"wrong"})" << 401;
        QTest::newRow("registration") << "/auth/register"
                                      << "{}" << 422;
        QTest::newRow("owner setup") << "/auth/setup"
                                     << "{}" << 422;
        QTest::newRow("password reset") << "/auth/reset-password"
                                        << "{}" << 422;
        QTest::newRow("Google sign-in's finish") << "/auth/google/finish"
                                                 << "{}" << 422;
        QTest::newRow("mail check") << "/admin/email-settings/verify"
                                    << "{}" << 401;
    }

    void passwordChecksPastTheQueueAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        restart([](service::ServerOptions &options) {
            // With a single password worker, no waiting places and a single route worker, one held
            // password check shows at once whether it blocks the wrong thread.
            options.passwordWorkers = 1;
            options.maxWaitingPasswordChecks = 0;
            options.workers = 1;
        });
        // Made directly in the store, so it does not use the password worker.
        const std::string token = signedInUser("reader@example.test");
        server_->scriptOnce("POST", path.toStdString(), {.delay = 1500ms});
        const std::string request = withBody("POST", path.toStdString(), "", body.toStdString());
        auto first = std::async(std::launch::async, [&] {
            RawClient client(server_->port());
            return roundTrip(client, request).first;
        });
        // Gives the first request time to reach its worker while leaving most of its 1500 ms delay
        // to run.
        std::this_thread::sleep_for(300ms);
        RawClient second(server_->port());
        const auto [refused, answer] = roundTrip(second, request);
        QCOMPARE(refused, 429);
        QVERIFY(!detailOf(answer).empty());
        // The only route worker is free meanwhile.
        RawClient reader(server_->port());
        QCOMPARE(roundTrip(reader, requestHead("GET", "/auth/me", "Authorization: Bearer " + token + "\r\n"))
                     .first,
                 200);
        // A wait of zero only asks. The first request must still be pending, which proves that the
        // refusal and the signed-in read were both answered while it held the password worker.
        QCOMPARE(first.wait_for(0ms), std::future_status::timeout);
        QCOMPARE(first.get(), status);
    }

    // Sixteen clients guessing passwords as fast as they are answered: a signed-in read stays about as
    // quick as on the same service at rest.
    void signInFloodLeavesSignedInReadsQuick()
    {
        restart([](service::ServerOptions &options) {
            // The guessers have to go on getting 401; a limit on failed sign-ins would refuse them
            // early and end the load that this test is about.
            options.attempts = {.failedLoginsPerAddress = 0, .failedLoginsPerAccount = 0};
        });
        const std::string token = signedInUser("reader@example.test");
        const std::string me = requestHead("GET", "/auth/me", "Authorization: Bearer " + token + "\r\n");
        RawClient reader(server_->port());
        // The median of 41 reads is the one at index 20, so a few slow outliers do not matter. A
        // read that is not answered 200 returns the largest duration, which fails the comparison
        // when it happens under load.
        const auto medianRead = [&] {
            std::vector<std::chrono::steady_clock::duration> times;
            for (int i = 0; i < 41; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (roundTrip(reader, me).first != 200) return std::chrono::steady_clock::duration::max();
                times.push_back(std::chrono::steady_clock::now() - start);
                std::this_thread::sleep_for(5ms);
            }
            std::ranges::sort(times);
            return times[times.size() / 2];
        };
        // Measured on the same service and the same connection before the flood starts, so the two
        // medians differ only by the load.
        const auto quiet = medianRead();

        std::atomic<bool> stop = false;
        std::atomic<int> refused = 0;
        std::atomic<int> running = 0;
        std::vector<std::thread> guessers;
        for (int i = 0; i < 16; ++i) {
            guessers.emplace_back([&, i] {
                const std::string guess = withBody("POST", "/auth/login", "",
                                                   R"({"email":"nobody)" + std::to_string(i) +
                                                       R"(@example.test","password":"guess"})");
                // Held by pointer so that a client whose connection was refused or closed can be
                // replaced by a new one inside the loop.
                auto client = std::make_unique<RawClient>(server_->port());
                client->send(guess);
                // Counted after the first guess is sent, so when the count reaches 16 every
                // guesser has a request on its way.
                ++running;
                while (!stop) {
                    // Reading stops at the detail text, so the last few bytes of an answer may
                    // turn up at the start of the next one. The status is therefore searched for
                    // and not expected at the beginning.
                    const std::string text = client->readUntil("Email or password is incorrect.");
                    if (text.find("HTTP/1.1 401") == std::string::npos) {
                        ++refused;
                        client = std::make_unique<RawClient>(server_->port());
                    }
                    if (!stop) client->send(guess);
                }
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(running.load(), 16, 10000);
        const auto loaded = medianRead();
        stop = true;
        for (std::thread &guesser : guessers)
            guesser.join();
        // A single answer other than 401 would mean the load was partly refusals, which cost the
        // service less than password checks.
        QCOMPARE(refused.load(), 0);
        const auto micros = [](auto duration) {
            return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
        };
        // With a quiet median of 300 µs, the loaded one must stay under 900 µs.
        QVERIFY2(loaded < 3 * quiet,
                 qPrintable(QString("quiet %1 µs, loaded %2 µs").arg(micros(quiet)).arg(micros(loaded))));
    }

    // Every stream slot taken by accounts at their own bound, more streams asked for meanwhile: the
    // health check and a signed-in read are still answered, every time, on new connections.
    void streamsLockNoOneOut()
    {
        restart([](service::ServerOptions &options) {
            options.maxConnections = 16;
            options.maxStreams = 8;
            options.maxStreamsPerUser = 2;
        });
        std::vector<std::unique_ptr<RawClient>> streams;
        std::map<int, int> statuses;
        for (int user = 0; user < 8; ++user) {
            const std::string token = signedInUser("held" + std::to_string(user) + "@example.test");
            for (int i = 0; i < 2; ++i) {
                streams.push_back(std::make_unique<RawClient>(server_->port()));
                streams.back()->send(
                    requestHead("GET", "/notifications/stream", "Authorization: Bearer " + token + "\r\n"));
                // A status seen for the first time starts at 0 in the map. A connection that ended
                // without an answer would be counted under 0 and break the comparison below.
                ++statuses[streams.back()->readStatus()];
            }
        }
        // The first four accounts fill the streams; the others, with none open, are refused.
        QCOMPARE(statuses, (std::map<int, int>{{200, 8}, {429, 8}}));
        const std::string token = signedInUser("reader@example.test");
        // Ten rounds of two requests, each on a new connection, while the eight accepted streams
        // stay open.
        QCOMPARE(shortRequestsAnswered(token, 10), 20);
        QVERIFY(server_->notifications().openStreams() <= 8);
    }

    // Bodies trickling in hold every body slot (their grace outlasts the test): the others are refused
    // with a detail, and the health check and a signed-in read are answered every time.
    void slowBodiesLockNoOneOut()
    {
        restart([](service::ServerOptions &options) {
            options.readDeadline = 60s;
            options.bodyGrace = 60s;
            options.maxConnections = 16;
            options.maxBodyReads = 4;
        });
        const std::string token = signedInUser("slowbody@example.test");
        std::vector<std::unique_ptr<RawClient>> slow;
        // Each client announces 1,000,000 bytes and sends one, so a body that is being read
        // occupies its slot until the test cuts it.
        for (int i = 0; i < 20; ++i) {
            slow.push_back(std::make_unique<RawClient>(server_->port()));
            QVERIFY(slow.back()->send(
                requestHead("POST", "/auth/login",
                            "Content-Type: application/json\r\nContent-Length: 1000000\r\n") +
                "{"));
        }
        std::vector<std::future<std::string>> answers;
        for (auto &client : slow)
            answers.push_back(std::async(std::launch::async, [&client] { return client->readUntil("}"); }));
        QCOMPARE(shortRequestsAnswered(token, 10), 20);
        // Counts the finished answers without blocking, which lets it be polled.
        const auto answeredBodies = [&answers] {
            return std::ranges::count_if(
                answers, [](const auto &answer) { return answer.wait_for(0s) == std::future_status::ready; });
        };
        // Twenty bodies for four slots leave sixteen to be refused; the other four are still
        // waiting for the rest of their body.
        QTRY_COMPARE_WITH_TIMEOUT(answeredBodies(), 16, 10000);
        int refused = 0;
        for (int i = 0; i < 20; ++i) {
            if (answers[static_cast<std::size_t>(i)].wait_for(0s) == std::future_status::ready) continue;
            // The four clients still held would otherwise keep their readers blocked, and get()
            // below would not return. They come back without a 503 and so are not counted.
            slow[static_cast<std::size_t>(i)]->cut();
        }
        for (auto &answer : answers) {
            const std::string text = answer.get();
            if (text.starts_with("HTTP/1.1 503") && text.find("\"detail\"") != std::string::npos) ++refused;
        }
        QCOMPARE(refused, 16);
    }

    // A body far below the minimum rate is cut soon after its grace; a large one at loopback speed,
    // many times the rate, is read whole and answered.
    void bodiesBelowTheRateAreClosed()
    {
        restart([](service::ServerOptions &options) {
            options.readDeadline = 60s;
            options.bodyGrace = 100ms;
            options.minBodyBytesPerSecond = 1024 * 1024;
        });
        const std::string token = signedInUser("rate@example.test");
        // At the minimum rate these 8 MB would take over seven seconds, far beyond the grace. The
        // upload has to pass because it is fast, not because it is short.
        const std::string body = boost::json::serialize(boost::json::object{
            {"account_id", "1"}, {"source_timezone", "UTC"}, {"content", std::string(8'000'000, 'x')}});
        RawClient fast(server_->port());
        const auto [status, answer] =
            roundTrip(fast, withBody("POST", "/imports/tradingview/preview", token, body));
        QCOMPARE(status, 413);
        QCOMPARE(detailOf(answer), std::string("Choose a CSV smaller than 2 MB."));

        // 100 bytes every 20 ms: a two-hundredth of the rate. Cut after the grace, well before the
        // last of 150 pieces.
        RawClient slow(server_->port());
        QVERIFY(slow.send(requestHead("POST", "/auth/login", "Content-Length: 1000000\r\n")));
        int sent = 0;
        // A send fails only after the service's close has reached this side, so a few pieces may
        // still go out after the cut. All 150 would take at least 3 s.
        while (sent < 150 && slow.send(std::string(100, 'a'))) {
            ++sent;
            std::this_thread::sleep_for(20ms);
        }
        QVERIFY2(sent < 150, qPrintable(QString::number(sent)));
    }

    // Clients that have sent their first bytes, waiting with half a request, stay while silent sockets
    // come and go past the bound of connections waiting to be heard.
    void speakersAreNotClosedForSilentSockets()
    {
        restart([](service::ServerOptions &options) {
            options.readDeadline = 60s;
            // The bound equals the number of speakers, so they fill it alone and each silent
            // socket after them pushes the service past it.
            options.maxPendingConnections = 4;
            options.maxPendingPerPeer = 4;
        });
        std::vector<std::unique_ptr<RawClient>> speakers;
        for (int i = 0; i < 4; ++i) {
            speakers.push_back(std::make_unique<RawClient>(server_->port()));
            // The request line is sent but the head is left open, so these clients have been heard
            // from and are still waiting.
            QVERIFY(speakers.back()->send("GET /health HTTP/1.1\r\n"));
        }
        asio::io_context io;
        std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
        for (int i = 0; i < 20; ++i) {
            silent.push_back(std::make_unique<asio::ip::tcp::socket>(io));
            silent.back()->connect(
                {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
        }
        // 24 connections were opened and at most 6 may remain, so the silent ones have to go. The
        // next step shows whether the speakers were spared.
        QTRY_VERIFY_WITH_TIMEOUT(server_->openConnections() <= 4 + 2, 5000);
        int answered = 0;
        for (auto &speaker : speakers) {
            // Completes the head begun above. A speaker that had been closed would read a status
            // of 0.
            speaker->send("Host: 127.0.0.1\r\n\r\n");
            if (speaker->readStatus() == 200) ++answered;
        }
        QCOMPARE(answered, 4);
    }

    // A user's streams whose clients have not read their first event hold one snapshot between them,
    // not one each: the peak stays under half of what a copy per stream takes.
    void unreadStreamsOfAUserHoldOneSnapshot()
    {
        constexpr int kStreams = 12;
        restart([](service::ServerOptions &options) { options.maxStreamsPerUser = kStreams; });
        const std::string token = signedInUser("unread@example.test");
        const std::string userId = service::userForToken(server_->store(), token)->id;
        // printf pads each key to 200 characters, so the 80,000 keys alone hold 16 million
        // characters. That makes a copy per stream easy to see in the memory figures.
        server_->store().transaction([&](service::Store::Locked &db) {
            db.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80000) "
                       "INSERT INTO notification_reads (user_id, key) SELECT ?, printf('%0200d', i) FROM n")
                .bind(1, userId)
                .run();
        });
        // Measured from the real snapshot, and used both as the amount each client reads and as
        // the unit of the memory bound.
        const std::size_t size =
            boost::json::serialize(service::notificationSnapshot(server_->store(), userId)).size();
        resetPeakResident();
        const std::size_t before = residentBytes();
        std::vector<std::unique_ptr<RawClient>> streams;
        for (int i = 0; i < kStreams; ++i) {
            // The clients do not read yet, and their small buffers leave nearly the whole event
            // waiting on the service's side, for all streams at once.
            streams.push_back(std::make_unique<RawClient>(server_->port(), 64 * 1024));
            streams.back()->send(
                requestHead("GET", "/notifications/stream", "Authorization: Bearer " + token + "\r\n"));
        }
        // Each client then takes its whole first event, read and dropped as it comes.
        for (const auto &stream : streams) {
            std::size_t read = 0;
            // Stops early if the stream ends, and the check below then fails. The text is dropped
            // with each turn, so the clients add little to the measured memory.
            while (read < size) {
                const std::string more = stream->readSome();
                if (more.empty()) break;
                read += more.size();
            }
            QVERIFY(read >= size);
        }
        const std::size_t peak = peakResident();
        const std::size_t grown = peak > before ? peak - before : 0;
        const QString figures = QString::number(grown / (1024 * 1024)) + QStringLiteral(" MiB grown for ") +
                                QString::number(kStreams) + QStringLiteral(" streams of ") +
                                QString::number(size / (1024 * 1024)) + QStringLiteral(" MiB");
        // Half of twelve copies is six: with a snapshot of 16 MB the growth must stay under about
        // 96 MB, where a copy for each stream would take about 192 MB.
        QVERIFY2(grown < kStreams * size / 2, qPrintable(figures));
        qInfo("%s", qPrintable(figures));
    }

    // All of a user's streams send one snapshot text, made once per change.
    void streamsOfAUserShareOneSnapshot()
    {
        service::NotificationHub &hub = server_->notifications();
        int made = 0;
        // Numbers its texts, so both the count and the content show how often the hub had to make
        // one.
        const auto make = [&made] { return "data: " + std::to_string(++made) + "\n\n"; };
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        // The second argument is filled in by the call with the version of the text handed out,
        // which the comparisons below rely on.
        const service::EventText a = hub.sharedEvent("u1", first, make);
        const service::EventText b = hub.sharedEvent("u1", second, make);
        QCOMPARE(made, 1);
        // The pointers are compared, not the texts: equal content in two copies would not be
        // sharing.
        QCOMPARE(a.get(), b.get());
        QCOMPARE(first, second);
        // After a change the next request must make a new text with a higher version, although the
        // old one is still held by `a` and `b`.
        hub.changed("u1");
        const service::EventText c = hub.sharedEvent("u1", second, make);
        QCOMPARE(made, 2);
        QVERIFY(second > first);
        QCOMPARE(*c, std::string("data: 2\n\n"));
        // A count of 1 means the returned pointer is the only owner, so the hub keeps no owning
        // reference to the text itself.
        QCOMPARE(hub.sharedEvent("u2", first, make).use_count(), 1L); // another user's is their own
        QCOMPARE(made, 3);
    }

private:
    // Replaces the service with one that has other limits on the same folder, so stored users and
    // sessions remain. The old one is destroyed first, since both would use the same database.
    // Port, store and hub must be fetched again afterwards, so tests call this before they take
    // them.
    void restart(const std::function<void(service::ServerOptions &)> &change)
    {
        server_.reset();
        service::ServerOptions options;
        options.dataDir = dir_->path().toStdString();
        options.certPath = AMBREL_TEST_SERVER_CERT;
        options.keyPath = AMBREL_TEST_SERVER_KEY;
        options.readDeadline = 500ms;
        options.recordRequests = false;
        // Applied after the defaults above, so a test can override any of them. The stream
        // keep-alive is not shortened here as it is in init(); a test that needs that sets it
        // itself.
        change(options);
        server_ = std::make_unique<service::Server>(std::move(options));
        server_->start();
    }

    // Expects a user with this address to exist already, as the result of the lookup is used
    // without a check.
    std::int64_t paperTradingViewAccount(const std::string &email)
    {
        const std::optional<service::User> user = service::findUser(server_->store(), email);
        // The lock is held until the function returns, so no other writer can insert between this
        // insert and the reading of its id.
        auto db = server_->store().lock();
        db.prepare(
              "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, source) "
              "VALUES (?, 'Paper', 'paper', 'tradingview', 'USD', '2026-01-01T00:00:00.000Z', 'tradingview')")
            .bind(1, user->id)
            .run();
        return db.lastInsertId();
    }

    // Of `rounds` health checks and as many signed-in reads, each on a new connection, how many
    // were answered 200.
    int shortRequestsAnswered(const std::string &token, int rounds)
    {
        // The best result is twice `rounds`: ten rounds give 20. Both clients of a round are
        // closed before the next begins, so the helper itself holds at most two connections.
        int answered = 0;
        for (int i = 0; i < rounds; ++i) {
            RawClient health(server_->port());
            if (roundTrip(health, requestHead("GET", "/health")).first == 200) ++answered;
            RawClient me(server_->port());
            if (roundTrip(me, requestHead("GET", "/auth/me", "Authorization: Bearer " + token + "\r\n"))
                    .first == 200)
                ++answered;
        }
        return answered;
    }

    // Creates the user and the session directly in the store, without a request, so it takes no
    // password worker and works under any limits a test has set. The fast hashing settings keep
    // the many users of these tests cheap to make.
    std::string signedInUser(const std::string &email)
    {
        const service::User user = service::createUser(server_->store(), email, "User", "member",
                                                       "a long enough password", kFastHashing);
        return service::openSession(server_->store(), user.id, false).token;
    }

    // Declared before the service so that it is destroyed after it, the same order that cleanup()
    // keeps.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<service::Server> server_;
};

// The tests need no window system, so the main function sets up a plain core application. The moc
// output is included below because a class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestServiceLimits)
#include "test_service_limits.moc"

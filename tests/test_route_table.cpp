// The service's route lookup: which route a method and decoded path reach, with which parameters,
// for the service's own routes; the same answers as matching each pattern as a regular expression in
// the order the routes were registered; what the server answers when no route takes a request; and
// the options each route gives the transport.
#include "common/http_message.h"
#include "http/fault.h"
#include "http/responder.h"
#include "http/route_table.h"
#include "notices/notifications.h"
#include "owner/backups.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"
#include "support/service_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace service = ambrel::service;

namespace {

// What either lookup found, reduced to plain strings so that the table's answer and the regular
// expressions' answer can be compared directly.
struct Found {
    std::string pattern; // empty for no route
    std::vector<std::string> params;
};

// Puts a result into one line, so a failed comparison shows both pattern and parameters:
// "/news/(.+) [a/b/]" for a story with slashes, "/health []" for a route without parameters.
QString describe(const Found &found)
{
    if (found.pattern.empty()) return QStringLiteral("no route");
    QStringList params;
    for (const std::string &param : found.params)
        params << QString::fromStdString(param);
    return QString::fromStdString(found.pattern) + QStringLiteral(" [") + params.join(QStringLiteral("|")) +
           QStringLiteral("]");
}

// Every group of a pattern replaced in turn by texts it takes and texts it refuses, and the whole
// path changed at its ends, so the lookup is compared on paths near every route.
std::set<std::string> probesOf(const std::string &pattern)
{
    // The keys are the exact spellings of the group forms, found by plain text search. Each list
    // mixes texts the group takes with texts it refuses. The strings with a NUL byte are given
    // their length, because a C string would end at that byte.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kSamples = {
        {"([^/]+)", {"abc", "42", "", "a b", "%2F", "image", "x\ny", "\xc3\xa9", std::string("a\0b", 3)}},
        {"([^/]*)", {"", "doc", "7"}},
        {"([0-9]+)", {"7", "0012", "", "x1", "1x", "-3"}},
        {"(.+)", {"a", "a/b", "/", "", "a\nb", "a\rb", "a//", "\xc3\xa9", std::string("a\0b", 3)}},
        {"(pause|resume|rescan|disconnect)",
         {"pause", "resume", "rescan", "disconnect", "stop", "pausee", ""}},
    };
    // Starts from the pattern itself and fills one group form per round, feeding each round's
    // paths into the next. A pattern with "([^/]+)" and "([^/]*)" grows to 9 paths and then to 9 *
    // 3 = 27.
    std::set<std::string> paths = {pattern};
    for (const auto &[group, samples] : kSamples) {
        std::set<std::string> next;
        for (const std::string &path : paths) {
            const std::size_t at = path.find(group);
            // A path without this form must be carried over unchanged, or patterns lacking one of
            // the forms would drop out of the set.
            if (at == std::string::npos) {
                next.insert(path);
                continue;
            }
            // Only the first group of a form goes through all samples; a second one gets the first
            // sample. The position snapshots pattern therefore yields paths such as
            // "/trade-snapshots/positions/42/abc".
            for (const std::string &sample : samples) {
                std::string filled = path;
                filled.replace(at, group.size(), sample);
                // A second group of the same form.
                if (const std::size_t again = filled.find(group); again != std::string::npos)
                    filled.replace(again, group.size(), samples.front());
                next.insert(filled);
            }
        }
        paths = std::move(next);
    }
    // Each filled path also gets near misses. "/health" adds "/health/", "//health", "/healthx"
    // and "/healt"; having no second slash, it has no parent path to add.
    std::set<std::string> probes;
    for (const std::string &path : paths) {
        probes.insert(path);
        probes.insert(path + "/");
        probes.insert("/" + path);
        probes.insert(path + "x");
        // The length check keeps a one-character path from being shortened to an empty one.
        if (path.size() > 1) probes.insert(path.substr(0, path.size() - 1));
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0)
            probes.insert(path.substr(0, slash));
    }
    return probes;
}

} // namespace

// Setup builds the table and the list of regular expressions from the same routes, and the tests
// on the service's routes only read them. Tests of adding order and refused patterns make small
// tables of their own, and those of the server's answers start a fixture for each row.
class TestRouteTable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void servicePaths_data();
    void servicePaths();
    void sameAsRegexScan_data();
    void sameAsRegexScan();
    void firstAddedWins_data();
    void firstAddedWins();
    void refusesOtherForms_data();
    void refusesOtherForms();
    void serverAnswersUnrouted_data();
    void serverAnswersUnrouted();
    void routeOptions_data();
    void routeOptions();

private:
    // The lookup under test. Its counterpart scan() gives the expected answer for the same
    // arguments.
    Found lookUp(const std::string &method, const std::string &path) const;
    Found scan(const std::string &method, const std::string &path) const;

    // The folder is declared first and so destroyed last, after the store that was opened in it.
    // Likewise backups_ goes before store_, which it was built with.
    QTemporaryDir dir_;
    std::unique_ptr<service::Store> store_;
    std::unique_ptr<service::NotificationHub> hub_;
    std::unique_ptr<service::Backups> backups_;
    std::vector<service::Route> routes_;
    // Runs parallel to routes_: the expression at index i belongs to the route at index i, and
    // scan() relies on that.
    std::vector<std::regex> regexes_;
    service::RouteTable table_;
};

void TestRouteTable::initTestCase()
{
    // Without a usable folder the store has nowhere to live, so the setup stops here.
    QVERIFY(dir_.isValid());
    store_ = std::make_unique<service::Store>(dir_.path().toStdString());
    hub_ = std::make_unique<service::NotificationHub>();
    backups_ = std::make_unique<service::Backups>(
        *store_, service::BackupSettings::forDataFolder(dir_.path().toStdString()));
    // The router is local to this function, so its routes are put into routes_ before it goes out
    // of scope.
    service::Router router(*store_, *hub_, *backups_);
    service::registerAllRoutes(router);
    routes_ = router.routes();
    // A loose lower bound that catches a registration yielding few or no routes. With none, the
    // comparison with the regular expressions would have no rows built from routes and would prove
    // nothing.
    QVERIFY(routes_.size() > 50);
    for (const service::Route &route : routes_) {
        regexes_.emplace_back(route.pattern);
        // add() throws for a pattern form the table does not take, so a service route written in
        // such a form already fails the setup.
        table_.add(route);
    }
    // Shows that add() kept every route, including those that share a pattern under different
    // methods.
    QCOMPARE(table_.size(), routes_.size());
}

Found TestRouteTable::lookUp(const std::string &method, const std::string &path) const
{
    const std::optional<service::RouteTable::Match> match = table_.find(method, path);
    // An empty pattern can stand for "no route" because the table refuses to add a route with an
    // empty pattern.
    if (!match) return {};
    return {match->route->pattern, match->params};
}

// The routes as they were once found: each pattern a regular expression over the whole path, the
// first registered that matches wins.
Found TestRouteTable::scan(const std::string &method, const std::string &path) const
{
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        std::smatch groups;
        // regex_match has to cover the whole path, so "/healthz" does not match "/health". The
        // method is compared first, exactly and with case.
        if (routes_[i].method != method || !std::regex_match(path, groups, regexes_[i])) continue;
        Found found{routes_[i].pattern, {}};
        // Group 0 is the whole match, so the parameters start at 1.
        for (std::size_t group = 1; group < groups.size(); ++group)
            found.params.push_back(groups[group].str());
        return found;
    }
    return {};
}

void TestRouteTable::servicePaths_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path"); // decoded, as routes see it
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QStringList>("params");

    // Rows that expect no route pass an empty pattern and leave the parameters at their empty
    // default.
    const auto row = [](const char *name, const char *method, const QByteArray &path, const char *pattern,
                        const QStringList &params = {}) {
        QTest::newRow(name) << QByteArray(method) << path << QByteArray(pattern) << params;
    };
    row("health", "GET", "/health", "/health");
    row("health, trailing slash", "GET", "/health/", "");
    row("health, doubled slash", "GET", "//health", "");
    row("health, longer word", "GET", "/healthz", "");
    row("health, other case", "GET", "/Health", "");
    row("health, other method", "DELETE", "/health", "");
    row("health, lower-case method", "get", "/health", "");
    row("root", "GET", "/", "");
    row("empty path", "GET", "", "");
    row("no leading slash", "GET", "health", "");
    row("trades", "GET", "/trades", "/trades");
    row("trades, post", "POST", "/trades", "");
    row("review of a trade", "PUT", "/trades/42/review", "/trades/([^/]+)/review", {"42"});
    // "([^/]+)" needs at least one character, so an empty id reaches no route.
    row("review, empty id", "PUT", "/trades//review", "");
    row("review, id with a decoded slash", "PUT", "/trades/a/b/review", "");
    // The table does no decoding: the three characters "%2F" are ordinary text here and stay in
    // the parameter as they are.
    row("review, id as sent encoded", "PUT", "/trades/a%2Fb/review", "/trades/([^/]+)/review", {"a%2Fb"});
    row("review, id with a space", "PUT", "/trades/a b/review", "/trades/([^/]+)/review", {"a b"});
    // "image" is also a literal segment of a longer route. With nothing after it, the path has to
    // fall back to the parameter route.
    row("snapshots of a trade named image", "GET", "/trade-snapshots/image", "/trade-snapshots/([^/]+)",
        {"image"});
    row("snapshot image", "GET", "/trade-snapshots/image/s1", "/trade-snapshots/image/([^/]+)", {"s1"});
    row("position snapshots", "GET", "/trade-snapshots/positions/p/q",
        "/trade-snapshots/positions/([^/]+)/([^/]+)", {"p", "q"});
    row("position snapshots, one part", "GET", "/trade-snapshots/positions/p", "");
    row("news", "GET", "/news", "/news");
    row("news story", "GET", "/news/s-1", "/news/(.+)", {"s-1"});
    // The rest group takes everything to the end, inner and trailing slashes included, as one
    // parameter.
    row("news story with slashes", "GET", "/news/a/b/", "/news/(.+)", {"a/b/"});
    row("news story, only a slash", "GET", "/news//", "/news/(.+)", {"/"});
    row("news, trailing slash", "GET", "/news/", "");
    // The dot of a regular expression matches neither a line feed nor a carriage return, so the
    // table's rest group must refuse both as well.
    row("news story with a line feed", "GET", "/news/a\nb", "");
    row("news story with a carriage return", "GET", "/news/a\rb", "");
    row("workspace document", "GET", "/workspace/documents/playbook", "/workspace/documents/([^/]+)",
        {"playbook"});
    // "([^/]*)" may be empty, so the trailing slash gives two parameters, the second an empty
    // string. Without that slash the path has one segment fewer and does not reach this route.
    row("workspace document, empty key", "PUT", "/workspace/documents/playbook/",
        "/workspace/documents/([^/]+)/([^/]*)", {"playbook", ""});
    row("workspace document, key", "GET", "/workspace/documents/view/main",
        "/workspace/documents/([^/]+)/([^/]*)", {"view", "main"});
    row("workspace document, put without key", "PUT", "/workspace/documents/playbook", "");
    row("connection sync", "POST", "/connections/12/sync", "/connections/([0-9]+)/sync", {"12"});
    row("connection sync, not digits", "POST", "/connections/x1/sync", "");
    row("connection sync, signed", "POST", "/connections/+1/sync", "");
    row("connection activity", "GET", "/connections/activity", "/connections/activity");
    row("bridge pause", "POST", "/mt5/bridges/b7/pause",
        "/mt5/bridges/([^/]+)/(pause|resume|rescan|disconnect)", {"b7", "pause"});
    row("mt4 bridge rescan", "POST", "/mt4/bridges/b7/rescan",
        "/mt4/bridges/([^/]+)/(pause|resume|rescan|disconnect)", {"b7", "rescan"});
    row("bridge, unknown action", "POST", "/mt5/bridges/b7/stop", "");
    row("bridges", "GET", "/mt4/bridges", "/mt4/bridges");
    row("reconciliation preview", "POST", "/reconciliations/3/preview", "/reconciliations/([0-9]+)/preview",
        {"3"});
    row("reconciliation history", "GET", "/reconciliations/history", "/reconciliations/history");
    row("admin user trades", "GET", "/admin/users/u1/trades", "/admin/users/([^/]+)/trades", {"u1"});
    // The table does not cut off a query; whoever calls it has to pass the path alone.
    row("path with a query mark", "GET", "/trades?x=1", "");
    row("unknown", "GET", "/no/such/path", "");
}

void TestRouteTable::servicePaths()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, pattern);
    QFETCH(QStringList, params);

    const Found found = lookUp(method.toStdString(), path.toStdString());
    QCOMPARE(QString::fromStdString(found.pattern), QString::fromUtf8(pattern));
    QStringList got;
    for (const std::string &param : found.params)
        got << QString::fromStdString(param);
    QCOMPARE(got, params);
    // And the same as the patterns read as regular expressions.
    QCOMPARE(describe(found), describe(scan(method.toStdString(), path.toStdString())));
}

void TestRouteTable::sameAsRegexScan_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    // The same path can come from several routes. The document pattern with a key, for one, is
    // registered for both GET and PUT, and its probes would otherwise give every row twice.
    std::set<std::pair<std::string, std::string>> seen;
    const std::vector<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    // This reads routes_, which works because Qt Test runs initTestCase() before it asks for a
    // test's data.
    for (const service::Route &route : routes_) {
        for (const std::string &path : probesOf(route.pattern)) {
            // Each path is tried with all five methods, not just its route's own, so a match under
            // the wrong method would show up too.
            for (const std::string &method : methods) {
                if (!seen.emplace(method, path).second) continue;
                // Encoding keeps the row name usable as a C string: a NUL byte becomes "%00" and
                // cannot cut the name short. Spaces and slashes are left readable.
                const QByteArray tag = QByteArray::fromStdString(method + " " + path).toPercentEncoding(" /");
                QTest::newRow(tag.constData())
                    << QByteArray::fromStdString(method) << QByteArray::fromStdString(path);
            }
        }
    }
}

void TestRouteTable::sameAsRegexScan()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    const std::string text = path.toStdString();
    QCOMPARE(describe(lookUp(method.toStdString(), text)), describe(scan(method.toStdString(), text)));
}

void TestRouteTable::firstAddedWins_data()
{
    QTest::addColumn<QStringList>("patterns"); // added in this order, all GET
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("winner"); // index into patterns, -1 for none
    QTest::addColumn<QStringList>("params");

    // Both patterns take "/a/b". The order of adding decides, not which pattern is more specific,
    // so the parameter route wins with "b".
    QTest::newRow("parameter before literal")
        << QStringList{"/a/([^/]+)", "/a/b"} << QByteArray("/a/b") << 0 << QStringList{"b"};
    QTest::newRow("literal before parameter")
        << QStringList{"/a/b", "/a/([^/]+)"} << QByteArray("/a/b") << 0 << QStringList{};
    QTest::newRow("rest before segment")
        << QStringList{"/a/(.+)", "/a/([^/]+)"} << QByteArray("/a/b") << 0 << QStringList{"b"};
    QTest::newRow("segment before rest")
        << QStringList{"/a/([^/]+)", "/a/(.+)"} << QByteArray("/a/b") << 0 << QStringList{"b"};
    // The first pattern cannot take a slash, so "b/c" goes to the second although it was added
    // later.
    QTest::newRow("rest takes more segments")
        << QStringList{"/a/([^/]+)", "/a/(.+)"} << QByteArray("/a/b/c") << 1 << QStringList{"b/c"};
    QTest::newRow("digits before words")
        << QStringList{"/a/([0-9]+)", "/a/(x|1)"} << QByteArray("/a/1") << 0 << QStringList{"1"};
    // "1" fits both the word list and the digits, so the pair of rows with swapped order shows
    // that neither form is preferred.
    QTest::newRow("words before digits")
        << QStringList{"/a/(x|1)", "/a/([0-9]+)"} << QByteArray("/a/1") << 0 << QStringList{"1"};
    // Adding a pattern a second time is accepted, not refused.
    QTest::newRow("the same pattern twice")
        << QStringList{"/a", "/a"} << QByteArray("/a") << 0 << QStringList{};
    // All three patterns match "/a/b/c". A search that stops at the literal "b" would return index
    // 1, so it has to look at the parameter branch too and keep the route added first.
    QTest::newRow("later branch, earlier route")
        << QStringList{"/a/([^/]+)/c", "/a/b/([^/]+)", "/a/([^/]+)/([^/]+)"} << QByteArray("/a/b/c") << 0
        << QStringList{"b"};
    // The literal "b" leads only to "c", so for "/a/b/d" the search must back up and try the
    // parameter for the same segment.
    QTest::newRow("deeper literal after a dead end")
        << QStringList{"/a/b/c", "/a/([^/]+)/d"} << QByteArray("/a/b/d") << 1 << QStringList{"b"};
    QTest::newRow("none") << QStringList{"/a/([0-9]+)"} << QByteArray("/a/b") << -1 << QStringList{};
}

void TestRouteTable::firstAddedWins()
{
    QFETCH(QStringList, patterns);
    QFETCH(QByteArray, path);
    QFETCH(int, winner);
    QFETCH(QStringList, params);

    service::RouteTable table;
    // The handler and options stay empty because the test only finds routes and runs none.
    for (const QString &pattern : patterns)
        table.add({"GET", pattern.toStdString(), {}, {}});
    const std::optional<service::RouteTable::Match> match = table.find("GET", path.toStdString());
    QCOMPARE(match.has_value(), winner >= 0);
    // A row with winner -1 ends here, before the index could be used in patterns.at().
    if (!match) return;
    QCOMPARE(QString::fromStdString(match->route->pattern), patterns.at(winner));
    QStringList got;
    for (const std::string &param : match->params)
        got << QString::fromStdString(param);
    QCOMPARE(got, params);
}

void TestRouteTable::refusesOtherForms_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("no leading slash") << QByteArray("health");
    QTest::newRow("empty") << QByteArray("");
    // Digits are taken only in the spelling "([0-9]+)", even though "\\d+" would match them too.
    QTest::newRow("digit class") << QByteArray("/a/(\\d+)");
    QTest::newRow("group inside a segment") << QByteArray("/a/x-([^/]+)");
    QTest::newRow("optional segment") << QByteArray("/a/?");
    // A rest group can take slashes, so it is allowed only as the last segment.
    QTest::newRow("rest before the end") << QByteArray("/a/(.+)/b");
    // As a regular expression this would also match "/axjson", while a literal segment matches
    // only itself. Refusing it keeps the two readings from differing.
    QTest::newRow("dot in a literal") << QByteArray("/a.json");
    QTest::newRow("empty alternative") << QByteArray("/a/(x|)");
    QTest::newRow("alternative with a class") << QByteArray("/a/(x|[0-9])");
}

void TestRouteTable::refusesOtherForms()
{
    QFETCH(QByteArray, pattern);
    service::RouteTable table;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, table.add({"GET", pattern.toStdString(), {}, {}}));
    // A refused pattern must leave nothing behind in the table.
    QCOMPARE(table.size(), std::size_t(0));
}

// Through the server's own answer: a path no route takes and a route's path under another method are
// both not found, before any route runs; a request that reaches a route is answered by it.
void TestRouteTable::serverAnswersUnrouted_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");

    QTest::newRow("health") << QByteArray("GET") << QByteArray("/health") << 200;
    QTest::newRow("health, other method") << QByteArray("PATCH") << QByteArray("/health") << 404;
    QTest::newRow("health, trailing slash") << QByteArray("GET") << QByteArray("/health/") << 404;
    // "%74" is the letter t, so the decoded path is "/health" and the route is reached.
    QTest::newRow("health, encoded letter") << QByteArray("GET") << QByteArray("/heal%74h") << 200;
    QTest::newRow("health with a query") << QByteArray("GET") << QByteArray("/health?x=%2F") << 200;
    QTest::newRow("trades, signed out") << QByteArray("GET") << QByteArray("/trades") << 401;
    // Here the path is decoded before the lookup, so the id becomes "a/b", adds a segment and fits
    // no route. The table alone, given the encoded text, does match.
    QTest::newRow("review, encoded slash in the id")
        << QByteArray("PUT") << QByteArray("/trades/a%2Fb/review") << 404;
    QTest::newRow("review, encoded slash ending the id")
        << QByteArray("PUT") << QByteArray("/trades/a%2F/review") << 404;
    // The 401 shows that the request did reach the route: the incomplete escape did not split the
    // id, and the request was then turned away for lacking a sign-in.
    QTest::newRow("review, broken escape in the id")
        << QByteArray("PUT") << QByteArray("/trades/a%2/review") << 401;
    // An unknown method is answered as a bad request even on an existing path, unlike PATCH above,
    // which gets 404.
    QTest::newRow("unknown method") << QByteArray("BREW") << QByteArray("/health") << 400;
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/no/such/path") << 404;
}

void TestRouteTable::serverAnswersUnrouted()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);

    ambrel::test::ServiceFixture fixture;
    // The request is filled in by hand and passed straight to respond(), with no session in it,
    // which is why routes that need a sign-in answer 401.
    service::Request request;
    request.method = method.toStdString();
    request.target = target.toStdString();
    // As the connection fills it in.
    request.path = service::percentDecoded(request.pathAsSent(), false);
    // The query keeps its encoding: "/health?x=%2F" gives "x=%2F". Without a question mark it
    // stays empty.
    if (const std::size_t mark = request.target.find('?'); mark != std::string::npos)
        request.query = request.target.substr(mark + 1);
    const service::Response response = fixture.server().respond(request);
    QCOMPARE(response.status, status);
    // Both kinds of miss, unknown path and wrong method, must carry the same body, so a caller
    // cannot tell them apart.
    if (status == 404)
        QCOMPARE(QByteArray::fromStdString(response.body), QByteArray(R"({"detail":"Not found."})"));
}

// What the transport is told of a route once a head is in: the import routes take large bodies, from
// a signed-in user only, on threads of their own; the password and mail checks run apart; the health
// check is answered at once unless a fault is scripted for it; every other route has the defaults.
void TestRouteTable::routeOptions_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<int>("lane");
    QTest::addColumn<qulonglong>("bodyLimit");
    QTest::addColumn<bool>("signedInFirst");

    // Lanes are stored as int so that they can be used as a test data column without registering
    // the enum.
    const auto workers = static_cast<int>(service::RouteLane::Workers);
    const auto imports = static_cast<int>(service::RouteLane::Imports);
    const auto slow = static_cast<int>(service::RouteLane::Slow);
    const qulonglong standard = service::kDefaultBodyLimit;
    // 8 MiB, which is 8,388,608 bytes.
    const qulonglong large = 8 * 1024 * 1024;
    QTest::newRow("health") << QByteArray("GET") << QByteArray("/health") << false
                            << static_cast<int>(service::RouteLane::Inline) << standard << false;
    // With a fault scripted, the health check must leave the inline lane and go to the workers.
    QTest::newRow("health, scripted")
        << QByteArray("GET") << QByteArray("/health") << true << workers << standard << false;
    for (const char *path : {"/imports/tradingview/preview", "/imports/tradingview/commit",
                             "/imports/metatrader5/preview", "/imports/metatrader5/commit"})
        QTest::newRow(path) << QByteArray("POST") << QByteArray(path) << false << imports << large << true;
    // "%70" is the letter p. routeOptions() is given the path as sent, so it has to decode it to
    // find the import route.
    QTest::newRow("import, encoded as sent")
        << QByteArray("POST") << QByteArray("/imports/tradingview/%70review") << false << imports << large
        << true;
    // The options belong to method and path together, so a GET on an import path gets the default
    // body limit and lane.
    QTest::newRow("import path, other method")
        << QByteArray("GET") << QByteArray("/imports/tradingview/preview") << false << workers << standard
        << false;
    for (const char *path : {"/auth/login", "/auth/register", "/auth/setup", "/auth/reset-password",
                             "/auth/google/finish", "/admin/email-settings/verify"})
        QTest::newRow(path) << QByteArray("POST") << QByteArray(path) << false << slow << standard << false;
    QTest::newRow("journal") << QByteArray("GET") << QByteArray("/trades") << false << workers << standard
                             << false;
    QTest::newRow("sign-out") << QByteArray("POST") << QByteArray("/auth/logout") << false << workers
                              << standard << false;
    // A request no route takes still gets usable options, the defaults, and not an error.
    QTest::newRow("unrouted") << QByteArray("POST") << QByteArray("/nowhere") << false << workers << standard
                              << false;
}

void TestRouteTable::routeOptions()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, scripted);
    QFETCH(int, lane);
    QFETCH(qulonglong, bodyLimit);
    QFETCH(bool, signedInFirst);

    ambrel::test::ServiceFixture fixture;
    // The fault has to be in place before the options are asked for, since they depend on whether
    // one is waiting for this method and path.
    if (scripted) {
        service::Fault fault;
        fault.status = 503;
        fixture.server().scriptOnce(method.toStdString(), path.toStdString(), fault);
    }
    const service::RouteOptions options =
        fixture.server().routeOptions(method.toStdString(), path.toStdString());
    QCOMPARE(static_cast<int>(options.lane), lane);
    QCOMPARE(static_cast<qulonglong>(options.bodyLimit), bodyLimit);
    QCOMPARE(options.signedInBeforeBody, signedInFirst);
}

QTEST_GUILESS_MAIN(TestRouteTable)
#include "test_route_table.moc"

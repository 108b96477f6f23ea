/*
 * Runs a JournalController against an in-process service and fake platform plugins, so tests can
 * sign in, refresh and inspect the requests sent. Answers are queued on the service before the
 * controller asks for them. The scriptRefreshOn overloads turn shorter arguments into
 * service::Fault values and pass them on, ending in the one that takes RefreshAnswers and does the
 * queuing. The free functions after the class's methods write saved terminal profiles straight
 * into the fake storage and read the service's request log.
 */
#include "support/controller_fixture.h"

#include "core/iso_time.h"
#include "core/mt5_runner.h"
#include "core/service_config.h"
#include "support/task_helpers.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace ambrel::test {

using namespace std::chrono_literals;

QByteArray sessionAnswer(const QString &token, const QString &userId, std::chrono::seconds lifetime)
{
    const QString expires = isoUtcText(currentUtcTime() + lifetime);
    return QStringLiteral("{\"session_token\":\"%1\",\"expires_at\":\"%2\",\"remembered\":true,"
                          "\"user\":{\"id\":\"%3\",\"email\":\"%3@example.com\",\"display_name\":\"Ada\"}}")
        .arg(token, expires, userId)
        .toUtf8();
}

std::unique_ptr<JournalController> makeTestController(ServiceFixture &service, SecureStorage &storage,
                                                      std::chrono::milliseconds reconnectDelay,
                                                      std::chrono::milliseconds deadline)
{
    auto api = std::make_unique<JournalApi>(service.baseUrl(), deadline, builtInTrustAnchors());
    // Read before api is moved into the controller, which leaves this pointer null. The session
    // store and both terminal runners get the same text.
    const QString base = api->baseText();
    auto sessions = std::make_unique<SecureSessionStore>(storage, base);
    ControllerTiming timing;
    timing.reconnectDelay = reconnectDelay;
    return std::make_unique<JournalController>(std::move(api), std::move(sessions),
                                               terminalRunner(storage, base, TerminalFamily::Mt5),
                                               terminalRunner(storage, base, TerminalFamily::Mt4), timing);
}

// Members are built in the order the class declares them, so the service and the fakes exist
// before the controller that uses them and are destroyed after it.
ControllerFixture::ControllerFixture(std::chrono::milliseconds reconnectDelay,
                                     std::chrono::milliseconds deadline)
    : platform_(installFakePlatform()),
      controller_(makeTestController(service_, *platform_.storage, reconnectDelay, deadline))
{
}

ControllerFixture::~ControllerFixture()
{
    // Disposing and draining happen in the destructor's body, while the service and the fake
    // storage still exist for tasks that are finishing.
    controller_->dispose();
    if (const int left = drainDetachedTasks(); left > 0)
        qWarning("%d detached tasks still running after the test", left);
}

QString ControllerFixture::sessionKey() const
{
    return QStringLiteral("journal.session.v1.") + controller_->api().baseText();
}

void ControllerFixture::scriptRefresh(const QByteArray &trades, bool live, std::chrono::milliseconds delay)
{
    scriptRefreshOn(service_, trades, live, delay);
}

void ControllerFixture::scriptRefreshOn(ServiceFixture &service, const QByteArray &trades, bool live,
                                        std::chrono::milliseconds delay)
{
    service::Fault answer;
    answer.status = 200;
    answer.body = trades.toStdString();
    // The delay is set on the /trades answer only.
    answer.delay = delay;
    scriptRefreshOn(service, std::move(answer), live);
}

void ControllerFixture::scriptRefreshOn(ServiceFixture &service, const QByteArray &trades,
                                        const QByteArray &performance)
{
    service::Fault answer;
    answer.status = 200;
    answer.body = trades.toStdString();
    scriptRefreshOn(service, std::move(answer), false, performance);
}

void ControllerFixture::scriptRefreshOn(ServiceFixture &service, service::Fault trades, bool live,
                                        const QByteArray &performance, const QByteArray &accounts)
{
    service::Fault answer;
    answer.status = 200;
    answer.body = performance.toStdString();
    scriptRefreshOn(service, std::move(trades), std::move(answer), live, accounts);
}

namespace {

service::Fault okAnswer(const QByteArray &body)
{
    service::Fault fault;
    fault.status = 200;
    fault.body = body.toStdString();
    return fault;
}

} // namespace

void ControllerFixture::scriptRefreshOn(ServiceFixture &service, service::Fault trades,
                                        service::Fault performance, bool live, const QByteArray &accounts)
{
    scriptRefreshOn(
        service,
        RefreshAnswers{std::move(trades), std::move(performance), okAnswer(accounts), okAnswer("[]")}, live);
}

// Without live this queues ten answers: the four in `answers` and six fixed ones. With live,
// /connections/portfolio makes eleven.
void ControllerFixture::scriptRefreshOn(ServiceFixture &service, RefreshAnswers answers, bool live)
{
    const auto script = [&service](const char *path, const QByteArray &body) {
        service.server().scriptOnce("GET", path, okAnswer(body));
    };
    service.server().scriptOnce("GET", "/performance", std::move(answers.performance));
    service.server().scriptOnce("GET", "/trades", std::move(answers.trades));
    service.server().scriptOnce("GET", "/accounts", std::move(answers.accounts));
    service.server().scriptOnce("GET", "/connections", std::move(answers.connections));
    if (live) script("/connections/portfolio", "{}");
    script("/workspace/documents/playbook", "[]");
    script("/workspace/documents/view", "[]");
    script("/workspace/documents/preferences", "[]");
    script("/notifications", R"({"items":[],"read_keys":[]})");
    script("/mt5/bridges", "[]");
    script("/mt4/bridges", "[]");
}

bool ControllerFixture::signIn(const QString &token, const QString &userId)
{
    service_.scriptOnce("POST", "/auth/login", 200, sessionAnswer(token, userId));
    scriptRefresh();
    return test::waitFor(
        controller_->login(QStringLiteral("ada@example.com"), QStringLiteral("a long password!"), true));
}

int ControllerFixture::requestsTo(const char *method, const char *path)
{
    return static_cast<int>(service_.server().requestsTo(method, path).size());
}

QString terminalProfileKey(ControllerFixture &f, const char *family, const QString &userId)
{
    return QStringLiteral("ambrel.") + family + QStringLiteral(".v1.") + f.controller().api().baseText() +
           u'.' + userId;
}

void saveTerminalProfiles(ControllerFixture &f, const char *family, const QString &userId,
                          const QStringList &ids)
{
    boost::json::array list;
    for (const QString &id : ids)
        list.push_back(boost::json::object{{"id", id.toStdString()},
                                           {"bridge_token", "t"},
                                           {"account", boost::json::object()},
                                           {"terminal_path", "C:/terminal.exe"},
                                           {"api_origin", f.controller().api().baseText().toStdString()}});
    // Inserted straight into the map, not through write(), so the key does not appear in `writes`
    // and neither the write gate nor refuseWrites applies. A second call for the same key replaces
    // the list; no ids store an empty array.
    f.storage().items.insert(terminalProfileKey(f, family, userId),
                             QString::fromStdString(boost::json::serialize(list)));
}

// `from` indexes the whole log, the bell's polls included, so take the log's size before the
// action under test. With five requests logged and from 3, entries 3 and 4 are looked at; from 5
// gives an empty list.
QStringList requestsSince(ControllerFixture &f, std::size_t from)
{
    QStringList sent;
    const std::vector<service::RecordedRequest> all = f.service().server().requests();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].method == "GET" && all[i].path == "/notifications") continue;
        sent.append(QString::fromStdString(all[i].method + " " + all[i].path));
    }
    return sent;
}

} // namespace ambrel::test

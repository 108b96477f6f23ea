#pragma once

#include "core/controller.h"
#include "support/fake_plugins.h"
#include "support/service_fixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace ambrel::test {

// A session answer as the service gives it, for a user and token of the test's choosing.
QByteArray sessionAnswer(const QString &token, const QString &userId,
                         std::chrono::seconds lifetime = std::chrono::hours(12));

// A controller talking to `service`, keeping its sign-in in `storage`; no
// notification reconnects inside a test unless it asks for them.
std::unique_ptr<JournalController>
makeTestController(ServiceFixture &service, SecureStorage &storage,
                   std::chrono::milliseconds reconnectDelay = std::chrono::seconds(60),
                   std::chrono::milliseconds deadline = std::chrono::seconds(2));

// A controller on fake platform plugins, talking to an in-process service.
class ControllerFixture {
public:
    // A short request deadline keeps the tests of a silent service quick; a test that sends a
    // request the service takes long over (megabytes, under a sanitizer) asks for a longer one.
    explicit ControllerFixture(std::chrono::milliseconds reconnectDelay = std::chrono::seconds(60),
                               std::chrono::milliseconds deadline = std::chrono::seconds(2));
    ~ControllerFixture();

    JournalController &controller() { return *controller_; }
    ServiceFixture &service() { return service_; }
    FakeSecureStorage &storage() { return *platform_.storage; }
    FakeUrlLauncher &launcher() { return *platform_.launcher; }
    QString baseUrl() const { return service_.baseUrl(); }
    QString sessionKey() const;

    // Scripts one answer for each request a refresh sends (and the runner restore's).
    static void scriptRefreshOn(ServiceFixture &service,
                                const QByteArray &trades = R"({"trades":[],"open_positions":[]})",
                                bool live = false,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The same with the body of GET /performance given.
    static void scriptRefreshOn(ServiceFixture &service, const QByteArray &trades,
                                const QByteArray &performance);
    // The same with the whole answer of GET /trades given (status, body, headers, delay), and
    // the bodies of GET /performance and GET /accounts.
    static void scriptRefreshOn(ServiceFixture &service, service::Fault trades, bool live = false,
                                const QByteArray &performance = R"({"filters":{},"metrics":{}})",
                                const QByteArray &accounts = "[]");
    // The same with the whole answers of GET /trades and GET /performance given.
    static void scriptRefreshOn(ServiceFixture &service, service::Fault trades, service::Fault performance,
                                bool live = false, const QByteArray &accounts = "[]");
    // The whole answers of the journal's four requests; the rest as above.
    struct RefreshAnswers {
        service::Fault trades;
        service::Fault performance;
        service::Fault accounts;
        service::Fault connections;
    };
    static void scriptRefreshOn(ServiceFixture &service, RefreshAnswers answers, bool live = false);
    void scriptRefresh(const QByteArray &trades = R"({"trades":[],"open_positions":[]})", bool live = false,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Scripts a sign-in answer and a refresh, then signs in.
    bool signIn(const QString &token = QStringLiteral("token-1"),
                const QString &userId = QStringLiteral("usr_1"));

    int requestsTo(const char *method, const char *path);

private:
    ServiceFixture service_;
    FakePlatform platform_;
    std::unique_ptr<JournalController> controller_;
};

// The secure-storage key under which the app keeps a user's saved terminal profiles of `family`
// ("mt5" or "mt4") for the fixture's service.
QString terminalProfileKey(ControllerFixture &f, const char *family, const QString &userId);
// Saved terminal profiles on this computer for the given connection ids, read at the next sign-in.
void saveTerminalProfiles(ControllerFixture &f, const char *family, const QString &userId,
                          const QStringList &ids);
// The requests the service got from `from` on, as "METHOD /path". The notification bell's own
// GET /notifications is left out: it polls on a timer of its own, and may come between any two.
QStringList requestsSince(ControllerFixture &f, std::size_t from);

} // namespace ambrel::test

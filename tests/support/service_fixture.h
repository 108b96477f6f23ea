#pragma once

#include "server/server.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace ambrel::test {

// The local journal service, started in-process on a free port with a fresh data folder and the
// test certificate; stopped when the fixture goes away.
class ServiceFixture {
public:
    // Tests sign in again and again from one address, so the bounds on attempts are off unless the
    // test's own change sets them.
    explicit ServiceFixture(const std::function<void(service::ServerOptions &)> &change = {});
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture &) = delete;
    ServiceFixture &operator=(const ServiceFixture &) = delete;

    service::Server &server() { return *server_; }
    service::Store &store() { return server_->store(); }
    QString baseUrl() const;
    QString dataDir() const { return dir_.path(); }
    // Every byte the store has on disk: the database and its write-ahead log.
    QByteArray storeBytes() const;

    // The next matching request gets this status and body instead of the real answer.
    void scriptOnce(const QString &method, const QString &path, int status, const QByteArray &body = {});

private:
    QTemporaryDir dir_;
    std::unique_ptr<service::Server> server_;
};

} // namespace ambrel::test

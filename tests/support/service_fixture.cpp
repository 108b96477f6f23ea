/*
 * Runs the service inside the test process: the constructor fills the options, lets the caller
 * change them and starts the server, and the destructor stops it.
 */
#include "support/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ambrel::test {

ServiceFixture::ServiceFixture(const std::function<void(service::ServerOptions &)> &change)
{
    if (!dir_.isValid()) qFatal("cannot create a temporary data folder for the service");
    service::ServerOptions options;
    options.dataDir = dir_.path().toStdString();
    options.certPath = AMBREL_TEST_SERVER_CERT;
    options.keyPath = AMBREL_TEST_SERVER_KEY;
    options.attempts = {
        .failedLoginsPerAddress = 0, .failedLoginsPerAccount = 0, .registrationsPerAddress = 0};
    // Runs after the defaults are set, so a test can override any of them, the attempt bounds
    // included.
    if (change) change(options);
    server_ = std::make_unique<service::Server>(std::move(options));
    server_->start();
}

ServiceFixture::~ServiceFixture()
{
    // Stopped before the members go: server_ is destroyed first, then the folder it used.
    server_->stop();
}

QString ServiceFixture::baseUrl() const
{
    return QString::fromStdString(server_->baseUrl());
}

void ServiceFixture::scriptOnce(const QString &method, const QString &path, int status,
                                const QByteArray &body)
{
    service::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    server_->scriptOnce(method.toStdString(), path.toStdString(), std::move(fault));
}

QByteArray ServiceFixture::storeBytes() const
{
    QByteArray bytes;
    for (const QFileInfo &file : QDir(dataDir()).entryInfoList(QDir::Files)) {
        // The prefix also takes in journal.sqlite3-wal, where SQLite can hold writes not yet in
        // the main file.
        if (!file.fileName().startsWith(QStringLiteral("journal.sqlite3"))) continue;
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly)) bytes += f.readAll();
    }
    return bytes;
}

} // namespace ambrel::test

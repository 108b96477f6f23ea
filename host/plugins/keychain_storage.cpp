/*
 * Keeps texts in the system keychain, with a fresh QtKeychain job for each call. A method builds
 * its job with makeJob, suspends in finish until the job reports back, then turns the job's error
 * into a result or a thrown PlatformError.
 */
#include "keychain_storage.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

template <typename JobType> std::unique_ptr<JobType> makeJob(const QString &service, const QString &key)
{
    auto job = std::make_unique<JobType>(service);
    // The unique_ptr owns the job. With auto-delete on, the job would also delete itself once
    // finished, while its error and text are still to be read.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<> finish(QKeychain::Job &job)
{
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

ambrel::PlatformError failure(const QKeychain::Job &job)
{
    return ambrel::PlatformError(
        QStringLiteral("The keychain refused the request: %1").arg(job.errorString()));
}

} // namespace

KeychainStorage::KeychainStorage(QString service) : service_(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainStorage::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    co_await finish(*job);
    // A missing entry is an empty result, not a failure; other errors throw, so a refusal is not
    // taken for an absent value.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw failure(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainStorage::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    co_await finish(*job);
    if (job->error() != QKeychain::NoError) throw failure(*job);
}

QCoro::Task<> KeychainStorage::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    co_await finish(*job);
    // Removing a key without an entry succeeds, so a removal can be repeated.
    if (job->error() == QKeychain::EntryNotFound) co_return;
    if (job->error() != QKeychain::NoError) throw failure(*job);
}

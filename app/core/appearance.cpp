#include "core/appearance.h"

#include "core/logging.h"

#include "platform/secure_storage.h"

#include <QCoroSignal>
#include <QPointer>

namespace ambrel {

// One keychain write of the appearance chain; the write after it waits for finished().
class AppearanceWrite : public QObject {
    Q_OBJECT
public:
    bool ended = false;

    void end()
    {
        ended = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

namespace {

QCoro::Task<> endOf(std::shared_ptr<AppearanceWrite> write)
{
    if (!write->ended) co_await qCoro(write.get(), &AppearanceWrite::finished);
}

// Runs after `previous` has ended, whatever its outcome, and ends `own` whatever its
// own outcome, so one failed write never blocks the next. True when stored.
QCoro::Task<bool> writeAfter(std::shared_ptr<AppearanceWrite> previous, std::shared_ptr<AppearanceWrite> own,
                             DeviceAppearanceStore store, ThemeMode mode)
{
    co_await endOf(previous);
    bool stored = true;
    try {
        co_await store.write(mode);
    } catch (...) {
        qCDebug(logStores) << "writing the appearance failed:" << failureSummary(std::current_exception());
        stored = false;
    }
    own->end();
    co_return stored;
}

std::shared_ptr<AppearanceWrite> endedWrite()
{
    auto write = std::make_shared<AppearanceWrite>();
    write->ended = true;
    return write;
}

} // namespace

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::System:
        return QStringLiteral("system");
    case ThemeMode::Dark:
        return QStringLiteral("dark");
    case ThemeMode::Light:
        break;
    }
    return QStringLiteral("light");
}

ThemeMode themeModeFromName(const std::optional<QString> &name)
{
    if (name == QStringLiteral("system")) return ThemeMode::System;
    if (name == QStringLiteral("dark")) return ThemeMode::Dark;
    return ThemeMode::Light;
}

QCoro::Task<ThemeMode> DeviceAppearanceStore::read() const
{
    co_return themeModeFromName(co_await storage_->read(kKey));
}

QCoro::Task<> DeviceAppearanceStore::write(ThemeMode mode) const
{
    co_await storage_->write(kKey, themeModeName(mode));
}

AppearanceController::AppearanceController(SecureStorage &storage, QObject *parent)
    : QObject(parent), store_(storage), writes_(endedWrite())
{
}

AppearanceController::~AppearanceController() = default;

QCoro::Task<> AppearanceController::initialize()
{
    const int noted = selection_;
    QPointer<AppearanceController> self(this);
    const DeviceAppearanceStore store = store_;
    ThemeMode stored = ThemeMode::Light;
    try {
        stored = co_await store.read();
    } catch (...) {
        // An unreadable item leaves the default look.
        qCDebug(logStores) << "reading the appearance failed:" << failureSummary(std::current_exception());
        co_return;
    }
    // A choice the user made while the read was pending wins over the stored one.
    if (!self || disposed_ || selection_ != noted) co_return;
    mode_ = stored;
    notify();
}

QCoro::Task<> AppearanceController::select(ThemeMode mode)
{
    if (disposed_) co_return;
    const int noted = ++selection_;
    mode_ = mode;
    notify();

    QPointer<AppearanceController> self(this);
    auto own = std::make_shared<AppearanceWrite>();
    auto previous = std::exchange(writes_, own);
    const bool stored = co_await writeAfter(std::move(previous), std::move(own), store_, mode);
    // The look is not reverted; listeners hear once more so they can re-read it.
    // An older selection's failure must not disturb a newer choice.
    if (!stored && self && !disposed_ && selection_ == noted) notify();
}

void AppearanceController::dispose()
{
    disposed_ = true;
    disconnect(this, &AppearanceController::changed, nullptr, nullptr);
}

void AppearanceController::notify()
{
    if (!disposed_) Q_EMIT changed();
}

} // namespace ambrel

#include "appearance.moc"

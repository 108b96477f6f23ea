#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ambrel {

class SecureStorage;
class AppearanceWrite;

enum class ThemeMode { System, Dark, Light };

// "system", "dark" or "light".
QString themeModeName(ThemeMode mode);
// The stored text as a mode: only the exact names "system" and "dark" count; anything else is light.
ThemeMode themeModeFromName(const std::optional<QString> &name);

// The appearance item in secure storage: the mode's name as plain text.
class DeviceAppearanceStore {
public:
    static inline const QString kKey = QStringLiteral("ambrel.appearance.v1");

    explicit DeviceAppearanceStore(SecureStorage &storage) : storage_(&storage) {}

    // Light when there is no item; throws PlatformError when the keychain refuses.
    QCoro::Task<ThemeMode> read() const;
    QCoro::Task<> write(ThemeMode mode) const;

private:
    SecureStorage *storage_;
};

// The theme mode chosen on this computer. Emits changed() on every change.
class AppearanceController : public QObject {
    Q_OBJECT
public:
    explicit AppearanceController(SecureStorage &storage, QObject *parent = nullptr);
    ~AppearanceController() override;

    ThemeMode mode() const { return mode_; }
    // How many selections the user has made.
    int selection() const { return selection_; }
    bool disposed() const { return disposed_; }

    // Applies the stored mode unless the user chose one meanwhile. Never fails.
    QCoro::Task<> initialize();
    // Shows the mode at once, then stores it after every earlier selection's write.
    // Completes when this write has ended. Never fails.
    QCoro::Task<> select(ThemeMode mode);
    // Stops all further changes and notifications.
    virtual void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();

    DeviceAppearanceStore store_;
    ThemeMode mode_ = ThemeMode::Light;
    int selection_ = 0;
    bool disposed_ = false;
    // The last write of the chain; the next one starts when it has ended.
    std::shared_ptr<AppearanceWrite> writes_;
};

} // namespace ambrel

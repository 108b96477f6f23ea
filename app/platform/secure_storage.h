#pragma once

#include "platform/plugin.h"

#include <QCoroTask>

#include <optional>

namespace ambrel {

// Private key-value items for this user on this computer, never synchronised
// elsewhere. Every operation throws PlatformError when the store refuses.
class SecureStorage : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/secure_storage";
    QString channel() const override { return kChannel; }

    // The item's value, or none when there is no such item.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Writes the item, replacing any earlier value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deletes the item; a missing item is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace ambrel

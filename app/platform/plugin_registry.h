#pragma once

#include "platform/plugin.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <stdexcept>

namespace ambrel {

// Thrown when the App asks for a channel that nobody registered.
class MissingPlugin : public std::logic_error {
public:
    explicit MissingPlugin(const QString &channel);
};

// Holds the platform plugins by channel name. The host fills the shared
// registry before the App starts; tests fill it with fakes.
class PluginRegistry {
public:
    static PluginRegistry &shared();

    // Registers a plugin under its channel, replacing one already there.
    void add(std::unique_ptr<PlatformPlugin> plugin);
    void clear();

    bool has(const QString &channel) const;
    // Channels in the order they were first registered.
    QStringList channels() const { return order_; }

    PlatformPlugin &plugin(const QString &channel) const;

    template <typename T> T &get() const
    {
        auto *typed = dynamic_cast<T *>(&plugin(T::kChannel));
        if (!typed) throw MissingPlugin(T::kChannel);
        return *typed;
    }

private:
    std::map<QString, std::unique_ptr<PlatformPlugin>> plugins_;
    QStringList order_;
};

} // namespace ambrel

/*
 * Owns the platform plugins and finds them by channel name. Lookups return references into the
 * registry's own map, so one obtained earlier dangles once add() replaces that plugin or clear()
 * runs.
 */
#include "platform/plugin_registry.h"

namespace ambrel {

MissingPlugin::MissingPlugin(const QString &channel)
    : std::logic_error(QStringLiteral("No platform plugin is registered for the channel \"%1\".")
                           .arg(channel)
                           .toStdString())
{
}

PluginRegistry &PluginRegistry::shared()
{
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::add(std::unique_ptr<PlatformPlugin> plugin)
{
    // Read before the move below empties `plugin`, which must not be null.
    const QString channel = plugin->channel();
    // A replacement keeps its place: adding A, B, then A again leaves the order A, B.
    if (!plugins_.count(channel)) order_.append(channel);
    plugins_[channel] = std::move(plugin);
}

void PluginRegistry::clear()
{
    plugins_.clear();
    order_.clear();
}

bool PluginRegistry::has(const QString &channel) const
{
    return plugins_.count(channel) > 0;
}

PlatformPlugin &PluginRegistry::plugin(const QString &channel) const
{
    const auto found = plugins_.find(channel);
    if (found == plugins_.end()) throw MissingPlugin(channel);
    return *found->second;
}

} // namespace ambrel

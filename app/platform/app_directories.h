#pragma once

#include "platform/plugin.h"

#include <QCoroTask>

#include <optional>

namespace ambrel {

class AppDirectories : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/app_directories";
    QString channel() const override { return kChannel; }

    // The app's application-support folder, or none when the platform has none.
    virtual QCoro::Task<std::optional<QString>> applicationSupport() = 0;
};

} // namespace ambrel

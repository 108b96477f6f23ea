#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QUrl>

namespace ambrel {

class UrlLauncher : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/url_launcher";
    QString channel() const override { return kChannel; }

    // Opens the link in the user's browser; false when nothing was opened.
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

} // namespace ambrel

/*
 * Declares the plugin that opens addresses outside the app.
 */
#pragma once

#include "platform/url_launcher.h"

class QtUrlLauncher : public ambrel::UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override;
};

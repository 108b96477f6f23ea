/*
 * Declares the plugin that describes the screens Qt knows of.
 */
#pragma once

#include "platform/screen_info.h"

class QtScreenInfo : public ambrel::ScreenInfo {
public:
    QCoro::Task<QList<ambrel::ScreenDescription>> screens() override;
};

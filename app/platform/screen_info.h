/*
 * Declares the channel that reports the screens as a list of descriptions, delivered through a
 * coroutine task; a platform implementation supplies screens() and inherits the channel name.
 */
#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QList>
#include <QRect>

namespace ambrel {

struct ScreenDescription {
    QString name;
    QRect frame;
    QRect visibleFrame;
    double scaleFactor = 1.0;
    bool primary = false;
};

class ScreenInfo : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/screen_info";
    QString channel() const override { return kChannel; }

    virtual QCoro::Task<QList<ScreenDescription>> screens() = 0;
};

} // namespace ambrel

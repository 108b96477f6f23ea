/*
 * Declares the asynchronous operations on the main window behind one channel name. Getters and
 * setters alike return coroutine tasks, so a caller awaits the task to get the value or learn that
 * the operation finished.
 */
#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QSize>

namespace ambrel {

// Control of the app's main window.
class WindowManager : public PlatformPlugin {
public:
    static constexpr const char *kChannel = "ambrel/window_manager";
    QString channel() const override { return kChannel; }

    virtual QCoro::Task<QSize> size() = 0;
    virtual QCoro::Task<> setSize(QSize size) = 0;
    virtual QCoro::Task<QSize> minimumSize() = 0;
    virtual QCoro::Task<> setMinimumSize(QSize size) = 0;
    virtual QCoro::Task<bool> isFocused() = 0;
    virtual QCoro::Task<> focus() = 0;
};

} // namespace ambrel

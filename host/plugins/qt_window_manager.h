/*
 * Declares the plugin through which the app sizes and focuses its main window.
 */
#pragma once

#include "platform/window_manager.h"

#include <QPointer>
#include <QWidget>

class QtWindowManager : public ambrel::WindowManager {
public:
    explicit QtWindowManager(QWidget &window) : window_(&window) {}

    QCoro::Task<QSize> size() override;
    QCoro::Task<> setSize(QSize size) override;
    QCoro::Task<QSize> minimumSize() override;
    QCoro::Task<> setMinimumSize(QSize size) override;
    QCoro::Task<bool> isFocused() override;
    QCoro::Task<> focus() override;

private:
    QWidget &window() const;

    /* Does not own the window; becomes null when the window is destroyed, which window() turns
       into an exception. */
    QPointer<QWidget> window_;
};

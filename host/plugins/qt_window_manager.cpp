/*
 * Reads and changes the app window on request, reaching it through window() so that a closed
 * window gives an error.
 */
#include "qt_window_manager.h"

QWidget &QtWindowManager::window() const
{
    if (!window_) throw ambrel::PlatformError(QStringLiteral("The app window is closed."));
    return *window_;
}

QCoro::Task<QSize> QtWindowManager::size()
{
    co_return window().size();
}

// Qt holds the size within the window's limits: with a minimum of 760 by 560, asking for 600 by
// 400 gives 760 by 560.
QCoro::Task<> QtWindowManager::setSize(QSize size)
{
    window().resize(size);
    co_return;
}

QCoro::Task<QSize> QtWindowManager::minimumSize()
{
    co_return window().minimumSize();
}

QCoro::Task<> QtWindowManager::setMinimumSize(QSize size)
{
    window().setMinimumSize(size);
    co_return;
}

QCoro::Task<bool> QtWindowManager::isFocused()
{
    co_return window().isActiveWindow();
}

QCoro::Task<> QtWindowManager::focus()
{
    QWidget &target = window();
    target.raise();
    target.activateWindow();
    co_return;
}

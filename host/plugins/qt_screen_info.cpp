/*
 * Lists the connected screens with their full and usable areas and scale, marking the primary one
 * by comparing pointers. Without screens the list is empty.
 */
#include "qt_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

QCoro::Task<QList<ambrel::ScreenDescription>> QtScreenInfo::screens()
{
    QList<ambrel::ScreenDescription> result;
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (const QScreen *screen : QGuiApplication::screens()) {
        result.append({screen->name(), screen->geometry(), screen->availableGeometry(),
                       screen->devicePixelRatio(), screen == primary});
    }
    co_return result;
}

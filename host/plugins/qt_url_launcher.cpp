/*
 * Hands an address to the desktop's default handler and reports acceptance.
 */
#include "qt_url_launcher.h"

#include <QDesktopServices>

QCoro::Task<bool> QtUrlLauncher::launch(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

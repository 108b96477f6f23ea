/*
 * Opens links to a fixed set of https hosts, with the clipboard as the fallback. openSetupLink()
 * checks the link first, awaits the launcher and, if that fails, copies the text and reports it in
 * the snack bar.
 */
#include "ui/links.h"

#include "core/service_config.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "ui/snack_bar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace ambrel {
namespace {

QCoro::Task<bool> launch(QUrl url)
{
    // An exception becomes false, so the caller has one failure path for a throw and for a launch
    // that opened nothing.
    try {
        co_return co_await PluginRegistry::shared().get<UrlLauncher>().launch(url);
    } catch (...) {
        co_return false;
    }
}

} // namespace

QStringList setupLinkHosts()
{
    QStringList hosts{QUrl(builtInSiteUrl()).host(), builtInExchangePortalHost(), builtInExchangeDocsHost(),
                      builtInChartingSiteHost(), builtInTerminalVendorHost()};
    // QUrl reports a parsed host in lower case and the lookup is case-sensitive, so the list has
    // to be lower case too.
    for (QString &host : hosts)
        host = host.toLower();
    hosts.removeAll(QString());
    return hosts;
}

bool isAllowedSetupLink(const QString &link)
{
    // Strict mode makes a malformed link invalid instead of repairing it.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return false;
    const QString host = url.host();
    return !host.isEmpty() && setupLinkHosts().contains(host);
}

QCoro::Task<> openSetupLink(QWidget *context, QString link)
{
    if (!isAllowedSetupLink(link)) co_return;
    // The widget may be destroyed while the launch is awaited; the guarded pointer is then null.
    QPointer<QWidget> view(context);
    const bool opened = co_await launch(QUrl(link, QUrl::StrictMode));
    if (opened) co_return;
    QGuiApplication::clipboard()->setText(link);
    if (!view) co_return;
    if (SnackBar *bar = SnackBar::of(view))
        bar->showMessage(QStringLiteral("Link copied. Paste it into your browser."));
}

} // namespace ambrel

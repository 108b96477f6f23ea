/*
 * Hands out addresses, hosts and certificates fixed at build time, from macros and an embedded
 * resource. Only the service URL can be replaced while the program runs, and later calls then see
 * the new one; strings fetched earlier keep the old value.
 */
#include "core/service_config.h"

#include "ambrel_config.h"

#include <QFile>

namespace ambrel {
namespace {

QString &replacedServiceUrl()
{
    // Made on first use and returned by reference, so the getter and the setter share one string.
    static QString url;
    return url;
}

} // namespace

QString builtInServiceUrl()
{
    // Empty means not replaced, so setting an empty URL brings the built-in one back.
    if (!replacedServiceUrl().isEmpty()) return replacedServiceUrl();
    return QStringLiteral(AMBREL_BUILT_IN_SERVICE_URL);
}

void replaceBuiltInServiceUrl(QString url)
{
    replacedServiceUrl() = std::move(url);
}

QString builtInSiteUrl()
{
    return QStringLiteral(AMBREL_BUILT_IN_SITE_URL);
}

QString builtInExchangePortalHost()
{
    return QStringLiteral(AMBREL_BUILT_IN_EXCHANGE_PORTAL_HOST);
}

QString builtInExchangeDocsHost()
{
    return QStringLiteral(AMBREL_BUILT_IN_EXCHANGE_DOCS_HOST);
}

QString builtInProfilePhotoDomain()
{
    return QStringLiteral(AMBREL_BUILT_IN_PROFILE_PHOTO_DOMAIN);
}

QString builtInChartingSiteHost()
{
    return QStringLiteral(AMBREL_BUILT_IN_CHARTING_SITE_HOST);
}

QString builtInTerminalVendorHost()
{
    return QStringLiteral(AMBREL_BUILT_IN_TERMINAL_VENDOR_HOST);
}

QString builtInExchangeKeyPortalUrl()
{
    return QStringLiteral(AMBREL_BUILT_IN_EXCHANGE_KEY_PORTAL_URL);
}

QString builtInTerminalSignInHelpUrl()
{
    return QStringLiteral(AMBREL_BUILT_IN_TERMINAL_SIGN_IN_HELP_URL);
}

QString builtInServiceOutgoingIp()
{
    return QStringLiteral(AMBREL_BUILT_IN_SERVICE_OUTGOING_IP);
}

QStringList builtInReferenceRateHosts()
{
    QStringList hosts;
    // Blank parts are dropped and the rest trimmed and lowercased: "One, ,two," gives "one" and
    // "two".
    for (const QString &host : QStringLiteral(AMBREL_BUILT_IN_REFERENCE_RATE_HOSTS).split(QLatin1Char(',')))
        if (!host.trimmed().isEmpty()) hosts.append(host.trimmed().toLower());
    return hosts;
}

QList<QSslCertificate> builtInTrustAnchors()
{
    QFile file(QStringLiteral(":/ambrel/trust/service-ca.pem"));
    // A resource that can't be opened gives an empty list, just as one holding no PEM certificate
    // does.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

} // namespace ambrel

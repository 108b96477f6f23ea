#include "core/service_config.h"

#include "ambrel_config.h"

#include <QFile>

namespace ambrel {

QString builtInServiceUrl()
{
    return QStringLiteral(AMBREL_BUILT_IN_SERVICE_URL);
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

QString builtInChartingSiteHost()
{
    return QStringLiteral(AMBREL_BUILT_IN_CHARTING_SITE_HOST);
}

QString builtInTerminalVendorHost()
{
    return QStringLiteral(AMBREL_BUILT_IN_TERMINAL_VENDOR_HOST);
}

QList<QSslCertificate> builtInTrustAnchors()
{
    QFile file(QStringLiteral(":/ambrel/trust/service-ca.pem"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

} // namespace ambrel

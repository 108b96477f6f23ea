#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace ambrel {

// The https base address of the journal service built into this app.
QString builtInServiceUrl();

// The web site's address (password, data-policy and getting-started pages).
QString builtInSiteUrl();

// Hosts of outside sites whose setup and help links the app opens.
QString builtInExchangePortalHost();
QString builtInExchangeDocsHost();
QString builtInChartingSiteHost();
QString builtInTerminalVendorHost();

// Certificates trusted for the journal service beyond the system store.
QList<QSslCertificate> builtInTrustAnchors();

} // namespace ambrel

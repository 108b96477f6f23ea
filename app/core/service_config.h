#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace ambrel {

// The https base address of the journal service built into this app.
QString builtInServiceUrl();

// Replaces the built-in address for the rest of the process. Only the end-to-end test host calls
// it (with a loopback address whose port its test picked free); the shipped host never does.
void replaceBuiltInServiceUrl(QString url);

// The web site's address (password, data-policy and getting-started pages).
QString builtInSiteUrl();

// Hosts of outside sites whose setup and help links the app opens.
QString builtInExchangePortalHost();
QString builtInExchangeDocsHost();
QString builtInChartingSiteHost();
QString builtInTerminalVendorHost();
// The sign-in provider's profile-photo domain (user avatars load only from hosts under it).
QString builtInProfilePhotoDomain();
// The exchange's API-key portal page and the terminal vendor's page on signing in to an account.
QString builtInExchangeKeyPortalUrl();
QString builtInTerminalSignInHelpUrl();
// The journal service's outgoing IP address, which users add to the exchange key's IP allow-list.
QString builtInServiceOutgoingIp();
// The central bank's reference-rate hosts, in lower case.
QStringList builtInReferenceRateHosts();

// Certificates trusted for the journal service beyond the system store.
QList<QSslCertificate> builtInTrustAnchors();

} // namespace ambrel

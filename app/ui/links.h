#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class QWidget;

namespace ambrel {

// The hosts whose https links the app opens: the web site's own host, the
// exchange's API-key portal and documentation hosts, the charting site and the
// terminal vendor's site; all built in at configure time.
QStringList setupLinkHosts();

// True for an https link whose host is exactly one of those (port, path,
// query and fragment aside; subdomains do not count).
bool isAllowedSetupLink(const QString &link);

// Opens an allowed link in the user's browser and ignores every other text.
// When the browser cannot be opened (an error, or nothing opened) it copies
// the link and, while `context` is still shown, says so in the window's snack bar.
QCoro::Task<> openSetupLink(QWidget *context, QString link);

} // namespace ambrel

// What core may include, by both forms: it must compile, so the refusals above are the layer's and
// not a broken probe's.
#include "core/json.h"
#include "platform/plugin_registry.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QString>
#include <QtCore/QObject>
#include <QtNetwork/QNetworkAccessManager>

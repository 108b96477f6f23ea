#include "core/connection_requests.h"

#include "core/api.h"
#include "core/controller.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace ambrel {
namespace {

const QString kPost = QStringLiteral("POST");

QString collectionOf(ConnectionKind kind)
{
    switch (kind) {
    case ConnectionKind::mt5:
        return QStringLiteral("/mt5/bridges/");
    case ConnectionKind::mt4:
        return QStringLiteral("/mt4/bridges/");
    case ConnectionKind::exchange:
        break;
    }
    return QStringLiteral("/connections/");
}

} // namespace

QString connectionPath(ConnectionKind kind, const QString &id)
{
    return collectionOf(kind) + pathSegment(id);
}

QCoro::Task<> requestExchangeSync(JournalController &controller, QString id)
{
    const QString path = connectionPath(ConnectionKind::exchange, id) + QStringLiteral("/sync");
    co_await controller.request(kPost, path, boost::json::value(boost::json::object{{"full_rescan", false}}));
}

QCoro::Task<> disconnectConnection(JournalController &controller, ConnectionKind kind, QString id)
{
    co_await controller.request(kPost, connectionPath(kind, id) + QStringLiteral("/disconnect"));
}

} // namespace ambrel

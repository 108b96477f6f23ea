/*
 * Turns methods into wire names and back, the way back comparing against the names of the first
 * function, so each spelling is written once.
 */
#include "core/http_method.h"

#include <QLatin1String>

namespace ambrel {

QByteArray httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return QByteArrayLiteral("GET");
    case HttpMethod::Post:
        return QByteArrayLiteral("POST");
    case HttpMethod::Put:
        return QByteArrayLiteral("PUT");
    case HttpMethod::Patch:
        return QByteArrayLiteral("PATCH");
    case HttpMethod::Delete:
        return QByteArrayLiteral("DELETE");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<HttpMethod> httpMethodNamed(QStringView name)
{
    // Listed apart from the switch: a method missing here would have a name that reads back as
    // none.
    for (HttpMethod method :
         {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete}) {
        if (name == QLatin1String(httpMethodName(method))) return method;
    }
    return std::nullopt;
}

} // namespace ambrel

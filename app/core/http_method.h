#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace ambrel {

// The HTTP methods the journal service's routes answer.
enum class HttpMethod { Get, Post, Put, Patch, Delete };

// The method as it goes on the wire: "GET", "POST", ...
QByteArray httpMethodName(HttpMethod method);
// The method of a wire name (upper case, as the service logs it); none for any other text.
std::optional<HttpMethod> httpMethodNamed(QStringView name);

} // namespace ambrel

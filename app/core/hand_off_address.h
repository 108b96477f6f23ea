#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ambrel {

// The authorize address of a hand-off, when it is exactly the service's own
// page: https, the service's host, no port, user part or fragment, the path
// "/auth/google/authorize" and one query parameter, "state", of 43 URL-safe
// characters. None otherwise.
std::optional<QUrl> expectedAuthorizeAddress(const QString &text, const QString &serviceHost);
// 43 URL-safe base64 characters: the form of a poll secret and of a state.
bool isHandOffToken(const QString &text);

} // namespace ambrel

/*
 * Checks a text against one expected address form and returns the parsed URL, or nothing at the
 * first mismatch. The authority is compared as written in the text, the other parts as QUrl parsed
 * them. The token test used on the query value can also be called alone.
 */
#include "core/hand_off_address.h"

#include <QList>
#include <QRegularExpression>
#include <QUrlQuery>

#include <utility>

namespace ambrel {
namespace {

const QString kAuthorizePath = QStringLiteral("/auth/google/authorize");

} // namespace

bool isHandOffToken(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(text).hasMatch();
}

std::optional<QUrl> expectedAuthorizeAddress(const QString &text, const QString &serviceHost)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    const QString host = url.host();
    if (host.isEmpty() || host.compare(serviceHost, Qt::CaseInsensitive) != 0) return std::nullopt;
    // The authority as written must be the bare host: no user part and no port, not even an
    // empty one (which the parsed address would no longer show).
    const qsizetype authorityStart = text.indexOf(QStringLiteral("://")) + 3;
    qsizetype authorityEnd = authorityStart;
    // A text that goes on with "h:/auth" after the scheme gives the authority "h:", which differs
    // from the bare host "h".
    while (authorityEnd < text.size() && !QStringLiteral("/?#").contains(text.at(authorityEnd)))
        ++authorityEnd;
    const QString authority = text.mid(authorityStart, authorityEnd - authorityStart);
    const QString bareHost = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without its brackets, so the bracketed spelling is compared too.
    if (authority.compare(bareHost, Qt::CaseInsensitive) != 0 &&
        authority.compare(QLatin1Char('[') + bareHost + QLatin1Char(']'), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (url.hasFragment() || url.port() != -1 || !url.userInfo().isEmpty()) return std::nullopt;
    if (url.path(QUrl::FullyEncoded) != kAuthorizePath) return std::nullopt;
    const QList<std::pair<QString, QString>> items =
        url.hasQuery() ? QUrlQuery(url).queryItems(QUrl::FullyDecoded) : QList<std::pair<QString, QString>>();
    // A trailing "&" splits into a second, empty part and is refused. With no query the split
    // still gives one part, so the item count refuses it.
    if (url.query(QUrl::FullyEncoded).split(QLatin1Char('&')).size() != 1 || items.size() != 1)
        return std::nullopt;
    if (items.front().first != QLatin1String("state") || !isHandOffToken(items.front().second))
        return std::nullopt;
    return url;
}

} // namespace ambrel

/*
 * Turns the JSON values of a story's time and link into a display text and a checked URL. Both
 * functions start from the value's plain text and answer unusable input with a fixed phrase or
 * none. A time is parsed to an instant first, and its distance from `now` picks the wording; a
 * link must pass each test in turn before its path may be rewritten.
 */
#include "ui/news_text.h"

#include "core/formatting.h"
#include "core/service_config.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace ambrel {
namespace {

using namespace std::chrono;

std::optional<UtcTime> storyInstant(const QString &text)
{
    // A bare date names local midnight.
    static const QRegularExpression bareDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (bareDate.match(text).hasMatch()) return parseIsoDateTime(QString(text + QStringLiteral("T00:00")));
    return parseIsoDateTime(text);
}

QString datedText(UtcTime instant)
{
    const auto ms = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    // The fixed locale keeps month names English whatever the system language is.
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(local, QStringLiteral("MMM d \u00B7 HH:mm"));
}

} // namespace

QString newsTime(const boost::json::value &value, UtcTime now)
{
    const std::optional<UtcTime> instant = storyInstant(plainText(value));
    if (!instant) return QStringLiteral("Time unavailable");
    const auto age = now - *instant;
    // Whole units, truncated toward zero; anything ahead of now reads as new.
    const auto wholeMinutes = duration_cast<minutes>(age).count();
    const auto wholeHours = duration_cast<hours>(age).count();
    // Tested first so that negative ages stop here: a story 3 hours ahead gives -180. An age of 59
    // seconds gives 0, while 90 minutes goes on to read "1h ago".
    if (wholeMinutes < 1) return QStringLiteral("Just now");
    if (wholeHours < 1) return QStringLiteral("%1m ago").arg(wholeMinutes);
    if (wholeHours < 24) return QStringLiteral("%1h ago").arg(wholeHours);
    return datedText(*instant);
}

std::optional<QUrl> newsSourceUri(const boost::json::value &value)
{
    if (value.is_null()) return std::nullopt;
    QUrl url(plainText(value), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    if (!url.userInfo().isEmpty()) return std::nullopt;
    const QString host = url.host().toLower();
    // The dot test also turns away an empty host and bare names such as localhost.
    if (!host.contains(QLatin1Char('.')) || host == QLatin1String("127.0.0.1")) return std::nullopt;
    if (builtInReferenceRateHosts().contains(host)) {
        // Only the leading run is folded: "//a//b" becomes "/a//b", and an empty path becomes "/".
        QString path = url.path(QUrl::FullyEncoded);
        qsizetype slashes = 0;
        while (slashes < path.size() && path.at(slashes) == QLatin1Char('/'))
            ++slashes;
        // The path was read encoded, so it is set in a mode that takes percent sequences as
        // escapes; DecodedMode would encode their percent signs again.
        url.setPath(QLatin1Char('/') + path.mid(slashes), QUrl::TolerantMode);
    }
    return url;
}

} // namespace ambrel

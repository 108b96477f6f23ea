/*
 * Builds the paths of chart listings and pictures, sends them through sessionRequest, and reads
 * single members of the rows that come back. A listing takes two steps: a path function makes the
 * endpoint, then snapshotListing sends it untouched, so encoding has to be finished in the first
 * step.
 */
#include "core/snapshot_requests.h"

#include "core/api.h"
#include "core/record.h"
#include "core/session_request.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QRegularExpression>

namespace ambrel {

template <class Object> std::optional<QString> positionSnapshotsEndpoint(const Object &position)
{
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,30}")));
    // A missing or null member becomes an empty text, which fails the test below. Account 42 with
    // position 987 gives /trade-snapshots/positions/42/987; the id is appended unencoded because
    // only digits get past the test.
    const QString id = recordText(position, "source_position_id").value_or(QString());
    const QString account = recordText(position, "account_id").value_or(QString());
    if (!digits.match(id).hasMatch() || account.isEmpty()) return std::nullopt;
    // Encoded as a URI component: letters, digits and -_.!~*'() stay as they are ("." and ".."
    // alone are spelled out, so they stay one segment).
    return QStringLiteral("/trade-snapshots/positions/") + pathSegment(account, "!*'()") + u'/' + id;
}

// The template's body is in this file, so a further record type needs its own line here to link.
template std::optional<QString> positionSnapshotsEndpoint(const boost::json::object &);
template std::optional<QString> positionSnapshotsEndpoint(const RecordObject &);

QString tradeSnapshotsPath(const QString &tradeId)
{
    return QStringLiteral("/trade-snapshots/") + pathSegment(tradeId);
}

QCoro::Task<JsonDocument> snapshotListing(SignedInRequests &requests, QString endpoint)
{
    return sessionRequest(requests, HttpMethod::Get, std::move(endpoint));
}

QCoro::Task<JsonDocument> snapshotImage(SignedInRequests &requests, QString rowId)
{
    return sessionRequest(requests, HttpMethod::Get,
                          QStringLiteral("/trade-snapshots/image/") + pathSegment(rowId));
}

bool snapshotHasImage(const boost::json::object &row)
{
    return recordIsTrue(row, "has_image");
}

std::optional<QString> snapshotDeviceFile(const boost::json::object &row)
{
    const boost::json::value *value = row.if_contains("device_file");
    if (!value || !value->is_string()) return std::nullopt;
    return toQString(value->get_string());
}

} // namespace ambrel

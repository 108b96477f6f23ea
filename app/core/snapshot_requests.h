#pragma once

#include "core/json.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ambrel {

class SignedInRequests;

// The saved charts of the journal: a trade's or an open position's listing, and one row's picture.
// A listing is named by its endpoint, which the functions below make: screens pass it on unread.

// The listing of an open position's charts, found by its account and its terminal position number;
// none when the position has no numeric position id or no account, so the caller falls back to its
// own id. Reads a trade of the journal or a copy of one.
template <class Object> std::optional<QString> positionSnapshotsEndpoint(const Object &position);
// The listing of a trade's charts, the id one encoded segment.
QString tradeSnapshotsPath(const QString &tradeId);

// GET of a listing made above: the rows as the service sent them. Throws ApiFailure.
QCoro::Task<JsonDocument> snapshotListing(SignedInRequests &requests, QString endpoint);
// GET /trade-snapshots/image/{id}: the reply holding the row's "image_base64". Throws ApiFailure.
QCoro::Task<JsonDocument> snapshotImage(SignedInRequests &requests, QString rowId);

// --- Reading a listing's rows (and the device's own capture rows made like them).

// "has_image" is exactly true: the row has a picture to load.
bool snapshotHasImage(const boost::json::object &row);
// The row's "device_file" when it is a text: a picture kept on this computer, loaded from there.
std::optional<QString> snapshotDeviceFile(const boost::json::object &row);

} // namespace ambrel

#pragma once

#include "core/record.h"

#include <boost/json/object.hpp>

#include <QString>

#include <optional>
#include <vector>

namespace ambrel {

class DeviceNotes;

// The caption of a chart row of the service or of this computer: the terminal
// and its period for captured charts, the status of a failed capture, the
// stored hash of a saved record.
QString snapshotLabel(const boost::json::object &row);

// The chart captures of `notes` for the trade as evidence rows of the service's
// shape (plus "device_file"), newest first; none without a store. Captures whose
// deal lies outside the trade are left out.
// Reads a trade of the journal or a copy of one.
template <class Object>
std::vector<boost::json::object> deviceChartRows(const DeviceNotes *notes, const Object &trade);

// The service path of an open position's evidence; none when the position has no
// numeric terminal position id or no account, so the caller falls back to its own id.
template <class Object> std::optional<QString> positionSnapshotsEndpoint(const Object &position);

// The service paths of a trade's evidence rows and of one row's picture, each id one encoded segment.
QString tradeSnapshotsPath(const QString &tradeId);
QString snapshotImagePath(const QString &rowId);

// A row's phase: its capture's "phase" as text, else "attached".
QString chartPhase(const boost::json::object &row);

} // namespace ambrel

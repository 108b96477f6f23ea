#pragma once

#include "core/record.h"
// The evidence listings of trades and positions (positionSnapshotsEndpoint) come with the charts.
#include "core/snapshot_requests.h"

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

// A row's phase: its capture's "phase" as text, else "attached".
QString chartPhase(const boost::json::object &row);

} // namespace ambrel

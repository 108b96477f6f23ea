#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QWidget>

namespace ambrel {

class ControllerSession;
class JournalApi;
class JournalData;
class SignedInRequests;

// The content of an open position's panel: its source, its figures as label
// lines and the charts of its evidence.
class OpenPositionDetails : public QWidget {
    Q_OBJECT
public:
    // The parts, the requests and the service client are one controller's, as the evidence panel takes them.
    OpenPositionDetails(const JournalData &data, const ControllerSession &session, SignedInRequests &requests,
                        const JournalApi &api, boost::json::object position, DeviceNotes *notes,
                        QWidget *parent = nullptr);
};

} // namespace ambrel

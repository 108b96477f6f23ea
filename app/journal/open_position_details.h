#pragma once

#include "core/device_notes.h"
#include "core/trade_records.h"

#include <boost/json/object.hpp>

#include <QWidget>

namespace ambrel {

class JournalController;

// The content of an open position's panel: its source, its figures as label
// lines and the charts of its evidence.
class OpenPositionDetails : public QWidget {
    Q_OBJECT
public:
    OpenPositionDetails(JournalController &controller, boost::json::object position, DeviceNotes *notes,
                        QWidget *parent = nullptr);
};

} // namespace ambrel

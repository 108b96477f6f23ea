#pragma once

#include "core/controller.h"

#include <QByteArray>

namespace ambrel::test {

// A trade list as the journal answer holds it, from the JSON text of its items (comma-separated
// objects); a fixture that is no JSON stops the test program.
RecordList tradeList(const QByteArray &items);
// The same list in the journal's compact form (what the controller's trades() holds).
TradeList compactTradeList(const QByteArray &items);

} // namespace ambrel::test

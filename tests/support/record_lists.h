#pragma once

#include "core/controller.h"

#include <QByteArray>

namespace ambrel::test {

// A trade list as the journal answer holds it, from the JSON text of its items (comma-separated
// objects); a fixture that is no JSON stops the test program.
TradeList tradeList(const QByteArray &items);

} // namespace ambrel::test

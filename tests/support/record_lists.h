#pragma once

#include "core/controller.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

namespace ambrel::test {

// A trade list as the journal answer holds it, from the JSON text of its items (comma-separated
// objects); a fixture that is no JSON stops the test program.
TradeList tradeList(const QByteArray &items);

// A journal answer of `count` trades in parts: its opening, stretches of `each` trades (every one
// after the first led by its comma), and its end. `trade(i)` is the text of trade i.
QByteArrayList journalInStretches(int count, int each, const std::function<QByteArray(int)> &trade);

} // namespace ambrel::test

#pragma once

#include <boost/json/object.hpp>

#include <QString>
#include <QStringList>

#include <optional>

namespace ambrel {

// Read views over a GET /performance answer, valid while it is held.

// The currencies the scope can be filtered by, in text form; empty when there is no list.
QStringList performanceCurrencies(const boost::json::object &performance);
// The currency the answer was filtered by (its "filters" "currency" in text form), or none when
// absent or null.
std::optional<QString> filteredCurrency(const boost::json::object &performance);

} // namespace ambrel

/*
 * Reads the currency list and the applied currency filter from a performance answer; an answer
 * without a "filters" object gives no filtered currency.
 */
#include "core/performance_records.h"

#include "core/trade_records.h"

namespace ambrel {

QStringList performanceCurrencies(const boost::json::object &performance)
{
    return recordTexts(performance, "currencies");
}

std::optional<QString> filteredCurrency(const boost::json::object &performance)
{
    const boost::json::object *filters = recordObject(performance, "filters");
    return filters ? recordText(*filters, "currency") : std::nullopt;
}

} // namespace ambrel

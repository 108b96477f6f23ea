#pragma once

#include "core/iso_time.h"
#include "core/record.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QString>

#include <optional>
#include <vector>

namespace ambrel {

// The texts of the service's loosely typed JSON values as every screen shows
// them: en_US, two-decimal amounts, the fixed UTC-05:00 journal zone. All
// number formatting goes through ICU and rounds half-even.

// A value's plain text: a text unchanged, a number in its received form (see
// valueText), null "null", booleans "true"/"false", maps and lists as JSON.
QString plainText(const boost::json::value &value);
QString plainText(const RecordValue &value);

// The one number-reading rule: the plain text parsed as a decimal real number
// (surrounding blanks ignored; "NaN" and "Infinity" give non-finite numbers).
std::optional<double> readNumber(const boost::json::value &value);
std::optional<double> readNumber(const RecordValue &value);

// The whole part of a number (any fraction dropped) when a long long holds it; none for NaN,
// the infinities and anything beyond that range, which a cast would make undefined.
std::optional<long long> wholePart(double value);

// en_US formatting with an ICU decimal pattern such as "#,##0.00" or "0.##".
QString formatDecimal(double value, const QString &pattern);
// en_US short compact form (5, 950, 1.5K, 12K, 3M); with a count of
// significant digits when given (12,345 with 3 is 12.3K).
QString compactNumber(double value, std::optional<int> significantDigits = std::nullopt);

// Two decimals, grouped while the grouping preference is on, then a blank and
// the currency when one is given; "Unavailable" for no finite number.
QString amount(const boost::json::value &value, const std::optional<QString> &currency = std::nullopt);
QString amount(const RecordValue &value, const std::optional<QString> &currency = std::nullopt);
// amount with "+" in front of values above zero.
QString signedAmount(const boost::json::value &value, const std::optional<QString> &currency = std::nullopt);
QString signedAmount(const RecordValue &value, const std::optional<QString> &currency = std::nullopt);
// The overview figures' result: "-$1,234.50" for USD, else signedAmount.
QString overviewResult(const boost::json::value &value, const std::optional<QString> &currency);
QString overviewResult(const RecordValue &value, const std::optional<QString> &currency);
// True for values at or above zero and for values that read as no number.
bool isNonNegativeResult(const boost::json::value &value);
bool isNonNegativeResult(const RecordValue &value);

// An LDML pattern applied to an instant in the fixed UTC-05:00 journal zone,
// en_US names; none when ICU refuses the pattern.
std::optional<QString> formatJournalTime(UtcTime instant, const QString &pattern);
// The ISO-8601 time (parseIsoDateTime) in the journal zone: the date
// preference, then " · HH:mm"; "Date unavailable" when it is no time.
QString tradeDate(const boost::json::value &value);
QString tradeDate(const RecordValue &value);

QString brokerName(const std::optional<QString> &providerId);
QString brokerName(const boost::json::value &providerId);
QString brokerName(const RecordValue &providerId);

// The readable text of any JSON value, recursively ("Unavailable", "Yes",
// "12.5 USD", "A b: Yes · C: None", "1 · 2 · 3").
QString valueText(const boost::json::value &value);
QString valueText(const RecordValue &value);
// A snake_case key as a label: "net_pnl" gives "Net pnl".
QString labelText(const QString &key);
// A text of the user's as a menu entry or button shows it whole: each "&" doubled, so none is read
// as the mark of a shortcut letter ("A&B" shows "A&B", not "AB" with Alt+B).
QString mnemonicSafe(const QString &text);
// The maps of a JSON list, copied (so they outlive the answer they came
// from); other items are skipped and anything but a list gives none.
std::vector<boost::json::object> records(const boost::json::value &value);

} // namespace ambrel

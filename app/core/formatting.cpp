/*
 * Turns JSON values and compact journal record values into display text: amounts, dates, broker
 * names, labels and nested values. The readers are templates whose names end in Of, and the
 * overloads at the end apply them to both value types. Amounts go through readNumberOf and then an
 * ICU pattern, and one that cannot be read gives a fixed text. Grouping and the date pattern are
 * asked of FormatSettings at each call, so a changed preference shows at the next format. The
 * formatter caches are unguarded statics, so formatting must stay on one thread.
 */
#include "core/formatting.h"

#include "core/format_settings.h"
#include "core/json.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>

namespace ambrel {
namespace {

const QString kUnavailable = QStringLiteral("Unavailable");

icu::UnicodeString toIcu(const QString &text)
{
    // Both string types hold UTF-16, so the units are copied without conversion; the explicit
    // length keeps embedded nulls.
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Shortest round-trip digits, in positional notation so that a plainly typed
// decimal (0.00001) never turns into an exponent; only magnitudes a person
// would not type out (1e21 and up) keep the exponent form.
QString doubleReceivedText(double value)
{
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The longest fixed forms belong to tiny numbers: 5e-324 takes 326 characters, so the buffer
    // holds every double that gets here.
    char buffer[512];
    const auto format = std::fabs(value) < 1e21 ? std::chars_format::fixed : std::chars_format::general;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    // Keeps a double recognisable as one: 3.0 comes out of to_chars as "3" and becomes "3.0",
    // while "1e+21" already has an exponent and stays as it is.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

// ICU formatters are costly to build; the app formats on one thread, and the
// few patterns in use are kept.
const icu::DecimalFormat *decimalFormat(const QString &pattern)
{
    // The cache owns the formatter. The returned pointer is good only until a later call with a
    // new pattern clears the cache, so use it at once and do not store it.
    static std::map<QString, std::unique_ptr<icu::DecimalFormat>> cache;
    if (auto found = cache.find(pattern); found != cache.end()) return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(icu::Locale::getUS(), status);
    // The formatter takes over the symbols. A failure in either constructor stays in status, so
    // the one check below covers both, and a refused pattern is not cached.
    auto format = std::make_unique<icu::DecimalFormat>(toIcu(pattern), symbols.release(), status);
    if (U_FAILURE(status)) return nullptr;
    // Ties go to the even digit: with two decimals 0.125 gives 0.12 and 0.375 gives 0.38.
    format->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
    // Cleared before the new entry goes in, so the pointer returned now stays valid while older
    // ones do not.
    if (cache.size() > 32) cache.clear();
    return cache.emplace(pattern, std::move(format)).first->second.get();
}

// Works like decimalFormat: null for a pattern ICU refuses, otherwise a pointer owned by the cache
// that a later new pattern may invalidate. The pattern can come from a user preference, so the
// null case must be handled.
const icu::SimpleDateFormat *journalDateFormat(const QString &pattern)
{
    static std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> cache;
    if (auto found = cache.find(pattern); found != cache.end()) return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icu::Locale::getUS(), status);
    if (U_FAILURE(status)) return nullptr;
    // Journal times are five hours behind UTC all year, without daylight saving.
    format->adoptTimeZone(icu::TimeZone::createTimeZone("GMT-05:00"));
    if (cache.size() > 32) cache.clear();
    return cache.emplace(pattern, std::move(format)).first->second.get();
}

// The exponent's value, held at a bound far beyond any double so a long run of digits cannot overflow.
long long exponentValue(std::string_view text)
{
    // One more step from the bound is at most 10,000,000,009, well within long long, and is then
    // cut back to the bound.
    constexpr long long kBound = 1'000'000'000;
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    long long value = 0;
    for (const char digit : text)
        value = std::min(kBound, value * 10 + (digit - '0'));
    return negative ? -value : value;
}

// Whether a decimal text (sign, digits, point, exponent) is smaller than one in
// magnitude: the decimal position of its first significant digit plus its
// exponent is below zero. Only asked for texts outside the double range, where
// that alone tells an underflow from an overflow.
bool isBelowOne(std::string_view text)
{
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const auto exponentAt = text.find_first_of("eE");
    const long long exponent =
        exponentAt == std::string_view::npos ? 0 : exponentValue(text.substr(exponentAt + 1));
    const std::string_view mantissa = text.substr(0, exponentAt);
    const auto point = std::min(mantissa.find('.'), mantissa.size());
    const auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true; // all zeros
    // The position counts powers of ten from the units digit. "12.5e400" has position 1, and 1 +
    // 400 is not below zero, so it is an overflow. "0.005e-400" has position -3, and -3 - 400 is
    // below zero, so it is an underflow.
    const long long position =
        first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    return position + exponent < 0;
}

// Reads a decimal text whole or not at all. NaN and the infinities are accepted in these exact
// spellings and returned as numbers, so a caller that needs a finite value must test for it, as
// amountOf does.
std::optional<double> parseDecimal(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text == QLatin1String("NaN")) return std::nan("");
    if (text == QLatin1String("Infinity") || text == QLatin1String("+Infinity")) return INFINITY;
    if (text == QLatin1String("-Infinity")) return -INFINITY;
    // Checked before from_chars, which would also accept other spellings such as "inf" and would
    // stop quietly at trailing text. "5." and ".5" pass, a lone "." does not.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    std::string digits = text.toStdString();
    // from_chars does not accept a leading plus sign.
    if (digits.front() == '+') digits.erase(0, 1);
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars leaves value untouched on a range error, so direction and sign have to come from
    // the text: 1e400 becomes Infinity and -1e-400 becomes -0.0.
    if (result.ec == std::errc::result_out_of_range) {
        // Out of double range: an overflow is infinite, an underflow zero.
        const bool negative = digits.front() == '-';
        if (isBelowOne(digits)) return negative ? -0.0 : 0.0;
        return negative ? -INFINITY : INFINITY;
    }
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

QString joined(const QStringList &parts)
{
    return parts.join(QStringLiteral(" · "));
}

} // namespace

std::string jsonTextOf(const boost::json::value &value)
{
    return toJsonText(value);
}

// Lets plainTextOf use one name for both value types; a record value is first converted to a JSON
// value.
std::string jsonTextOf(const RecordValue &value)
{
    return toJsonText(toJsonValue(value));
}

// Strings come out without quotes and null as the word "null", so a caller that wants to show null
// differently must test for it first, as valueTextOf does. Arrays and objects become their JSON
// text.
template <class Value> QString plainTextOf(const Value &value)
{
    switch (value.kind()) {
    case boost::json::kind::string:
        return toQString(value.get_string());
    case boost::json::kind::double_:
        return doubleReceivedText(value.get_double());
    case boost::json::kind::int64:
        return QString::number(value.get_int64());
    case boost::json::kind::uint64:
        return QString::number(value.get_uint64());
    case boost::json::kind::bool_:
        return value.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case boost::json::kind::null:
        return QStringLiteral("null");
    default:
        return QString::fromStdString(jsonTextOf(value));
    }
}

// Accepts JSON numbers and strings that hold a decimal; booleans, null, arrays and objects give
// none. Integers beyond 2^53 may be rounded to the nearest double.
template <class Value> std::optional<double> readNumberOf(const Value &value)
{
    if (value.is_double()) return value.get_double();
    if (value.is_int64()) return static_cast<double>(value.get_int64());
    if (value.is_uint64()) return static_cast<double>(value.get_uint64());
    if (!value.is_string()) return std::nullopt;
    return parseDecimal(toQString(value.get_string()));
}

QString formatDecimal(double value, const QString &pattern)
{
    const icu::DecimalFormat *format = decimalFormat(pattern);
    if (!format) return kUnavailable;
    icu::UnicodeString out;
    format->format(value, out);
    return fromIcu(out);
}

QString compactNumber(double value, std::optional<int> significantDigits)
{
    namespace number = icu::number;
    auto formatter = number::NumberFormatter::withLocale(icu::Locale::getUS())
                         .notation(number::Notation::compactShort())
                         .roundingMode(UNUM_ROUND_HALFEVEN);
    // Without a digit count ICU applies its own compact rounding, so 1234 gives "1.2K"; with three
    // digits it gives "1.23K".
    if (significantDigits)
        formatter = formatter.precision(number::Precision::maxSignificantDigits(*significantDigits));
    UErrorCode status = U_ZERO_ERROR;
    // The same status passes through both calls, so one check afterwards catches a failure in
    // either.
    const icu::UnicodeString out = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) return kUnavailable;
    return fromIcu(out);
}

// With grouping on, 1234.5 and "USD" give "1,234.50 USD"; with it off, "1234.50 USD". The currency
// is appended whenever it is set, even when it is empty.
template <class Value> QString amountOf(const Value &value, const std::optional<QString> &currency)
{
    const std::optional<double> number = readNumberOf(value);
    if (!number || !std::isfinite(*number)) return kUnavailable;
    QString text = formatDecimal(*number, FormatSettings::groupNumbers() ? QStringLiteral("#,##0.00")
                                                                         : QStringLiteral("0.00"));
    if (currency) text += QLatin1Char(' ') + *currency;
    return text;
}

template <class Value> QString signedAmountOf(const Value &value, const std::optional<QString> &currency)
{
    const std::optional<double> number = readNumberOf(value);
    const QString text = amountOf(value, currency);
    // Only the plus is added here, since the pattern already writes a minus. The finite test keeps
    // a plus away from the "Unavailable" text.
    if (number && std::isfinite(*number) && *number > 0) return QLatin1Char('+') + text;
    return text;
}

template <class Value> QString overviewResultOf(const Value &value, const std::optional<QString> &currency)
{
    const std::optional<double> number = readNumberOf(value);
    if (!number || !std::isfinite(*number)) return kUnavailable;
    // An unset currency compares unequal, so it takes the general path below.
    if (currency == QLatin1String("USD")) {
        const QString sign = *number > 0   ? QStringLiteral("+")
                             : *number < 0 ? QStringLiteral("-")
                                           : QString();
        // The sign must stand before the dollar mark, so the amount is formatted from its
        // magnitude: -12.5 gives "-$12.50", 12.5 gives "+$12.50" and 0 gives "$0.00".
        return sign + QLatin1Char('$') + amountOf(boost::json::value(std::fabs(*number)), std::nullopt);
    }
    // An empty currency is turned into none, because amountOf would otherwise leave a trailing
    // space.
    const bool noCurrency = !currency || currency->isEmpty();
    return signedAmountOf(value, noCurrency ? std::nullopt : currency);
}

template <class Value> bool isNonNegativeResultOf(const Value &value)
{
    const std::optional<double> number = readNumberOf(value);
    // Written as "not below zero" so that NaN counts as non-negative, just as an unreadable value
    // does.
    return !number || !(*number < 0);
}

std::optional<QString> formatJournalTime(UtcTime instant, const QString &pattern)
{
    const icu::SimpleDateFormat *format = journalDateFormat(pattern);
    if (!format) return std::nullopt;
    icu::UnicodeString out;
    // Floor rounds towards the past on both sides of 1970: half a millisecond before it becomes
    // -1, where a plain cast would give 0.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch();
    format->format(static_cast<UDate>(milliseconds.count()), out);
    return fromIcu(out);
}

// The day and the clock are both in journal time, so the day can differ from the UTC one:
// 2024-03-05T02:30:00Z reads "Mar 4, 2024 · 21:30" with the default pattern.
template <class Value> QString tradeDateOf(const Value &value)
{
    const std::optional<UtcTime> instant = parseIsoDateTime(plainTextOf(value));
    if (!instant) return QStringLiteral("Date unavailable");
    // A preference ICU refuses falls back to the default rather than hiding every date.
    std::optional<QString> day = formatJournalTime(*instant, FormatSettings::dateFormat());
    if (!day) day = formatJournalTime(*instant, FormatSettings::kDefaultDateFormat);
    const std::optional<QString> clock = formatJournalTime(*instant, QStringLiteral("HH:mm"));
    return day.value_or(QString()) + QStringLiteral(" · ") + clock.value_or(QString());
}

QString brokerName(const std::optional<QString> &providerId)
{
    // Ids must match exactly, including case. An id that is not listed gets the general name
    // below, so a new provider needs an entry here to show its own.
    static const std::map<QString, QString> names{
        {QStringLiteral("coinbase"), QStringLiteral("Coinbase")},
        {QStringLiteral("metatrader5"), QStringLiteral("MetaTrader 5")},
        {QStringLiteral("metatrader5_bridge"), QStringLiteral("MetaTrader 5")},
        {QStringLiteral("metatrader4"), QStringLiteral("MetaTrader 4")},
        {QStringLiteral("metatrader4_bridge"), QStringLiteral("MetaTrader 4")},
        {QStringLiteral("binance"), QStringLiteral("Binance")},
        {QStringLiteral("tradingview"), QStringLiteral("TradingView")},
        {QStringLiteral("tradingview_paper"), QStringLiteral("TradingView")},
    };
    if (providerId) {
        if (const auto found = names.find(*providerId); found != names.end()) return found->second;
    }
    return QStringLiteral("Broker account");
}

template <class Value> QString brokerNameOf(const Value &providerId)
{
    // The explicit optional selects the table lookup among the overloads named brokerName.
    if (!providerId.is_string()) return brokerName(std::optional<QString>());
    return brokerName(std::optional<QString>(toQString(providerId.get_string())));
}

// Works down through nested values by calling itself. Nested lists and objects get no brackets, so
// their parts run together with the same separator.
template <class Value> QString valueTextOf(const Value &value)
{
    switch (value.kind()) {
    case boost::json::kind::null:
        return kUnavailable;
    case boost::json::kind::bool_:
        return value.get_bool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case boost::json::kind::object: {
        const auto &map = value.get_object();
        const auto *money = map.if_contains("amount");
        const auto *currency = map.if_contains("currency");
        // An object with both keys is shown as money and its other keys are left out. The amount
        // keeps its received text, without rounding or grouping: "5.1" and "USD" give "5.1 USD".
        if (money && currency) return plainTextOf(*money) + QLatin1Char(' ') + plainTextOf(*currency);
        QStringList entries;
        for (const auto &entry : map) {
            // The object {"lot_size": 2, "open": true} becomes "Lot size: 2 · Open: Yes". An
            // object without entries gives an empty text, unlike an empty list.
            entries.append(labelText(toQString(entry.key())) + QStringLiteral(": ") +
                           valueTextOf(entry.value()));
        }
        return joined(entries);
    }
    case boost::json::kind::array: {
        const auto &list = value.get_array();
        if (list.empty()) return QStringLiteral("None");
        QStringList items;
        for (const auto &item : list)
            items.append(valueTextOf(item));
        return joined(items);
    }
    default:
        return plainTextOf(value);
    }
}

// Makes a key readable: "lot_size" becomes "Lot size". Only the first character is raised; the
// case of the rest is kept.
QString labelText(const QString &key)
{
    QString label = key;
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (label.isEmpty()) return label;
    // A first character beyond U+FFFF takes two UTF-16 units. They are joined before upper-casing,
    // and width then skips both so that no half is left behind.
    const char32_t first = label.at(0).isHighSurrogate() && label.size() > 1
                               ? QChar::surrogateToUcs4(label.at(0), label.at(1))
                               : label.at(0).unicode();
    const int width = QChar::requiresSurrogates(first) ? 2 : 1;
    return QString::fromUcs4(std::u32string(1, QChar::toUpper(first)).data(), 1) + label.mid(width);
}

QString mnemonicSafe(const QString &text)
{
    // Qt reads a single ampersand in labels and menus as a shortcut mark, so "P&L" is passed as
    // "P&&L" to show as typed. Apply it once only, as a second pass doubles the marks again.
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Items that are not objects are skipped, so an index in the result need not match the index in
// the list. Anything but a list gives an empty result.
std::vector<boost::json::object> records(const boost::json::value &value)
{
    std::vector<boost::json::object> maps;
    const auto *list = value.if_array();
    if (!list) return maps;
    for (const auto &item : *list) {
        // An explicit default storage: a plain copy would keep allocating in the
        // answer's arena and dangle once that answer is released.
        if (const auto *map = item.if_object()) maps.emplace_back(*map, boost::json::storage_ptr());
    }
    return maps;
}

// Both forms of each value reader: a Boost.JSON value and a compact journal record value.
QString plainText(const boost::json::value &value)
{
    return plainTextOf(value);
}

QString plainText(const RecordValue &value)
{
    return plainTextOf(value);
}

// Drops the fraction towards zero, so -2.7 gives -2, and returns none when the result does not
// fit.
std::optional<long long> wholePart(double value)
{
    // -2^63 is the lowest long long; 2^63 is already one past the highest.
    constexpr double kLimit = 9223372036854775808.0;
    const double whole = std::trunc(value);
    // The negated range test also turns away NaN, which fails both comparisons. Casting such a
    // value, or one out of range, would be undefined behaviour.
    if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;
    return static_cast<long long>(whole);
}

std::optional<double> readNumber(const boost::json::value &value)
{
    return readNumberOf(value);
}

std::optional<double> readNumber(const RecordValue &value)
{
    return readNumberOf(value);
}

QString amount(const boost::json::value &value, const std::optional<QString> &currency)
{
    return amountOf(value, currency);
}

QString amount(const RecordValue &value, const std::optional<QString> &currency)
{
    return amountOf(value, currency);
}

QString signedAmount(const boost::json::value &value, const std::optional<QString> &currency)
{
    return signedAmountOf(value, currency);
}

QString signedAmount(const RecordValue &value, const std::optional<QString> &currency)
{
    return signedAmountOf(value, currency);
}

QString overviewResult(const boost::json::value &value, const std::optional<QString> &currency)
{
    return overviewResultOf(value, currency);
}

QString overviewResult(const RecordValue &value, const std::optional<QString> &currency)
{
    return overviewResultOf(value, currency);
}

bool isNonNegativeResult(const boost::json::value &value)
{
    return isNonNegativeResultOf(value);
}

bool isNonNegativeResult(const RecordValue &value)
{
    return isNonNegativeResultOf(value);
}

// The date pattern is looked up during the call, so text made earlier keeps its old form after a
// preference change.
QString tradeDate(const boost::json::value &value)
{
    return tradeDateOf(value);
}

QString tradeDate(const RecordValue &value)
{
    return tradeDateOf(value);
}

// A value that is not a string, null included, gives the same general name as an unknown id.
QString brokerName(const boost::json::value &providerId)
{
    return brokerNameOf(providerId);
}

QString brokerName(const RecordValue &providerId)
{
    return brokerNameOf(providerId);
}

QString valueText(const boost::json::value &value)
{
    return valueTextOf(value);
}

QString valueText(const RecordValue &value)
{
    return valueTextOf(value);
}

} // namespace ambrel

#include "core/json.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>

namespace ambrel {
namespace {

void appendJson(std::string &out, const boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto &entry : value.get_object()) {
            if (!first) out.push_back(',');
            first = false;
            out += boost::json::serialize(boost::json::string_view(entry.key()));
            out.push_back(':');
            appendJson(out, entry.value());
        }
        out.push_back('}');
        return;
    }
    case boost::json::kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto &item : value.get_array()) {
            if (!first) out.push_back(',');
            first = false;
            appendJson(out, item);
        }
        out.push_back(']');
        return;
    }
    case boost::json::kind::double_:
        out += doubleText(value.get_double());
        return;
    default:
        out += boost::json::serialize(value);
    }
}

// No JSON number is NaN, but Boost 1.81 reads a zero with an exponent beyond
// the double range ("0e400") as 0 times infinity. That number is zero.
void mendZeroTimesInfinity(boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::double_:
        if (std::isnan(value.get_double())) value = 0.0;
        return;
    case boost::json::kind::object:
        for (auto &entry : value.get_object())
            mendZeroTimesInfinity(entry.value());
        return;
    case boost::json::kind::array:
        for (auto &item : value.get_array())
            mendZeroTimesInfinity(item);
        return;
    default:
        return;
    }
}

} // namespace

std::string doubleText(double value)
{
    if (!std::isfinite(value)) return "null"; // JSON has no NaN or infinity
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::optional<JsonDocument> parseJsonDocument(const QByteArray &text)
{
    // The arena is reference-counted by every value that uses it, so a copy
    // taken from the document stays valid after the document is gone.
    const boost::json::storage_ptr arena =
        boost::json::make_shared_resource<boost::json::monotonic_resource>();
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(toJsonView(text), error, arena);
    if (error) return std::nullopt;
    mendZeroTimesInfinity(value);
    return std::make_shared<const boost::json::value>(std::move(value));
}

std::optional<boost::json::value> parseJson(const QByteArray &text)
{
    boost::system::error_code error;
    auto value = boost::json::parse(toJsonView(text), error);
    if (error) return std::nullopt;
    mendZeroTimesInfinity(value);
    return value;
}

std::string toJsonText(const boost::json::value &value)
{
    std::string out;
    appendJson(out, value);
    return out;
}

QByteArray toJsonBytes(const boost::json::value &value)
{
    const std::string text = toJsonText(value);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ambrel

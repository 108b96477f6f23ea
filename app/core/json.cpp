#include "core/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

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

// Builds values as Boost.JSON's own parser does, except that each real number is read again
// from its text: Boost.JSON 1.81 misreads some 16- and 17-digit texts by an ulp or two.
struct ExactHandler {
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();
    using error_code = boost::system::error_code;
    using string_view = boost::json::string_view;

    boost::json::value_stack stack;
    std::string number; // the text of a number split across pieces

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }
    bool on_object_begin(error_code &) { return true; }
    bool on_object_end(std::size_t size, error_code &)
    {
        stack.push_object(size);
        return true;
    }
    bool on_array_begin(error_code &) { return true; }
    bool on_array_end(std::size_t size, error_code &)
    {
        stack.push_array(size);
        return true;
    }
    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        stack.push_chars(part);
        return true;
    }
    bool on_key(string_view last, std::size_t, error_code &)
    {
        stack.push_key(last);
        return true;
    }
    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        stack.push_chars(part);
        return true;
    }
    bool on_string(string_view last, std::size_t, error_code &)
    {
        stack.push_string(last);
        return true;
    }
    bool on_number_part(string_view part, error_code &)
    {
        number.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t value, string_view, error_code &)
    {
        number.clear();
        stack.push_int64(value);
        return true;
    }
    bool on_uint64(std::uint64_t value, string_view, error_code &)
    {
        number.clear();
        stack.push_uint64(value);
        return true;
    }
    bool on_double(double value, string_view last, error_code &)
    {
        stack.push_double(exactly(value, last));
        return true;
    }
    bool on_bool(bool value, error_code &)
    {
        stack.push_bool(value);
        return true;
    }
    bool on_null(error_code &)
    {
        stack.push_null();
        return true;
    }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }

    // The correctly rounded value of the number's text; Boost's own reading where the text is
    // out of a double's range (it gives the infinity or zero JSON texts like 1e400 stand for).
    double exactly(double boostValue, string_view last)
    {
        const char *begin = last.data();
        const char *end = begin + last.size();
        if (!number.empty()) {
            number.append(last.data(), last.size());
            begin = number.data();
            end = begin + number.size();
        }
        double value = boostValue;
        const auto [ptr, error] = std::from_chars(begin, end, value);
        number.clear();
        // Boost reads a zero with a huge exponent ("0e400") as 0 times infinity; it is zero.
        if (error != std::errc() || ptr != end) return std::isnan(boostValue) ? 0.0 : boostValue;
        return value;
    }
};

using ExactParser = boost::json::basic_parser<ExactHandler>;

// Feeds one piece; false when the text is no JSON (text after a complete value included).
bool feedParser(ExactParser &parser, const char *data, std::size_t size)
{
    boost::system::error_code error;
    try {
        const std::size_t used = parser.write_some(true, data, size, error);
        return !error && used == size;
    } catch (const std::exception &) {
        return false; // out of memory for this answer
    }
}

// The value once every piece was fed; none when the text ended early or is no JSON.
std::optional<boost::json::value> finishParser(ExactParser &parser)
{
    boost::system::error_code error;
    try {
        if (!parser.done()) parser.write_some(false, nullptr, 0, error);
        if (error || !parser.done()) return std::nullopt;
        return parser.handler().stack.release();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void appendIndented(std::string &out, const boost::json::value &value, int indent, int depth)
{
    const auto newline = [&out, indent](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    if (value.is_object() && !value.get_object().empty()) {
        out += '{';
        bool first = true;
        for (const auto &member : value.get_object()) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            out += boost::json::serialize(boost::json::string_view(member.key()));
            out += ": ";
            appendIndented(out, member.value(), indent, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    if (value.is_array() && !value.get_array().empty()) {
        out += '[';
        bool first = true;
        for (const auto &item : value.get_array()) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            appendIndented(out, item, indent, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    appendJson(out, value);
}

} // namespace

struct JsonStreamDecoder::Parser {
    ExactParser parser{boost::json::parse_options()};
};

JsonStreamDecoder::JsonStreamDecoder() : parser_(std::make_unique<Parser>())
{
    // The arena is reference-counted by every value that uses it, so a copy
    // taken from the document stays valid after the document is gone.
    parser_->parser.handler().stack.reset(
        boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

JsonStreamDecoder::~JsonStreamDecoder() = default;

bool JsonStreamDecoder::feed(const char *data, std::size_t size)
{
    if (failed_) return false;
    failed_ = !feedParser(parser_->parser, data, size);
    return !failed_;
}

std::optional<JsonDocument> JsonStreamDecoder::finish()
{
    if (failed_) return std::nullopt;
    failed_ = true; // one document per decoder
    std::optional<boost::json::value> value = finishParser(parser_->parser);
    if (!value) return std::nullopt;
    return JsonDocument(std::make_shared<const boost::json::value>(std::move(*value)));
}

std::string toIndentedJsonText(const boost::json::value &value, int indent)
{
    std::string out;
    appendIndented(out, value, indent, 0);
    return out;
}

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
    JsonStreamDecoder decoder;
    if (!decoder.feed(text)) return std::nullopt;
    return decoder.finish();
}

std::optional<boost::json::value> parseJson(const QByteArray &text)
{
    ExactParser parser{boost::json::parse_options()};
    parser.handler().stack.reset(boost::json::storage_ptr());
    if (!feedParser(parser, text.constData(), static_cast<std::size_t>(text.size()))) return std::nullopt;
    return finishParser(parser);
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

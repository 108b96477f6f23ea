#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel::service {

// Writes JSON text straight into a string, for answers too large to build as a document first.
// Commas come by themselves; the caller opens and closes in order.
class JsonText {
public:
    explicit JsonText(std::string &out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view text);
    // A string escaped as Boost.JSON writes one ("\n", not "\u000a"), for parts of the answer that
    // used to be written from a document and must keep their exact text.
    void documentString(std::string_view text);
    void integer(std::int64_t number);
    // Always written as a real number ("2.0", not "2"), so it reads back as one; a value that is
    // not finite is written as null.
    void real(double number);
    void null();
    void boolean(bool value);
    void value(const boost::json::value &value);
    // A value that is already JSON text, written as it is.
    void raw(std::string_view json);

private:
    void separate();

    std::string &out_;
    bool first_ = true;
};

} // namespace ambrel::service

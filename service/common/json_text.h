#pragma once

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ambrel::service {

// Writes JSON text straight into a string, for answers too large to build as a document first.
// Commas come by themselves; the caller opens and closes in order. Text is gathered in a small
// buffer and reaches the string in large pieces: call flush() (or let the writer go) before
// reading the string.
class JsonText {
public:
    explicit JsonText(std::string &out) : out_(out) {}
    ~JsonText() { flush(); }
    JsonText(const JsonText &) = delete;
    JsonText &operator=(const JsonText &) = delete;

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

    void flush();

private:
    static constexpr std::size_t kBufferBytes = 16 * 1024;

    void separate()
    {
        if (!first_) put(',');
        first_ = false;
    }
    void put(char c)
    {
        if (used_ == kBufferBytes) flush();
        buffer_[used_++] = c;
    }
    void put(std::string_view text)
    {
        if (text.size() > kBufferBytes - used_) {
            flush();
            if (text.size() > kBufferBytes) return (void)out_.append(text);
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    template <bool documentStyle> void quoted(std::string_view text);

    std::string &out_;
    bool first_ = true;
    std::size_t used_ = 0;
    std::array<char, kBufferBytes> buffer_;
};

} // namespace ambrel::service

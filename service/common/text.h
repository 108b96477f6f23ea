#pragma once

#include <cstddef>
#include <string_view>

namespace ambrel::service {

std::size_t characterCount(std::string_view utf8);
// Counts as the app does (UTF-16 code units), so the service and the app agree on a text's length.
std::size_t utf16Length(std::string_view utf8);
std::string_view trimmed(std::string_view text);
// Whether the (valid UTF-8) text holds a character that is never shown as itself: a C0 or C1 control,
// DEL, or a mark that reorders the text around it (bidirectional marks, embeddings, overrides and
// isolates). Tabs and line breaks pass only in text of several lines.
bool hasHiddenControls(std::string_view utf8, bool severalLines);

} // namespace ambrel::service

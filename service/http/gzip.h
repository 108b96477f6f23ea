#pragma once

#include <string>
#include <string_view>

namespace ambrel::service {

// The text gzip-compressed at a fast level: answers are made often and read at once, so speed counts
// more than the last few percent of size.
std::string gzipped(std::string_view text);

// Whether an Accept-Encoding value allows gzip (a "q=0" refuses it).
bool acceptsGzip(std::string_view acceptEncoding);

} // namespace ambrel::service

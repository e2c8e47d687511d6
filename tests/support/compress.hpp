#pragma once

#include <string>
#include <string_view>

namespace tenvar::testing {

// Compressed forms of a body, for Content-Encoding tests.
std::string Gzip(std::string_view data);
std::string Deflate(std::string_view data);  // zlib-wrapped, as HTTP's "deflate"
std::string Brotli(std::string_view data);
// `size` zero bytes, gzip-compressed, built without holding them all.
std::string GzipZeros(std::size_t size);

}  // namespace tenvar::testing

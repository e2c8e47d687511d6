#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "support/error.hpp"

namespace tenvar::search {

// The tenth redirect answer in a row ends a request with an error.
inline constexpr int kRedirectLimit = 10;
// A result page is a few hundred KiB; anything far larger is not one.
inline constexpr std::size_t kMaxPageBytes = 8u << 20;
inline constexpr std::string_view kUserAgent = "tenvar/0.1.0";

struct HttpLimits {
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds total_timeout;  // the whole exchange, redirects and body included
    std::size_t max_body_bytes = kMaxPageBytes;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // decoded from any content encoding
};

struct HttpGetError {
    // Which of the request's limits ended it, if one did.
    enum class Limit { kNone, kTime, kSize };

    Error error;  // text: Get "<url>": <reason>
    // True when the final answer's head had arrived and reading its body
    // failed; false when no answer came (lookup, connection, TLS, redirect
    // limit) or a limit (time, size) was exceeded.
    bool body_read_failed = false;
    Limit limit = Limit::kNone;
};

// GET of url over the shared connection cache: redirects followed, no header
// of our own beyond the client's identification, any status accepted.
tl::expected<HttpResponse, HttpGetError> HttpGet(std::string_view url, const HttpLimits& limits);

}  // namespace tenvar::search

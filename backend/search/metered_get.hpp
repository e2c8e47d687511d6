#pragma once

#include <string_view>

#include "search/http_get.hpp"

namespace tenvar::search {

// HttpGet, counted and timed in the search metrics by outcome.
tl::expected<HttpResponse, HttpGetError> MeteredHttpGet(std::string_view url, const HttpLimits& limits);

}  // namespace tenvar::search

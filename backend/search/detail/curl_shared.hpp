#pragma once

#include <curl/curl.h>

#include <memory>

namespace tenvar::search::detail {

using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A request handle with default options, tied to the process-wide DNS cache
// and TLS session cache, which every thread shares under locks. Open
// connections are not shared between threads (libcurl does not support that):
// each handle keeps its own, and a released handle goes back to a small idle
// pool so the next request reuses them. libcurl is initialised on first use.
// Null if libcurl could not give a handle.
CurlEasy NewSharedEasyHandle();

}  // namespace tenvar::search::detail

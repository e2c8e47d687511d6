#pragma once

#include <curl/curl.h>

#include <memory>

namespace tenvar::search::detail {

using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A fresh request handle tied to the process-wide connection cache, DNS cache
// and TLS session cache, which every thread shares under locks. libcurl is
// initialised on first use. Null if libcurl could not give a handle.
CurlEasy NewSharedEasyHandle();

}  // namespace tenvar::search::detail

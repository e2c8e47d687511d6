#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tenvar::search {

inline constexpr std::string_view kDefaultScholarBaseUrl = "https://scholar.google.com";
// Long enough for a slow result page, short enough that a silent service
// doesn't hold a request worker for long.
inline constexpr std::chrono::seconds kDefaultScholarTimeout{10};

// Longer than any page takes; bounds the setting so it can't overflow a clock.
inline constexpr std::chrono::seconds kMaxScholarTimeout{24 * 60 * 60};

// SCHOLAR_BASE_URL and SCHOLAR_TIMEOUT.
struct ScholarSettings {
    std::string base_url{kDefaultScholarBaseUrl};
    std::chrono::seconds timeout = kDefaultScholarTimeout;
};

}  // namespace tenvar::search

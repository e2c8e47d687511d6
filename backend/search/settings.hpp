#pragma once

#include <chrono>
#include <string>

namespace tenvar::search {

inline constexpr std::string_view kDefaultScholarBaseUrl = "https://scholar.google.com";
// Long enough for a slow result page, short enough that a silent service
// doesn't hold a request worker for long.
inline constexpr std::chrono::seconds kDefaultScholarTimeout{10};

// Longer than any page takes; bounds the setting so it can't overflow a clock.
inline constexpr std::chrono::seconds kMaxScholarTimeout{24 * 60 * 60};

struct ScholarSettings {
    std::string base_url{kDefaultScholarBaseUrl};
    std::chrono::seconds timeout = kDefaultScholarTimeout;
};

// Reads SCHOLAR_BASE_URL and SCHOLAR_TIMEOUT (whole seconds, at least 1, at
// most a day) from the environment; an unset, empty or unusable value keeps
// its default, a longer timeout is cut to a day.
ScholarSettings ScholarSettingsFromEnv();

}  // namespace tenvar::search

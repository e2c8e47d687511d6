/*
 * Reads the search settings from the environment and keeps the defaults for values that are
 * missing or unusable, without reporting an error.
 */
#include "search/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tenvar::search {

namespace {

// An unset variable and an empty one look the same to the caller.
std::string_view Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

ScholarSettings ScholarSettingsFromEnv() {
    ScholarSettings settings;
    if (auto base = Env("SCHOLAR_BASE_URL"); !base.empty()) settings.base_url = base;
    if (auto text = Env("SCHOLAR_TIMEOUT"); !text.empty()) {
        long seconds = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole text must be a positive number: "30" is taken, while "30s", "0", "-5" and a
        // number too big for long leave the default. 100000 is cut to 86400, one day.
        if (ec == std::errc() && end == text.data() + text.size() && seconds > 0) {
            settings.timeout = std::min(std::chrono::seconds(seconds), kMaxScholarTimeout);
        }
    }
    return settings;
}

}  // namespace tenvar::search

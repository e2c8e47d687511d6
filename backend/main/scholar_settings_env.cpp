/*
 * Fills the search settings from the environment without any way to report an error: a timeout
 * that can't be used leaves the default in place, and the base URL is taken as it stands.
 */
#include "main/scholar_settings_env.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "main/env.hpp"

namespace tenvar::app {

search::ScholarSettings ScholarSettingsFromEnv() {
    search::ScholarSettings settings;
    if (std::string_view base = EnvText("SCHOLAR_BASE_URL"); !base.empty()) settings.base_url = base;
    if (std::string_view text = EnvText("SCHOLAR_TIMEOUT"); !text.empty()) {
        long seconds = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc() && end == text.data() + text.size() && seconds > 0) {
            // Reached only for a whole number above zero, so "10s", "0" and "-5" keep the default.
            settings.timeout = std::min(std::chrono::seconds(seconds), search::kMaxScholarTimeout);
        }
    }
    return settings;
}

}  // namespace tenvar::app

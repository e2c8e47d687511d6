/*
 * Reads the two limits of the review schedule over the defaults of `ScheduleSettings`. Each value
 * is parsed as a whole and compared with the bounds that type declares; the first one refused ends
 * the reading with an error.
 */
#include "main/review_settings_env.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "main/env.hpp"

namespace tenvar::app {

namespace {

using models::ScheduleSettings;

// Digits with at most one decimal point; no sign, exponent or space.
bool IsPlainDecimal(std::string_view text) {
    // ".9" and "1." pass, "1.2.3" has too many points, and "." alone fails for want of a digit.
    int points = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return points <= 1 && digits > 0;
}

}  // namespace

Result<ScheduleSettings> ReviewSettingsFromEnv() {
    ScheduleSettings settings;
    if (std::string_view text = EnvText("REVIEW_RETENTION"); !text.empty()) {
        double v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The plain-decimal test also keeps out "nan", which from_chars would parse and which
        // neither range comparison would catch. The range in the message is written by hand and
        // has to follow the constants.
        if (!IsPlainDecimal(text) || ec != std::errc() || end != text.data() + text.size() ||
            v < ScheduleSettings::kMinRetention || v > ScheduleSettings::kMaxRetention) {
            return Fail("invalid REVIEW_RETENTION: " + std::string(text) + " (a decimal from 0.70 to 0.99)");
        }
        settings.retention = v;
    }
    if (std::string_view text = EnvText("REVIEW_MAX_INTERVAL"); !text.empty()) {
        int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // "30.5" fails because parsing stops at the point, and a number too large for int64_t
        // fails through `ec`.
        if (ec != std::errc() || end != text.data() + text.size() || v < ScheduleSettings::kMinMaxIntervalDays ||
            v > ScheduleSettings::kMaxMaxIntervalDays) {
            return Fail("invalid REVIEW_MAX_INTERVAL: " + std::string(text) + " (whole days from 1 to 36500)");
        }
        settings.max_interval_days = v;
    }
    return settings;
}

}  // namespace tenvar::app

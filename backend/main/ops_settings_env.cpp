/*
 * Builds the monitoring and stop settings by starting from the defaults of `ops::OpsSettings` and
 * overwriting a field once its text has passed its checks. The first bad value ends the reading
 * and comes back as an error in place of the settings, so a caller never gets a half-filled
 * result.
 */
#include "main/ops_settings_env.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "main/env.hpp"

namespace tenvar::app {

namespace {

// A stop that waits longer than a day is a typing error, not a setting.
constexpr double kMaxStopSeconds = 86'400;

std::optional<std::string_view> Env(const char* name) {
    std::string_view value = EnvText(name);
    if (value.empty()) return std::nullopt;
    return value;
}

Error Invalid(const char* name, std::string_view value) {
    return Error{"invalid " + std::string(name) + ": " + std::string(value)};
}

// The number has to use up the whole text, so "5s" fails because `end` stops at the "s". The range
// test is negated as a whole because from_chars also accepts "nan", which compares false with both
// bounds and is refused this way.
Result<std::chrono::milliseconds> Seconds(const char* name, std::chrono::milliseconds fallback) {
    std::optional<std::string_view> text = Env(name);
    if (!text) return fallback;
    double seconds = -1;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec != std::errc() || end != text->data() + text->size() || !(seconds >= 0 && seconds <= kMaxStopSeconds)) {
        return Fail(Invalid(name, *text));
    }
    // Anything below a millisecond is cut off: 1.5 gives 1500 ms, 0.0004 gives 0.
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

}  // namespace

Result<ops::OpsSettings> OpsSettingsFromEnv() {
    ops::OpsSettings settings;
    if (std::optional<std::string_view> port = Env("ADMIN_PORT")) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535) {
            return Fail(Invalid("ADMIN_PORT", *port));
        }
        // Narrowing is harmless only after the range check above; without it 65536 would wrap to
        // 0.
        settings.admin_port = static_cast<uint16_t>(value);
    }
    if (std::optional<std::string_view> host = Env("ADMIN_HOST")) {
        // The listener binds an IPv4 address, as the main port does; a name
        // would be resolved at each start and could land elsewhere.
        in_addr parsed{};
        // inet_pton wants a null-terminated string, which a string_view does not promise, hence
        // the copy.
        if (::inet_pton(AF_INET, std::string(*host).c_str(), &parsed) != 1) return Fail(Invalid("ADMIN_HOST", *host));
        settings.admin_host = std::string(*host);
    }
    Result<std::chrono::milliseconds> delay = Seconds("SHUTDOWN_DELAY", settings.shutdown_delay);
    if (!delay) return Fail(delay.error());
    settings.shutdown_delay = *delay;
    Result<std::chrono::milliseconds> timeout = Seconds("SHUTDOWN_TIMEOUT", settings.shutdown_timeout);
    if (!timeout) return Fail(timeout.error());
    settings.shutdown_timeout = *timeout;
    return settings;
}

}  // namespace tenvar::app

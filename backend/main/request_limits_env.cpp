#include "main/request_limits_env.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tenvar::app {

namespace {

// Far beyond any sensible value, and small enough that no sum overflows.
constexpr std::uint64_t kMaxSetting = std::uint64_t{1} << 48;

// The setting's value; nullopt when unset or empty. Fails on anything but a decimal number.
Result<std::optional<std::uint64_t>> Number(const char* name, bool zero_allowed) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || *raw == '\0') return std::optional<std::uint64_t>();
    std::string_view text(raw);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > kMaxSetting || (value == 0 && !zero_allowed)) {
        return Fail("invalid " + std::string(name) + ": " + std::string(text));
    }
    return std::optional<std::uint64_t>(value);
}

}  // namespace

Result<web::RequestLimits> RequestLimitsFromEnv() {
    web::RequestLimits limits;
    auto header_timeout = Number("HEADER_TIMEOUT", true);
    if (!header_timeout) return Fail(std::move(header_timeout.error()));
    if (*header_timeout) limits.header_timeout = std::chrono::seconds(**header_timeout);
    auto body_min_rate = Number("BODY_MIN_RATE", true);
    if (!body_min_rate) return Fail(std::move(body_min_rate.error()));
    if (*body_min_rate) limits.body_min_rate = **body_min_rate;
    auto body_memory = Number("BODY_MEMORY", false);
    if (!body_memory) return Fail(std::move(body_memory.error()));
    if (*body_memory) limits.body_memory = **body_memory;
    return limits;
}

}  // namespace tenvar::app

#include "main/request_limits_env.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/env.hpp"

namespace tenvar::app {

namespace {

// Far beyond any sensible value, and small enough that no sum overflows.
constexpr std::uint64_t kMaxSetting = std::uint64_t{1} << 48;
// Far beyond any sensible wait, and small enough that a deadline this far
// ahead still fits the clock.
constexpr double kMaxSeconds = 1e9;

std::optional<std::string_view> Env(const char* name) {
    std::string_view value = EnvText(name);
    if (value.empty()) return std::nullopt;
    return value;
}

Error Invalid(const char* name, std::string_view text) {
    return Error{"invalid " + std::string(name) + ": " + std::string(text)};
}

// The setting's value; nullopt when unset or empty. Fails on anything but a decimal number.
Result<std::optional<std::uint64_t>> Number(const char* name, bool zero_allowed) {
    std::optional<std::string_view> text = Env(name);
    if (!text) return std::optional<std::uint64_t>();
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value > kMaxSetting ||
        (value == 0 && !zero_allowed)) {
        return Fail(Invalid(name, *text));
    }
    return std::optional<std::uint64_t>(value);
}

// A duration in seconds, decimal fractions allowed (0.5); nullopt when unset or empty.
Result<std::optional<std::chrono::milliseconds>> Seconds(const char* name) {
    std::optional<std::string_view> text = Env(name);
    if (!text) return std::optional<std::chrono::milliseconds>();
    double seconds = -1;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds, std::chars_format::fixed);
    if (ec != std::errc() || end != text->data() + text->size() || !(seconds >= 0 && seconds <= kMaxSeconds)) {
        return Fail(Invalid(name, *text));
    }
    // Rounded up: a tiny bound must not turn into none.
    return std::optional<std::chrono::milliseconds>(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

}  // namespace

Result<http::RequestLimits> RequestLimitsFromEnv() {
    http::RequestLimits limits;
    auto header_timeout = Number("HEADER_TIMEOUT", true);
    if (!header_timeout) return Fail(std::move(header_timeout.error()));
    if (*header_timeout) limits.header_timeout = std::chrono::seconds(**header_timeout);
    auto body_min_rate = Number("BODY_MIN_RATE", true);
    if (!body_min_rate) return Fail(std::move(body_min_rate.error()));
    if (*body_min_rate) limits.body_min_rate = **body_min_rate;
    auto body_memory = Number("BODY_MEMORY", false);
    if (!body_memory) return Fail(std::move(body_memory.error()));
    if (*body_memory) limits.body_memory = **body_memory;
    auto send_timeout = Seconds("SEND_TIMEOUT");
    if (!send_timeout) return Fail(std::move(send_timeout.error()));
    if (*send_timeout) limits.send_timeout = **send_timeout;
    auto spool_disk = Number("SPOOL_DISK", false);
    if (!spool_disk) return Fail(std::move(spool_disk.error()));
    if (*spool_disk) limits.spool_disk = **spool_disk;
    auto spool_memory = Number("SPOOL_MEMORY", true);
    if (!spool_memory) return Fail(std::move(spool_memory.error()));
    if (*spool_memory) limits.spool_memory = **spool_memory;
    if (std::optional<std::string_view> dir = Env("TMPDIR")) limits.spool_dir = std::string(*dir);
    return limits;
}

}  // namespace tenvar::app

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tenvar {

// An instant with nanosecond resolution and the UTC offset it is shown in.
// The default value is the zero time, 0001-01-01T00:00:00Z.
struct Time {
    static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

    int64_t unix_seconds = kZeroUnix;
    int32_t nanos = 0;           // 0..999'999'999
    int32_t offset_seconds = 0;  // east of UTC

    bool IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }

    // The system clock, shown in the process's local time zone.
    static Time Now();
    // The same instant shown in the process's local time zone.
    Time InLocalZone() const;

    friend bool operator==(const Time& a, const Time& b) {
        return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
    }
};

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z" for a
// zero offset: 2024-06-03T12:30:00.12Z, 2024-06-03T14:30:00+02:00.
std::string FormatRfc3339(const Time& t);
// The same, appended to `out`.
void AppendRfc3339(std::string& out, const Time& t);
std::optional<Time> ParseRfc3339(std::string_view text);

// PostgreSQL's timestamptz output (ISO DateStyle): "2024-06-03 12:30:00.12+00",
// with an offset of hours, hours:minutes or hours:minutes:seconds.
std::optional<Time> ParsePgTimestamp(std::string_view text);

// "2024/06/03 12:30:00" in local time, the prefix of dated log lines.
std::string LocalLogStamp();

}  // namespace tenvar

/*
 * Converts between points in time and their text forms, and finds the local zone's offset for a
 * given second. A Time keeps its instant as Unix seconds in UTC, with the offset beside it for
 * display: formatting adds the offset before splitting the seconds into a date, and both parsers
 * read the written clock time first and then subtract the offset. ParseDateTime does the part the
 * two parsers share, and the calendar arithmetic works on plain day counts without the C library.
 */
#include "support/time.hpp"

#include <time.h>

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace tenvar {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01 this gives y = 1969, era = 4, yoe = 369, doy = 306 and doe =
    // 135080, and the return line comes to 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: -1 falls
    // in era -1 with yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before the n-th month after March: 31 for April, 61
    // for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil CivilFromUnix(int64_t secs) {
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // A time before 1970 leaves a negative remainder. For -1 this gives day -1 and second 86399,
    // that is 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: for doe = 146096 it makes 145999 / 365 = 399, where 146000 would give a year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 counted from March are January and February, which the next line moves into
    // the following year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    return Civil{y,
                 m,
                 d,
                 static_cast<unsigned>(rem / 3600),
                 static_cast<unsigned>(rem / 60 % 60),
                 static_cast<unsigned>(rem % 60)};
}

// Seconds east of UTC in force at that instant, or 0 when the time cannot be converted.
int32_t ZoneOffset(int64_t unix_seconds) {
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
}

// localtime_r takes a process-wide lock and walks the zone's rules, and a
// listing asks for hundreds of times that mostly share an hour. Each thread
// remembers the last hour whose first and last second have the same offset;
// an hour holding a change of offset is never remembered.
int32_t LocalOffset(int64_t unix_seconds) {
    struct HourOffset {
        // No number of seconds divided by 3600 reaches this value, so the first call on a thread
        // always misses.
        int64_t hour = INT64_MIN;
        int32_t offset = 0;
    };
    thread_local HourOffset cached;
    // Rounds down for negative times too: second -1 belongs to hour -1, not hour 0.
    int64_t hour = unix_seconds >= 0 ? unix_seconds / 3600 : (unix_seconds - 3599) / 3600;
    if (hour == cached.hour) return cached.offset;
    int32_t first = ZoneOffset(hour * 3600);
    if (first != ZoneOffset(hour * 3600 + 3599)) return ZoneOffset(unix_seconds);
    cached = {hour, first};
    return first;
}

// Reads exactly n digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& out) {
    // Callers may pass a position near or past the end; out is written only on success.
    if (pos + n > text.size()) return false;
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    out = v;
    return true;
}

bool ValidDate(unsigned y, unsigned m, unsigned d) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, which m = 0 or 13 would take out of bounds.
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "YYYY-MM-DD?HH:MM:SS[.fraction]" with `sep` between date and time; returns the
// position after it.
bool ParseDateTime(std::string_view text, char sep, Time& t, std::size_t& pos) {
    unsigned y, mo, d, h, mi, s;
    // The length check stands before the first direct text[...] access and covers all of them;
    // Digits checks its own bounds.
    if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
        !Digits(text, 8, 2, d) || text[10] != sep || !Digits(text, 11, 2, h) || text[13] != ':' ||
        !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
        return false;
    }
    // A leap second written as :60 is refused.
    if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    pos = 19;
    int32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits after the ninth are read but dropped, so the value is cut, not rounded, and
            // fits 32 bits. ".5" becomes 5 here and 500000000 after the padding below.
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return false;
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    // Counts the clock time as if it were UTC; the caller subtracts the offset once it has read
    // the zone. Nothing is written to t before this point.
    t.unix_seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    t.nanos = nanos;
    return true;
}

}  // namespace

Time Time::Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    Time t;
    t.unix_seconds = ts.tv_sec;
    t.nanos = static_cast<int32_t>(ts.tv_nsec);
    t.offset_seconds = LocalOffset(t.unix_seconds);
    return t;
}

Time Time::InLocalZone() const {
    Time t = *this;
    // Looks up the offset for this instant, not for today, so summer and winter times each get
    // their own. The instant stays the same.
    t.offset_seconds = LocalOffset(unix_seconds);
    return t;
}

void AppendRfc3339(std::string& out, const Time& t) {
    Civil c = CivilFromUnix(t.unix_seconds + t.offset_seconds);
    // Written into a local buffer and appended once: a listing formats
    // hundreds of these.
    char buf[64];
    char* p = buf;
    auto two = [&p](unsigned v) {
        *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    if (c.year >= 0 && c.year <= 9999) {
        const auto y = static_cast<unsigned>(c.year);
        two(y / 100);
        two(y % 100);
    } else {
        // Years reachable from 64-bit seconds have at most 12 digits and a sign, so 24 bytes hold
        // them and the returned length is what was written.
        p += std::snprintf(p, 24, "%04lld", static_cast<long long>(c.year));
    }
    *p++ = '-';
    two(c.month);
    *p++ = '-';
    two(c.day);
    *p++ = 'T';
    two(c.hour);
    *p++ = ':';
    two(c.minute);
    *p++ = ':';
    two(c.second);
    if (t.nanos != 0) {
        // Nine digits, trailing zeros dropped.
        *p++ = '.';
        auto nanos = static_cast<unsigned>(t.nanos);
        // Fills from the right so leading zeros stay: 5000000 becomes 005000000, then "005" once
        // the trailing zeros go.
        for (int i = 8; i >= 0; --i, nanos /= 10) p[i] = static_cast<char>('0' + nanos % 10);
        int len = 9;
        while (len > 0 && p[len - 1] == '0') --len;
        p += len;
    }
    if (t.offset_seconds == 0) {
        *p++ = 'Z';
    } else {
        int32_t off = t.offset_seconds;
        *p++ = off < 0 ? '-' : '+';
        // The sign is already written, so the division works on the size alone: -12600 gives
        // "-03:30".
        if (off < 0) off = -off;
        two(static_cast<unsigned>(off / 3600));
        *p++ = ':';
        two(static_cast<unsigned>(off / 60 % 60));
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string FormatRfc3339(const Time& t) {
    std::string out;
    // The longest text for a four-digit year has 35 characters: 19 for date and time, 10 for the
    // fraction, 6 for the offset.
    out.reserve(36);
    AppendRfc3339(out, t);
    return out;
}

std::optional<Time> ParseRfc3339(std::string_view text) {
    Time t;
    std::size_t pos = 0;
    if (!ParseDateTime(text, 'T', t, pos)) return std::nullopt;
    std::string_view zone = text.substr(pos);
    if (zone == "Z") {
        t.offset_seconds = 0;
        return t;
    }
    unsigned h, m;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, h) || zone[3] != ':' ||
        !Digits(zone, 4, 2, m) || h > 23 || m > 59) {
        return std::nullopt;
    }
    int32_t off = static_cast<int32_t>(h * 3600 + m * 60);
    if (zone[0] == '-') off = -off;
    t.offset_seconds = off;
    // 12:00:00+02:00 is the instant 10:00:00 UTC, hence minus: 7200 seconds are taken off.
    t.unix_seconds -= off;
    return t;
}

std::optional<Time> ParsePgTimestamp(std::string_view text) {
    Time t;
    std::size_t pos = 0;
    if (!ParseDateTime(text, ' ', t, pos)) return std::nullopt;
    std::string_view zone = text.substr(pos);
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    unsigned h = 0, m = 0, s = 0;
    if (!Digits(zone, 1, 2, h)) return std::nullopt;
    // The minutes and then the seconds of the offset are optional: "+02", "+05:30" and "+05:53:28"
    // all parse.
    std::size_t at = 3;
    if (at < zone.size()) {
        if (zone[at] != ':' || !Digits(zone, at + 1, 2, m)) return std::nullopt;
        at += 3;
    }
    if (at < zone.size()) {
        if (zone[at] != ':' || !Digits(zone, at + 1, 2, s)) return std::nullopt;
        at += 3;
    }
    // Anything left after the offset, such as " BC", makes the whole text fail.
    if (at != zone.size()) return std::nullopt;
    int32_t off = static_cast<int32_t>(h * 3600 + m * 60 + s);
    if (zone[0] == '-') off = -off;
    t.offset_seconds = off;
    t.unix_seconds -= off;
    return t;
}

std::string LocalLogStamp() {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace tenvar

#include "support/time.hpp"

#include <time.h>

#include <charconv>
#include <cstdio>

namespace tenvar {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil CivilFromUnix(int64_t secs) {
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    return Civil{y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
                 static_cast<unsigned>(rem % 60)};
}

int32_t LocalOffset(int64_t unix_seconds) {
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
}

// Reads exactly n digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& out) {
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
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "YYYY-MM-DD?HH:MM:SS[.fraction]" with `sep` between date and time; returns the
// position after it.
bool ParseDateTime(std::string_view text, char sep, Time& t, std::size_t& pos) {
    unsigned y, mo, d, h, mi, s;
    if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
        !Digits(text, 8, 2, d) || text[10] != sep || !Digits(text, 11, 2, h) || text[13] != ':' ||
        !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
        return false;
    }
    if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    pos = 19;
    int32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return false;
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    t.unix_seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    t.nanos = nanos;
    return true;
}

void Append2(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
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
    t.offset_seconds = LocalOffset(unix_seconds);
    return t;
}

std::string FormatRfc3339(const Time& t) {
    Civil c = CivilFromUnix(t.unix_seconds + t.offset_seconds);
    std::string out;
    out.reserve(36);
    char year[24];
    int n = std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    out.append(year, static_cast<std::size_t>(n));
    out += '-';
    Append2(out, c.month);
    out += '-';
    Append2(out, c.day);
    out += 'T';
    Append2(out, c.hour);
    out += ':';
    Append2(out, c.minute);
    out += ':';
    Append2(out, c.second);
    if (t.nanos != 0) {
        char frac[10];
        std::snprintf(frac, sizeof frac, "%09d", t.nanos);
        std::size_t len = 9;
        while (len > 0 && frac[len - 1] == '0') --len;
        out += '.';
        out.append(frac, len);
    }
    if (t.offset_seconds == 0) {
        out += 'Z';
    } else {
        int32_t off = t.offset_seconds;
        out += off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        Append2(out, static_cast<unsigned>(off / 3600));
        out += ':';
        Append2(out, static_cast<unsigned>(off / 60 % 60));
    }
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
    std::size_t at = 3;
    if (at < zone.size()) {
        if (zone[at] != ':' || !Digits(zone, at + 1, 2, m)) return std::nullopt;
        at += 3;
    }
    if (at < zone.size()) {
        if (zone[at] != ':' || !Digits(zone, at + 1, 2, s)) return std::nullopt;
        at += 3;
    }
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

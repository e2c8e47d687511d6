/*
 * Turns doubles into comma-separated text and back without loss, and builds a learner's schedule
 * and calibration bins on top of that. Writing goes through DoubleText, whose output
 * std::from_chars reads back as the same double; list reading goes through ParseNumberList, which
 * wants as many numbers as the caller's span holds. The two readers treat a bad list differently:
 * ReadSchedule fails, while ReadCalibration gives empty bins.
 */
#include "repo/detail/learner_schedule.hpp"

#include <charconv>
#include <cmath>

namespace tenvar::repo::detail {

std::string NumberList(std::span<const double> values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ',';
        out += DoubleText(v);
    }
    return out;
}

// Parses straight into out, so after a false the span may hold the numbers read before the fault.
// With room for two, "1,2" passes, while "1" and "1,2,3" fail.
bool ParseNumberList(std::string_view text, std::span<double> out) {
    std::size_t n = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (n < out.size()) {
        auto [next, ec] = std::from_chars(at, end, out[n]);
        // std::from_chars also accepts "inf" and "nan", so finiteness needs its own test.
        if (ec != std::errc() || !std::isfinite(out[n])) return false;
        ++n;
        at = next;
        if (at == end) break;
        if (*at != ',') return false;
        ++at;
    }
    return n == out.size() && at == end;
}

std::string DoubleText(double v) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

double DoubleAt(const storage::Rows& rows, int row, int col) {
    std::string_view text = rows.Text(row, col);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

namespace {

// Three numbers per bin: mean predicted, observed, count.
constexpr std::size_t kNumbersPerBin = 3;

}  // namespace

std::string CalibrationText(const std::array<models::CalibrationBin, models::kCalibrationBins>& bins) {
    std::array<double, models::kCalibrationBins * kNumbersPerBin> numbers{};
    for (std::size_t i = 0; i < bins.size(); ++i) {
        numbers[i * kNumbersPerBin] = bins[i].mean_predicted;
        numbers[i * kNumbersPerBin + 1] = bins[i].observed;
        numbers[i * kNumbersPerBin + 2] = static_cast<double>(bins[i].count);
    }
    return NumberList(numbers);
}

std::array<models::CalibrationBin, models::kCalibrationBins> ReadCalibration(std::string_view text) {
    std::array<models::CalibrationBin, models::kCalibrationBins> bins{};
    std::array<double, models::kCalibrationBins * kNumbersPerBin> numbers{};
    // Returns before any copying, so a half-parsed list never shows up as half-filled bins.
    if (!ParseNumberList(text, numbers)) return bins;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        bins[i].mean_predicted = numbers[i * kNumbersPerBin];
        bins[i].observed = numbers[i * kNumbersPerBin + 1];
        bins[i].count = static_cast<int64_t>(numbers[i * kNumbersPerBin + 2]);
    }
    return bins;
}

Result<models::LearnerSchedule> ReadSchedule(const storage::Rows& rows, int row, int weights_col, int retention_col) {
    models::LearnerSchedule schedule;
    if (!rows.IsNull(row, weights_col)) {
        models::Weights w{};
        if (!ParseNumberList(rows.Text(row, weights_col), w)) return Fail("review_parameters: unreadable weights");
        schedule.weights = w;
    }
    if (!rows.IsNull(row, retention_col)) schedule.retention = DoubleAt(rows, row, retention_col);
    return schedule;
}

}  // namespace tenvar::repo::detail

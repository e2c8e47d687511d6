#include "models/review_schedule.hpp"

#include <algorithm>
#include <cmath>

namespace tenvar::models {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The model's default weights, w0 to w20.
constexpr std::array<double, 21> kWeights = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                             0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                             1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36500;
constexpr double kMinDifficulty = 1;
constexpr double kMaxDifficulty = 10;

double Decay() { return -kWeights[20]; }

// Chosen so that R(S, S) = 0.9: stability is the time to 90 % recall.
double Factor() { return std::pow(0.9, 1 / Decay()) - 1; }

double W(int i) { return kWeights[static_cast<std::size_t>(i)]; }

int GradeValue(int index) { return index + 1; }

double ClampStability(double s) { return std::clamp(s, kMinStability, kMaxStability); }

double ClampDifficulty(double d) { return std::clamp(d, kMinDifficulty, kMaxDifficulty); }

// The difficulty a new card starts at for grade g, before clamping.
double InitialDifficulty(int g) { return W(4) - std::exp(W(5) * (g - 1)) + 1; }

double NextDifficulty(double d, int g) {
    double delta = -W(6) * (g - 3);
    double damped = d + delta * (10 - d) / 9;
    // Pulled slightly towards the easy start, which is deliberately left unclamped.
    return ClampDifficulty(W(7) * InitialDifficulty(4) + (1 - W(7)) * damped);
}

double StabilityAfterRecall(const Memory& m, double recall, int g) {
    double hard_penalty = g == 2 ? W(15) : 1;
    double easy_bonus = g == 4 ? W(16) : 1;
    double growth = std::exp(W(8)) * (11 - m.difficulty) * std::pow(m.stability, -W(9)) *
                    (std::exp(W(10) * (1 - recall)) - 1) * hard_penalty * easy_bonus;
    return ClampStability(m.stability * (1 + growth));
}

double StabilityAfterLapse(const Memory& m, double recall) {
    double s = W(11) * std::pow(m.difficulty, -W(12)) * (std::pow(m.stability + 1, W(13)) - 1) *
               std::exp(W(14) * (1 - recall));
    return ClampStability(std::min(s, m.stability));
}

int64_t Interval(double stability, const ScheduleSettings& settings) {
    double days = stability / Factor() * (std::pow(settings.retention, 1 / Decay()) - 1);
    return std::clamp(static_cast<int64_t>(std::llround(days)), int64_t{1}, settings.max_interval_days);
}

// Each better grade waits at least a day longer than the one below it.
void OrderIntervals(std::array<int64_t, kGradeCount>& days, int64_t max_days) {
    days[0] = std::min(days[0], days[1]);
    days[1] = std::max(days[1], days[0] + 1);
    days[2] = std::max(days[2], days[1] + 1);
    days[3] = std::max(days[3], days[2] + 1);
    // The ordering may push past the longest allowed wait; that limit wins.
    for (int64_t& d : days) d = std::min(d, max_days);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t ElapsedDays(const Time& from, const Time& to) {
    return FloorDiv(to.unix_seconds, kSecondsPerDay) - FloorDiv(from.unix_seconds, kSecondsPerDay);
}

double RecallProbability(double elapsed_days, double stability) {
    return std::pow(1 + Factor() * elapsed_days / stability, Decay());
}

SchedulePlan Plan(const std::optional<ReviewedMemory>& current, const Time& at, const ScheduleSettings& settings) {
    SchedulePlan plan;
    for (int i = 0; i < kGradeCount; ++i) {
        int g = GradeValue(i);
        Memory& next = plan.memory[static_cast<std::size_t>(i)];
        if (!current) {
            next.stability = ClampStability(W(i));
            next.difficulty = ClampDifficulty(InitialDifficulty(g));
            continue;
        }
        plan.elapsed_days = std::max<int64_t>(0, ElapsedDays(current->last_review, at));
        double recall = RecallProbability(static_cast<double>(plan.elapsed_days), current->memory.stability);
        next.difficulty = NextDifficulty(current->memory.difficulty, g);
        next.stability =
            g == 1 ? StabilityAfterLapse(current->memory, recall) : StabilityAfterRecall(current->memory, recall, g);
    }
    for (std::size_t i = 0; i < plan.interval_days.size(); ++i) {
        plan.interval_days[i] = Interval(plan.memory[i].stability, settings);
    }
    OrderIntervals(plan.interval_days, settings.max_interval_days);
    return plan;
}

Time AddDays(const Time& at, int64_t days) {
    Time out = at;
    out.unix_seconds += days * kSecondsPerDay;
    return out;
}

}  // namespace tenvar::models

/*
 * Works out what each possible grade would do to a card: the memory after the review and the whole
 * days until the next one. Plan runs the memory model once per grade, turns each resulting
 * stability into days with Interval, and only then lets OrderIntervals compare the four. Nothing
 * is kept between calls.
 */
#include "models/review_schedule.hpp"

#include <algorithm>
#include <cmath>

#include "models/detail/memory_model.hpp"

namespace tenvar::models {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

using Model = detail::MemoryModel<double>;

int GradeValue(int index) { return index + 1; }

int64_t Interval(const Model& model, double stability, const ScheduleSettings& settings) {
    // Solves recall = (1 + factor * t / stability)^decay for t, with recall set to the wanted
    // retention.
    double days = stability / model.Factor() * (std::pow(settings.retention, 1 / model.Decay()) - 1);
    // Rounding comes first, so 0.3 days becomes 0 and is then raised to 1. The clamp needs
    // max_interval_days to be at least 1.
    return std::clamp(static_cast<int64_t>(std::llround(days)), int64_t{1}, settings.max_interval_days);
}

// Each better grade waits at least a day longer than the one below it.
void OrderIntervals(std::array<int64_t, kGradeCount>& days, int64_t max_days) {
    // The lowest grade is pulled down and the others are pushed up: {5, 3, 3, 10} becomes {3, 4,
    // 5, 10}.
    days[0] = std::min(days[0], days[1]);
    days[1] = std::max(days[1], days[0] + 1);
    days[2] = std::max(days[2], days[1] + 1);
    days[3] = std::max(days[3], days[2] + 1);
    // The ordering may push past the longest allowed wait; that limit wins.
    for (int64_t& d : days) d = std::min(d, max_days);
}

// C++ division truncates toward zero, so one is taken off when the signs differ and a remainder is
// left: -1 / 86400 gives -1, not 0, which puts times before 1970 on the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t ElapsedDays(const Time& from, const Time& to) {
    return FloorDiv(to.unix_seconds, kSecondsPerDay) - FloorDiv(from.unix_seconds, kSecondsPerDay);
}

double RecallProbability(double elapsed_days, double stability) {
    return RecallProbability(elapsed_days, stability, kDefaultWeights);
}

double RecallProbability(double elapsed_days, double stability, const Weights& weights) {
    return Model(weights).Recall(elapsed_days, stability);
}

SchedulePlan Plan(const std::optional<ReviewedMemory>& current, const Time& at, const ScheduleSettings& settings) {
    const Model model(settings.weights);
    SchedulePlan plan;
    // A review dated before the last one counts as made on the same day.
    if (current) plan.elapsed_days = std::max<int64_t>(0, ElapsedDays(current->last_review, at));
    for (int i = 0; i < kGradeCount; ++i) {
        int g = GradeValue(i);
        Memory& next = plan.memory[static_cast<std::size_t>(i)];
        if (!current) {
            next.stability = model.InitialStability(g);
            next.difficulty = model.InitialDifficulty(g);
            continue;
        }
        const Memory& now = current->memory;
        double recall = model.Recall(static_cast<double>(plan.elapsed_days), now.stability);
        next.difficulty = model.NextDifficulty(now.difficulty, g);
        next.stability = model.NextStability(now.stability, now.difficulty, recall, g);
    }
    for (std::size_t i = 0; i < plan.interval_days.size(); ++i) {
        plan.interval_days[i] = Interval(model, plan.memory[i].stability, settings);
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

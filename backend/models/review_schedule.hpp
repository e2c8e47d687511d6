#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "models/grade.hpp"
#include "support/time.hpp"

namespace tenvar::models {

// The memory model behind the review queue: day-based, no random fuzz. Every
// interval is a whole number of days and a card's due time is its review time
// plus that many days.

// The model's weights, w0 to w20. The defaults describe an average learner;
// weights fitted to one learner's reviews (models/review_fit.hpp) replace them.
inline constexpr std::size_t kWeightCount = 21;
using Weights = std::array<double, kWeightCount>;
inline constexpr Weights kDefaultWeights = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                            0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                            1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

struct ScheduleSettings {
    static constexpr double kDefaultRetention = 0.9;
    static constexpr double kMinRetention = 0.70;
    static constexpr double kMaxRetention = 0.99;
    // Stability is capped at 100 years, so a longer interval would never be reached at the default retention.
    static constexpr int64_t kDefaultMaxIntervalDays = 36500;
    static constexpr int64_t kMinMaxIntervalDays = 1;
    static constexpr int64_t kMaxMaxIntervalDays = 36500;

    double retention = kDefaultRetention;
    int64_t max_interval_days = kDefaultMaxIntervalDays;
    Weights weights = kDefaultWeights;
};

// What the model knows of a card.
struct Memory {
    double stability = 0;   // days until the chance of recall falls to 90 %
    double difficulty = 0;  // 1 to 10
};

// A reviewed card's memory and when that memory was last refreshed.
struct ReviewedMemory {
    Memory memory;
    Time last_review;
};

// What each grade would do at one review moment, indexed by grade - 1.
struct SchedulePlan {
    int64_t elapsed_days = 0;  // since the last review; 0 for a new card
    std::array<Memory, kGradeCount> memory;
    std::array<int64_t, kGradeCount> interval_days;
};

// Whole UTC calendar days from the date of `from` to the date of `to`.
int64_t ElapsedDays(const Time& from, const Time& to);

// The chance of recall after `elapsed_days` at stability `stability`, for
// the average learner (the default weights) or for the given weights.
double RecallProbability(double elapsed_days, double stability);
double RecallProbability(double elapsed_days, double stability, const Weights& weights);

// Every grade's outcome for a review at `at` of a card with memory `current`
// (none: a new card). `at` must not lie before the card's last review.
SchedulePlan Plan(const std::optional<ReviewedMemory>& current, const Time& at, const ScheduleSettings& settings);

// `at` moved forward by whole days.
Time AddDays(const Time& at, int64_t days);

}  // namespace tenvar::models

#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "support/time.hpp"

namespace tenvar::models {

// The memory model behind the review queue: day-based, no random fuzz. Every
// interval is a whole number of days and a card's due time is its review time
// plus that many days.

enum class Grade { kAgain = 1, kHard = 2, kGood = 3, kEasy = 4 };
inline constexpr int kGradeCount = 4;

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

// The chance of recall after `elapsed_days` at stability `stability`.
double RecallProbability(double elapsed_days, double stability);

// Every grade's outcome for a review at `at` of a card with memory `current`
// (none: a new card). `at` must not lie before the card's last review.
SchedulePlan Plan(const std::optional<ReviewedMemory>& current, const Time& at, const ScheduleSettings& settings);

// `at` moved forward by whole days.
Time AddDays(const Time& at, int64_t days);

}  // namespace tenvar::models

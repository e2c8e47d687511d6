/*
 * Checks the review scheduler by replaying card histories against fixed reference numbers and by
 * probing its edges: date counting, the longest wait, recall after one stability and a learner's
 * own weights. A replay starts from an empty card and feeds the memory planned for the chosen
 * grade into the next plan, so the steps of a history have to run in order. Times are written as
 * RFC 3339 text and parsed by one helper.
 */
#include "models/review_schedule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tenvar::models {
namespace review_schedule_test {

// A literal that does not parse fails the test but still yields a default Time. ASSERT_TRUE needs
// a void function, and value_or avoids reading an empty optional.
Time At(const char* rfc3339) {
    std::optional<Time> t = ParseRfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(Time{});
}

// One review of a card's history and what the model must make of it.
struct Step {
    const char* reviewed_at;
    // Runs from 1 to 4; grade - 1 indexes preview and the plan's arrays. Grade 3 with preview {1,
    // 2, 3, 8} picks 3, which has to equal days.
    int grade;
    const char* due;
    double stability;
    double difficulty;
    int64_t days;
    std::array<int64_t, kGradeCount> preview;
};

struct History {
    const char* what;
    std::vector<Step> steps;
};

const std::vector<History> kReferenceHistories = {
    {"a card through a lapse and back",
     {{"2026-01-01T10:00:00Z", 3, "2026-01-04T10:00:00Z", 2.3065, 2.118104, 3, {1, 2, 3, 8}},
      {"2026-01-04T10:00:00Z", 3, "2026-01-18T10:00:00Z", 13.826903, 2.111214, 14, {1, 9, 14, 24}},
      {"2026-01-18T10:00:00Z", 1, "2026-01-20T10:00:00Z", 1.726362, 7.392238, 2, {2, 40, 57, 95}},
      {"2026-01-20T10:00:00Z", 3, "2026-01-25T10:00:00Z", 5.123764, 7.380074, 5, {1, 4, 5, 8}},
      {"2026-01-25T10:00:00Z", 2, "2026-02-04T10:00:00Z", 9.621794, 8.246, 10, {1, 10, 13, 19}},
      {"2026-02-04T10:00:00Z", 4, "2026-03-04T10:00:00Z", 28.468552, 7.645123, 28, {1, 16, 20, 28}}}},
    {"easy, then early, then the same day, then a late lapse",
     {{"2026-03-01T08:00:00Z", 4, "2026-03-09T08:00:00Z", 8.2956, 1, 8, {1, 2, 3, 8}},
      {"2026-03-05T08:00:00Z", 3, "2026-03-31T08:00:00Z", 26.194801, 1, 26, {1, 19, 26, 42}},
      {"2026-03-05T20:00:00Z", 3, "2026-04-01T20:00:00Z", 26.194801, 1, 27, {2, 26, 27, 28}},
      {"2026-06-01T08:00:00Z", 1, "2026-06-04T08:00:00Z", 2.858668, 7.02699, 3, {3, 129, 198, 348}}}},
    {"an hour apart across midnight is one day",
     {{"2026-01-01T23:30:00Z", 1, "2026-01-02T23:30:00Z", 0.212, 6.4133, 1, {1, 2, 3, 8}},
      {"2026-01-02T00:30:00Z", 2, "2026-01-04T00:30:00Z", 1.219217, 7.60421, 2, {1, 2, 3, 4}}}},
};

TEST(ReviewScheduleTest, ReferenceHistoriesReplayExactly) {
    const ScheduleSettings defaults;
    for (const History& history : kReferenceHistories) {
        // Empty at the start of each history, which is how Plan is told that the card is new.
        std::optional<ReviewedMemory> card;
        for (const Step& step : history.steps) {
            SCOPED_TRACE(std::string(history.what) + " at " + step.reviewed_at);
            Time at = At(step.reviewed_at);
            SchedulePlan plan = Plan(card, at, defaults);
            EXPECT_EQ(plan.interval_days, step.preview);
            auto chosen = static_cast<std::size_t>(step.grade - 1);
            const Memory& after = plan.memory[chosen];
            EXPECT_NEAR(after.stability, step.stability, 5e-5);
            EXPECT_NEAR(after.difficulty, step.difficulty, 5e-5);
            EXPECT_EQ(plan.interval_days[chosen], step.days);
            // Adding whole days keeps the time of day: a review at 10:00 falls due at 10:00.
            EXPECT_EQ(AddDays(at, plan.interval_days[chosen]), At(step.due));
            // The computed memory is carried on, not the rounded table value, so a drift in one
            // step also shows in the steps after it.
            card = ReviewedMemory{after, at};
        }
    }
}

TEST(ReviewScheduleTest, ElapsedDaysCountCalendarDatesInUtc) {
    struct Case {
        const char* from;
        const char* to;
        int64_t days;
    };
    // Dates are counted, not spans of 24 hours. The last pair is one second apart and still gives
    // -1, and the pair around 1970 would give 0 if its seconds were divided by 86400 with rounding
    // toward zero.
    const Case cases[] = {
        {"2026-01-01T23:30:00Z", "2026-01-02T00:30:00Z", 1},      {"2026-01-01T08:00:00Z", "2026-01-01T20:00:00Z", 0},
        {"2026-01-02T00:30:00+02:00", "2026-01-02T00:30:00Z", 1},  // the first is still 1 January in UTC
        {"1969-12-31T23:00:00Z", "1970-01-01T01:00:00Z", 1},      {"2026-03-01T00:00:00Z", "2026-02-28T23:59:59Z", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ElapsedDays(At(c.from), At(c.to)), c.days) << c.from << " " << c.to;
}

TEST(ReviewScheduleTest, RetentionAndTheLongestWaitShapeTheIntervals) {
    std::optional<ReviewedMemory> card = ReviewedMemory{{30, 5}, At("2026-01-01T00:00:00Z")};
    Time at = At("2026-01-31T00:00:00Z");

    SchedulePlan usual = Plan(card, at, ScheduleSettings{});
    SchedulePlan stricter = Plan(card, at, ScheduleSettings{0.97, 36500});
    // Starts at hard, index 1, so nothing is claimed here about again.
    for (std::size_t i = 1; i < usual.interval_days.size(); ++i) {
        EXPECT_LT(stricter.interval_days[i], usual.interval_days[i]) << "a higher retention asks sooner";
    }

    // Ordering would give again 2, hard 3, good and easy more: the longest wait caps them all.
    SchedulePlan capped = Plan(card, at, ScheduleSettings{0.9, 2});
    EXPECT_EQ(capped.interval_days, (std::array<int64_t, kGradeCount>{2, 2, 2, 2}));

    // A stability that would run past the cap stays within it.
    std::optional<ReviewedMemory> old = ReviewedMemory{{36000, 1}, At("1900-01-01T00:00:00Z")};
    // 1900 to 2026 is 46021 days, longer than the stability of 36000 itself.
    SchedulePlan long_wait = Plan(old, At("2026-01-01T00:00:00Z"), ScheduleSettings{});
    for (std::size_t i = 0; i < long_wait.memory.size(); ++i) {
        EXPECT_LE(long_wait.memory[i].stability, 36500);
        EXPECT_LE(long_wait.interval_days[i], 36500);
    }
}

TEST(ReviewScheduleTest, RecallIsNinetyPercentAfterOneStability) {
    EXPECT_NEAR(RecallProbability(0, 5), 1.0, 1e-12);
    EXPECT_NEAR(RecallProbability(5, 5), 0.9, 1e-12);
    EXPECT_LT(RecallProbability(50, 5), 0.9);
}

TEST(ReviewScheduleTest, ALearnersOwnWeightsShapeTheSchedule) {
    ScheduleSettings own;
    own.weights[2] = 2 * kDefaultWeights[2];  // a new card graded good lasts twice as long
    own.weights[20] = 0.3;                    // and recall falls faster once past the stability

    // Stability is the time to 90 % recall whatever the decay; past it the steeper curve is lower.
    EXPECT_NEAR(RecallProbability(7, 7, own.weights), 0.9, 1e-12);
    EXPECT_LT(RecallProbability(30, 7, own.weights), RecallProbability(30, 7));
    EXPECT_EQ(RecallProbability(30, 7, kDefaultWeights), RecallProbability(30, 7));

    Time at = At("2026-01-01T10:00:00Z");
    SchedulePlan first = Plan(std::nullopt, at, own);
    // Twice the 2.3065 that the reference history shows for a new card graded good; it rounds to
    // the 5 days below.
    EXPECT_DOUBLE_EQ(first.memory[2].stability, 4.613);
    EXPECT_EQ(first.interval_days, (std::array<int64_t, kGradeCount>{1, 2, 5, 8}));

    // Away from 90 %, the interval follows the learner's own curve: S / f * (r^(1 / decay) - 1).
    own.retention = 0.8;
    double factor = std::pow(0.9, 1 / -0.3) - 1;
    // The factor is about 0.4208 and the bracket about 1.1039, so 4.613 / 0.4208 * 1.1039 is about
    // 12.1: 12 days, against 5 at a retention of 0.9.
    auto expected = std::llround(4.613 / factor * (std::pow(0.8, 1 / -0.3) - 1));
    EXPECT_EQ(Plan(std::nullopt, at, own).interval_days[2], expected);
    ScheduleSettings usual_curve = own;
    // Only the decay differs from own here, so a different interval shows that the decay reaches
    // Plan and not just RecallProbability.
    usual_curve.weights[20] = kDefaultWeights[20];
    EXPECT_NE(Plan(std::nullopt, at, usual_curve).interval_days[2], expected);
}

}  // namespace review_schedule_test
}  // namespace tenvar::models

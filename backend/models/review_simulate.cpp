/*
 * Produces review histories for a learner whose true weights are known. Two memories run side by
 * side for each card: s and d follow the learner's own weights and decide whether a card is
 * recalled, while the memory in `scheduled` follows the schedule's weights and decides when it is
 * shown next. A single Random supplies every draw in sequence, so adding, dropping or reordering a
 * draw changes the histories a seed gives.
 */
#include "models/review_simulate.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "models/detail/memory_model.hpp"

namespace tenvar::models {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Reviews happen between 08:00 and 16:00 UTC, so a same-day follow-up two hours later stays on that day.
constexpr int64_t kFirstReviewHour = 8;
constexpr int64_t kReviewHours = 8;
constexpr int64_t kFollowUpSeconds = 2 * 3600;
// How a new card is first graded (again, hard, good, easy), and a recalled card later (hard, good, easy).
constexpr std::array<double, kGradeCount> kFirstGradeShares = {0.2, 0.15, 0.45, 0.2};
constexpr std::array<double, 3> kRecallGradeShares = {0.15, 0.7, 0.15};

// splitmix64: small and the same on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // n must be positive, since zero would divide by zero.
    int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
    // An index drawn with the given shares, which sum to 1.
    template <std::size_t N>
    int Pick(const std::array<double, N>& shares) {
        // With shares {0.2, 0.15, 0.45, 0.2} and u = 0.3, the first share is passed, u drops to
        // 0.1, and 0.1 < 0.15 picks index 1.
        double u = Unit();
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (u < shares[i]) return static_cast<int>(i);
            u -= shares[i];
        }
        // The last share is not compared, so any rounding left over in u ends here.
        return static_cast<int>(N - 1);
    }

  private:
    uint64_t state_;
};

}  // namespace

std::vector<CardReviews> SimulateReviews(const SimulatedLearner& learner) {
    const detail::MemoryModel<double> truth(learner.memory);
    Random random(learner.seed);
    const int64_t first_day = learner.start.unix_seconds / kSecondsPerDay;
    const int64_t last_day = first_day + learner.new_card_days;
    std::vector<CardReviews> cards;
    int64_t left = learner.reviews;
    while (left > 0) {
        CardReviews card;
        // The draw is from first_day to at most the day before last_day, or first_day itself when
        // new_card_days is 0, so each card gets a review and `left` goes down.
        int64_t day = first_day + random.Below(std::max<int64_t>(learner.new_card_days, 1));
        std::optional<ReviewedMemory> scheduled;
        double s = 0;
        double d = 0;
        int64_t interval = 0;
        while (left > 0 && day <= last_day) {
            Time at;
            at.unix_seconds = day * kSecondsPerDay + (kFirstReviewHour + random.Below(kReviewHours)) * 3600;
            int grade = 0;
            if (!scheduled) {
                grade = random.Pick(kFirstGradeShares) + 1;
                s = truth.InitialStability(grade);
                d = truth.InitialDifficulty(grade);
            } else {
                double t = static_cast<double>(ElapsedDays(scheduled->last_review, at));
                double recall = truth.Recall(t, s);
                // Pick gives 0 to 2, so a recalled card is graded 2 to 4; a forgotten one gets 1
                // without a second draw.
                grade = random.Unit() < recall ? random.Pick(kRecallGradeShares) + 2 : 1;
                // Computed before d is overwritten, because the new stability depends on the old
                // difficulty.
                double next_s = truth.NextStability(s, d, recall, grade);
                d = truth.NextDifficulty(d, grade);
                s = next_s;
            }
            SchedulePlan plan = Plan(scheduled, at, learner.schedule);
            auto chosen = static_cast<std::size_t>(grade - 1);
            scheduled = ReviewedMemory{plan.memory[chosen], at};
            interval = plan.interval_days[chosen];
            card.push_back(LoggedReview{grade, at});
            --left;
            // The follow-up uses up one of the reviews asked for but leaves s, d and `scheduled`
            // alone.
            if (left > 0 && random.Unit() < learner.same_day_share) {
                Time later = at;
                later.unix_seconds += kFollowUpSeconds;
                card.push_back(LoggedReview{3, later});
                --left;
            }
            // With a jitter of 0.4 and a draw of 0.25 the stretch is 0.8, so a 10-day interval
            // becomes 8 days.
            double stretch = 1 + learner.interval_jitter * (2 * random.Unit() - 1);
            // Moving on by at least a day keeps the card's reviews in time order, after any
            // follow-up.
            day += std::max<int64_t>(1, std::llround(static_cast<double>(interval) * stretch));
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace tenvar::models

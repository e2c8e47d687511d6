#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "models/review_schedule.hpp"
#include "support/time.hpp"

namespace tenvar::models {

// Fitting the memory model's weights to one learner's own reviews, so that it
// predicts their recall better than the average learner's defaults do.

// One review of a card as the log keeps it.
struct LoggedReview {
    int grade = 0;  // 1 again .. 4 easy
    Time reviewed_at;
};

// A card's reviews; replayed in time order whatever their order here.
using CardReviews = std::vector<LoggedReview>;

// The most reviews one fit reads: the learner's latest ones. Bounds a fit's memory and time (well under a
// second on one core for this many).
inline constexpr int64_t kMaxFitReviews = 100'000;
// Fewer samples than this say too little about a learner to move the weights.
inline constexpr int64_t kMinFitSamples = 100;
// Equal-width bins of predicted recall over [0, 1] for the calibration error.
inline constexpr std::size_t kCalibrationBins = 10;
// The recall curves run over days 0 to this.
inline constexpr std::size_t kCurveDays = 60;

struct CalibrationBin {
    double mean_predicted = 0;  // 0 for an empty bin
    double observed = 0;        // share of its samples recalled; 0 for an empty bin
    int64_t count = 0;
};

// How well one set of weights predicts the held-out samples.
struct HeldOutMeasures {
    double log_loss = 0;  // mean, with each prediction kept within [1e-4, 1 - 1e-4]
    // Root mean square of (mean predicted - observed) over the bins, each weighted by its count.
    double calibration_error = 0;
    std::array<CalibrationBin, kCalibrationBins> calibration{};  // bin i holds predictions in [i/10, (i+1)/10)
};

// What a new card is expected to do under one set of weights.
struct RecallCurves {
    // recall[G - 1][t]: the chance of recalling a card first graded G, t days after that review.
    std::array<std::array<double, kCurveDays + 1>, kGradeCount> recall{};
    // The wait each first grade gets at the learner's retention and longest wait.
    std::array<int64_t, kGradeCount> first_interval_days{};
};

struct WeightsAssessment {
    Weights weights{};
    HeldOutMeasures held_out;
    RecallCurves curves;
};

struct FitResult {
    int64_t reviews = 0;           // as given
    int64_t same_day_reviews = 0;  // on the same UTC day as the card's review before: not used
    int64_t usable_samples = 0;    // train + test
    int64_t train_samples = 0;     // fitted on
    // Held out for measuring: the latest ceil(usable / 10) samples by review time (ties by card, then review).
    // The replay still passes through a card's earlier reviews to reach them.
    int64_t test_samples = 0;
    WeightsAssessment before;  // the current weights
    WeightsAssessment after;   // the fitted weights
    // after.held_out.log_loss < before.held_out.log_loss: the fitted weights predict the same held-out samples
    // with a strictly lower mean log loss than the current ones, with no margin. When false the caller keeps
    // the current weights.
    bool kept = false;
};

struct FitError {
    enum class Kind {
        kTooFewSamples,  // fewer than kMinFitSamples usable samples: nothing was fitted
        // A grade outside 1-4, a retention or longest wait outside its range, current weights outside
        // FitBounds() (w17..w19 need only be finite), more than kMaxFitReviews reviews.
        kInvalidInput,
    };
    Kind kind = Kind::kInvalidInput;
    std::string text;
    int64_t usable_samples = 0;  // both set for kTooFewSamples
    int64_t needed_samples = 0;
};

// Fits w0..w16 and w20 to the learner's `cards` (w17..w19, unused by the
// day-based model, are the defaults), starting from the defaults, and measures
// both `current.weights` and the fitted ones on the held-out samples.
// `current.retention` and `current.max_interval_days` shape the first intervals
// of the curves. Deterministic: the same input gives the same result, bit for
// bit (fixed shuffling seed, one thread).
tl::expected<FitResult, FitError> FitWeights(const std::vector<CardReviews>& cards, const ScheduleSettings& current);

// What a new card is expected to do under `settings`: its weights, retention and longest wait.
RecallCurves NewCardCurves(const ScheduleSettings& settings);

// One usable sample: a review of a card after its first, on a later UTC day
// than the card's review before it that is used.
struct RecallSample {
    std::size_t card = 0;    // index into the cards
    std::size_t review = 0;  // index into that card's reviews, as given
    int64_t elapsed_days = 0;
    double predicted = 0;  // the chance of recall the weights give it
    bool recalled = false;
};

// Every usable sample of `cards` with the recall `weights` predict for it, by
// card and then by review time. Reviews with a grade outside 1-4 are left out.
std::vector<RecallSample> PredictRecall(const std::vector<CardReviews>& cards, const Weights& weights);

// The bounds each weight is kept within while fitting; w17..w19 are pinned to
// their defaults. Weights a learner sets by hand belong within them too.
struct WeightBounds {
    Weights low{};
    Weights high{};
};
const WeightBounds& FitBounds();
// w17..w19 play no part in the day-based model: any finite value will do.
constexpr bool IsUnusedWeight(std::size_t i) { return i >= 17 && i <= 19; }
// The first weight that is not finite or lies outside FitBounds() (for the
// unused ones: not finite); none when every weight is usable. Only weights
// without one reach a schedule.
std::optional<std::size_t> WeightOutOfBounds(const Weights& w);

}  // namespace tenvar::models

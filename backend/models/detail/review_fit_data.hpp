#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/review_fit.hpp"

namespace tenvar::models::detail {

// A review a fit uses: the first of its card, or one on a later UTC day than
// the card's used review before it.
struct FitStep {
    double elapsed_days = 0;  // since the card's used review before; 0 for the first
    int grade = 0;
    uint32_t review = 0;  // index into the card's reviews as given
};

// A card with at least one sample: steps [begin, begin + size) of the data.
// Step k >= 1 is a sample; those from first_test on are held out.
struct FitCard {
    uint32_t source = 0;  // index into the cards as given
    uint32_t begin = 0;
    uint32_t size = 0;
    uint32_t first_test = 0;  // size when none is held out
};

struct FitData {
    std::vector<FitStep> steps;
    std::vector<FitCard> cards;
    int64_t reviews = 0;
    int64_t same_day_reviews = 0;
    int64_t train_samples = 0;
    int64_t test_samples = 0;
};

// One sample in this many, the latest by review time, is held out for measuring; rounded up.
inline constexpr int64_t kHeldOutDivisor = 10;

// The samples of `cards`, each card replayed in time order, with the latest
// tenth of them (ties by card, then by review) held out. Reviews with a grade
// outside 1-4 are left out.
FitData BuildFitData(const std::vector<CardReviews>& cards);

}  // namespace tenvar::models::detail

#pragma once

#include <cstdint>
#include <vector>

#include "models/review_fit.hpp"
#include "models/review_schedule.hpp"
#include "support/time.hpp"

namespace tenvar::models {

// A made-up learner whose memory follows the model with weights of its own,
// reviewing cards when a schedule asks, a little early or late. Its review
// histories let the fit be checked against weights known in advance.
struct SimulatedLearner {
    Weights memory = kDefaultWeights;  // how this learner really remembers
    ScheduleSettings schedule;         // what asks for the reviews
    int64_t reviews = 1000;            // in total, over all cards
    uint64_t seed = 1;
    Time start;                   // the first card's first review is on this day
    int64_t new_card_days = 365;  // new cards start over this many days
    // A review is made this much of its interval early or late, at most: uniformly in [1 - j, 1 + j] times.
    double interval_jitter = 0.4;
    double same_day_share = 0.05;  // reviews followed by another later the same day, which changes nothing
};

// Card histories, each in time order, with `learner.reviews` reviews in all.
// The same learner gives the same histories.
std::vector<CardReviews> SimulateReviews(const SimulatedLearner& learner);

}  // namespace tenvar::models

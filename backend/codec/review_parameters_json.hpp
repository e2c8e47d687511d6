#pragma once

#include <optional>

#include "codec/json_writer.hpp"
#include "models/review_fit.hpp"
#include "models/review_parameters.hpp"

// A learner's review parameters in JSON: the schedule as a backup keeps it,
// and the parts the parameter routes answer with.
namespace tenvar::codec {

// The 21 weights as an array.
void WriteWeights(JsonWriter& w, const models::Weights& weights);

// The learner's own weights and retention, each null when the server's
// apply; null for a learner without a schedule of their own.
void WriteStoredSchedule(JsonWriter& w, const std::optional<models::LearnerSchedule>& schedule);

// Each first grade's recall curve and first interval, keyed by grade name.
void WriteCurves(JsonWriter& w, const models::RecallCurves& curves);

// The figures of the learner's last fit; null when never fitted.
void WriteLastFit(JsonWriter& w, const std::optional<models::LearnerFit>& fit);

// How one set of weights did on a fit's held-out reviews, with its curves.
void WriteAssessment(JsonWriter& w, const models::WeightsAssessment& assessment);

}  // namespace tenvar::codec

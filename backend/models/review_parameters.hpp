#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "models/review_fit.hpp"
#include "models/review_schedule.hpp"
#include "support/time.hpp"

namespace tenvar::models {

// What one learner chose or had fitted for their own schedule; whatever is
// missing is the server's (REVIEW_RETENTION, the default weights).
struct LearnerSchedule {
    std::optional<Weights> weights;   // none: the defaults
    std::optional<double> retention;  // none: the server's
};

// The server's schedule with the learner's own weights and retention put in.
inline ScheduleSettings ScheduleFor(const ScheduleSettings& server, const LearnerSchedule& own) {
    ScheduleSettings settings = server;
    if (own.weights) settings.weights = *own.weights;
    if (own.retention) settings.retention = *own.retention;
    return settings;
}

// How one set of weights did on the held-out reviews of a fit.
struct FitMeasures {
    double log_loss = 0;
    double calibration_error = 0;
    std::array<CalibrationBin, kCalibrationBins> calibration{};
};

// The figures of a learner's last fit, kept or not.
struct LearnerFit {
    Time fitted_at;
    bool kept = false;  // the fitted weights replaced the ones in use
    int64_t reviews = 0;
    int64_t samples = 0;       // usable samples, train and test
    int64_t test_samples = 0;  // held out for the measures
    FitMeasures before;        // the weights in use when the fit ran
    FitMeasures after;         // the fitted weights
};

// A learner's row of review_parameters.
struct LearnerParameters {
    LearnerSchedule schedule;
    std::optional<LearnerFit> last_fit;  // none: never fitted
};

}  // namespace tenvar::models

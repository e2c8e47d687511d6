#pragma once

#include <memory>
#include <string_view>

#include "models/review_fit.hpp"
#include "models/review_parameters.hpp"
#include "repo/review_parameters.hpp"
#include "services/review.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// A learner's parameters with the schedule they put in force.
struct LearnerView {
    models::LearnerParameters stored;
    models::ScheduleSettings in_force;  // the server's settings with the learner's own put in
    models::RecallCurves curves;        // of a new card under `in_force`
};

struct FitOutcome {
    models::FitResult result;
    Time fitted_at;
    LearnerView now;  // after the fit was recorded
};

// The caller's own memory model: weights fitted to their review log, the
// retention they aim for, and going back to the server's. Failures: a
// retention out of range and a log too short to fit are kInvalidInput; a fit
// of the same learner already running is kConflict.
class ReviewParametersService {
  public:
    virtual ~ReviewParametersService() = default;
    virtual Result<LearnerView> Get(std::string_view username) = 0;
    // Fits on the CPU pool, at most one fit per learner at a time and one per
    // core in all; keeps the fitted weights only when they predict the
    // held-out reviews better than the ones in force.
    virtual Result<FitOutcome> Fit(std::string_view username) = 0;
    virtual Result<LearnerView> SetRetention(std::string_view username, double retention) = 0;
    virtual Result<LearnerView> Reset(std::string_view username) = 0;
};

std::shared_ptr<ReviewParametersService> NewReviewParametersService(
    std::shared_ptr<repo::ReviewParametersRepository> repo, models::ScheduleSettings server, Clock clock = Time::Now);

}  // namespace tenvar::services

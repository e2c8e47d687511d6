#pragma once

#include <memory>
#include <string_view>

#include "models/review_fit.hpp"
#include "models/review_parameters.hpp"
#include "models/review_schedule.hpp"
#include "services/clock.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class ReviewParametersRepository;
}  // namespace tenvar::repo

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
    // `server` is the server's schedule (REVIEW_*); `clock` dates a fit.
    ReviewParametersService(std::shared_ptr<repo::ReviewParametersRepository> repo,
                            models::ScheduleSettings server,
                            Clock clock);
    ~ReviewParametersService();
    ReviewParametersService(const ReviewParametersService&) = delete;
    ReviewParametersService& operator=(const ReviewParametersService&) = delete;

    Result<LearnerView> Get(std::string_view username);
    // Fits on the CPU pool, at most one fit per learner at a time and one per
    // core in all; keeps the fitted weights only when they predict the
    // held-out reviews better than the ones in force.
    Result<FitOutcome> Fit(std::string_view username);
    Result<LearnerView> SetRetention(std::string_view username, double retention);
    Result<LearnerView> Reset(std::string_view username);

  private:
    // The learners whose fit is running.
    class RunningFits;

    LearnerView View(models::LearnerParameters stored) const;

    std::shared_ptr<repo::ReviewParametersRepository> repo_;
    models::ScheduleSettings server_;
    Clock clock_;
    std::unique_ptr<RunningFits> running_;
};

std::shared_ptr<ReviewParametersService> NewReviewParametersService(
    std::shared_ptr<repo::ReviewParametersRepository> repo, models::ScheduleSettings server, Clock clock);

}  // namespace tenvar::services

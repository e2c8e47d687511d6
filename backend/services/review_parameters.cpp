/*
 * Keeps each learner's own review parameters: reads them, fits new weights from past reviews, sets
 * the retention and resets everything. A fit first claims the learner, then loads the reviews,
 * computes on the CPU pool under a process-wide limit, and saves the outcome before answering. The
 * methods that succeed answer through View, which lays the stored values over the server's
 * schedule. Claims refuse a second fit of the same learner, while the slots make fits of different
 * learners wait.
 */
#include "services/review_parameters.hpp"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "repo/review_parameters.hpp"
#include "support/coroutine.hpp"

namespace tenvar::services {

// The learners whose fit is running; a second fit of one of them is refused
// rather than queued, since it would only repeat the first.
class ReviewParametersService::RunningFits {
  public:
    // Marks `username` as fitting; false when it already is.
    bool Claim(std::string_view username) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The insertion's flag is the answer, so test and mark happen as one step under the lock
        // and two callers cannot both win.
        return names_.emplace(username).second;
    }
    void Release(std::string_view username) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.erase(std::string(username));
    }

    // Holds a learner's claim for the length of one fit.
    class FitClaim {
      public:
        // The name is copied before the claim is made, because held_ is declared last. If that
        // copy throws, no claim is left behind without a destructor to release it.
        FitClaim(RunningFits& running, std::string_view username)
            : running_(running), username_(username), held_(running.Claim(username)) {}
        ~FitClaim() {
            // A refused claim must not release: it would erase the running fit's mark and let a
            // third request start beside it.
            if (held_) running_.Release(username_);
        }
        // A copy would release the same name twice, the second time perhaps for a later fit.
        FitClaim(const FitClaim&) = delete;
        FitClaim& operator=(const FitClaim&) = delete;
        bool Held() const { return held_; }

      private:
        RunningFits& running_;
        std::string username_;
        bool held_;
    };

  private:
    std::mutex mutex_;
    std::set<std::string, std::less<>> names_;
};

namespace {

using models::ScheduleSettings;

constexpr int32_t kNanosPerMicro = 1000;

// Generous upper bound on cores, for the semaphore's type.
constexpr std::ptrdiff_t kMaxFittingSlots = 256;

// A fit takes up to about a second of one core: at most one runs per core,
// so a burst of fits queues behind itself instead of starving other work.
class FittingSlot {
  public:
    // Blocks the calling thread until a slot is free, so it belongs on a pool thread, not on one
    // that serves requests.
    FittingSlot() { Slots().acquire(); }
    ~FittingSlot() { Slots().release(); }
    FittingSlot(const FittingSlot&) = delete;
    FittingSlot& operator=(const FittingSlot&) = delete;

  private:
    static std::counting_semaphore<kMaxFittingSlots>& Slots() {
        // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into
        // 1 slot; 8 cores give 8, and 400 would give 256. Being a static local, the semaphore is
        // set up once and shared by all services in the process.
        static std::counting_semaphore<kMaxFittingSlots> slots(
            std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 1, kMaxFittingSlots));
        return slots;
    }
};

models::FitMeasures MeasuresOf(const models::HeldOutMeasures& m) {
    return models::FitMeasures{m.log_loss, m.calibration_error, m.calibration};
}

}  // namespace

ReviewParametersService::ReviewParametersService(std::shared_ptr<repo::ReviewParametersRepository> repo,
                                                 ScheduleSettings server,
                                                 Clock clock)
    : repo_(std::move(repo)), server_(server), clock_(std::move(clock)), running_(std::make_unique<RunningFits>()) {}

// Defined here because unique_ptr needs the complete RunningFits to destroy it.
ReviewParametersService::~ReviewParametersService() = default;

Result<LearnerView> ReviewParametersService::Get(std::string_view username) {
    Result<models::LearnerParameters> stored = repo_->Select(username);
    if (!stored) return Fail(stored.error());
    return View(std::move(*stored));
}

Result<FitOutcome> ReviewParametersService::Fit(std::string_view username) {
    // Held until the function returns, so it covers loading, fitting and saving, and is released
    // on every error path too.
    RunningFits::FitClaim claim(*running_, username);
    if (!claim.Held()) return Fail(Error::Conflict("a fit of your review parameters is already running"));

    Result<repo::FitInput> input = repo_->SelectFitInput(username, models::kMaxFitReviews);
    if (!input) return Fail(input.error());
    const ScheduleSettings current = models::ScheduleFor(server_, input->parameters.schedule);

    // Starts out holding a default result rather than an error, so the check below means something
    // only after the lambda has assigned it.
    tl::expected<models::FitResult, models::FitError> fit;
    // The lambda uses this frame's locals by reference and fit is read right afterwards, so the
    // work must be finished when this call returns.
    coro::RunOutside(coro::Pool::kCpu, [&] {
        FittingSlot slot;
        fit = models::FitWeights(input->cards, current);
    });
    if (!fit) {
        // Too few samples is reported as invalid input with the fit's own text; other kinds become
        // a general failure.
        if (fit.error().kind == models::FitError::Kind::kTooFewSamples) return Fail(Error::Invalid(fit.error().text));
        return Fail("review parameters: " + fit.error().text);
    }

    models::LearnerFit record;
    // For example, 123456789 nanos loses its remainder of 789 and becomes 123456000.
    record.fitted_at = clock_();
    // PostgreSQL keeps microseconds: the answer shows the time a reload will.
    record.fitted_at.nanos -= record.fitted_at.nanos % kNanosPerMicro;
    record.kept = fit->kept;
    record.reviews = fit->reviews;
    record.samples = fit->usable_samples;
    record.test_samples = fit->test_samples;
    record.before = MeasuresOf(fit->before.held_out);
    record.after = MeasuresOf(fit->after.held_out);
    // Stays empty when the fit was not kept; the attempt and its measures are still saved, but
    // without weights.
    std::optional<models::Weights> kept_weights;
    if (fit->kept) kept_weights = fit->after.weights;
    if (Status saved = repo_->SaveFit(username, record, kept_weights); !saved) return Fail(saved.error());

    // Repeats in memory what was just saved, so the answer needs no second read. Without kept
    // weights the learner's earlier ones stay in place.
    models::LearnerParameters now = std::move(input->parameters);
    if (kept_weights) now.schedule.weights = kept_weights;
    now.last_fit = record;
    return FitOutcome{std::move(*fit), record.fitted_at, View(std::move(now))};
}

Result<LearnerView> ReviewParametersService::SetRetention(std::string_view username, double retention) {
    // Written as a negated range so that NaN is refused: its comparisons are all false, and a test
    // for below or above the limits would let it through.
    if (!(retention >= ScheduleSettings::kMinRetention && retention <= ScheduleSettings::kMaxRetention)) {
        return Fail(Error::Invalid("retention must be a number from 0.70 to 0.99"));
    }
    Result<models::LearnerParameters> stored = repo_->SaveRetention(username, retention);
    if (!stored) return Fail(stored.error());
    return View(std::move(*stored));
}

Result<LearnerView> ReviewParametersService::Reset(std::string_view username) {
    if (Status done = repo_->Delete(username); !done) return Fail(done.error());
    // Default parameters stand for a learner with nothing stored, so no read follows the delete.
    return View(models::LearnerParameters{});
}

LearnerView ReviewParametersService::View(models::LearnerParameters stored) const {
    LearnerView view;
    // The schedule must be worked out first, as the curves are drawn from it and stored is moved
    // away at the end.
    view.in_force = models::ScheduleFor(server_, stored.schedule);
    view.curves = models::NewCardCurves(view.in_force);
    view.stored = std::move(stored);
    return view;
}

std::shared_ptr<ReviewParametersService> NewReviewParametersService(
    std::shared_ptr<repo::ReviewParametersRepository> repo, models::ScheduleSettings server, Clock clock) {
    return std::make_shared<ReviewParametersService>(std::move(repo), server, std::move(clock));
}

}  // namespace tenvar::services

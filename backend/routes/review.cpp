/*
 * Registers the review routes, served by two controllers: one for due cards, statistics and
 * grading, the other for a learner's own parameters. Both get the same schedule settings and
 * clock, so they work from the same server schedule and time source.
 */
#include "controller/review.hpp"

#include <utility>

#include "controller/review_parameters.hpp"
#include "repo/review.hpp"
#include "repo/review_parameters.hpp"
#include "routes/routes.hpp"
#include "services/review.hpp"
#include "services/review_parameters.hpp"

namespace tenvar::routes {

void ReviewRouter(const web::Router& router,
                  storage::Handle db,
                  models::ScheduleSettings settings,
                  services::Clock clock) {
    // Built first with copies of the handle and the clock, because the review controller below
    // moves both. Swapping the two blocks without changing the moves would leave this one with
    // moved-from values.
    auto parameters = std::make_shared<controller::ReviewParametersController>(
        services::NewReviewParametersService(repo::NewReviewParametersRepository(db), settings, clock));
    auto review = std::make_shared<controller::ReviewController>(
        services::NewReviewService(repo::NewReviewRepository(std::move(db)), settings, std::move(clock)));

    router.Get("/due", [review](web::Context& c) { return review->GetDueCards(c); });
    router.Get("/stats", [review](web::Context& c) { return review->GetStats(c); });
    router.Get("/parameters", [parameters](web::Context& c) { return parameters->GetParameters(c); });
    router.Put("/parameters", [parameters](web::Context& c) { return parameters->SetRetention(c); });
    router.Delete("/parameters", [parameters](web::Context& c) { return parameters->ResetParameters(c); });
    router.Post("/parameters/fit", [parameters](web::Context& c) { return parameters->FitParameters(c); });
    // The card id sits directly under the group, so any new POST route with a single fixed segment
    // would share its shape and need registering with care; the fit route has two segments.
    router.Post("/:flashcard_id", [review](web::Context& c) { return review->ReviewCard(c); });
}

}  // namespace tenvar::routes

#include "controller/review.hpp"

#include "repo/review.hpp"
#include "routes/routes.hpp"
#include "services/review.hpp"
#include "services/review_settings.hpp"
#include "storage/postgres.hpp"

namespace tenvar::routes {

void ReviewRouter(const web::Router& router) {
    // main refuses to start on a bad setting; a caller that skipped that check gets the defaults.
    models::ScheduleSettings settings = services::ReviewSettingsFromEnv().value_or(models::ScheduleSettings{});
    auto review = std::make_shared<controller::ReviewController>(
        services::NewReviewService(repo::NewReviewRepository(storage::GetDB()), settings));

    router.Get("/due", [review](web::Context& c) { return review->GetDueCards(c); });
    router.Get("/stats", [review](web::Context& c) { return review->GetStats(c); });
    router.Post("/:flashcard_id", [review](web::Context& c) { return review->ReviewCard(c); });
}

}  // namespace tenvar::routes

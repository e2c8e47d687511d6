#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/review.hpp"
#include "models/review_schedule.hpp"
#include "services/clock.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class ReviewRepository;
}  // namespace tenvar::repo

namespace tenvar::services {

// The review queue: which of the caller's cards to study now, and what a grade
// does to a card's schedule, by the caller's own weights and retention where
// they have them (review_parameters) and the server's otherwise. Failures of the caller's input are kInvalidInput;
// a card that is not the caller's is the store's NotFound(kFlashcard).
class ReviewService {
  public:
    // `settings` are the server's schedule; `clock` tells the time a card is
    // due by and reviewed at.
    ReviewService(std::shared_ptr<repo::ReviewRepository> repo, models::ScheduleSettings settings, Clock clock);

    Result<std::vector<models::ReviewEntry>> DueCards(std::string_view username,
                                                      std::optional<uint64_t> article_id,
                                                      int64_t limit);
    // `reviewed_at` is when the card was answered (none: now); it may not lie
    // in the future beyond kClockSkew nor before the card's last review.
    Result<models::ReviewEntry> Review(std::string_view username,
                                       uint64_t flashcard_id,
                                       models::Grade grade,
                                       std::optional<Time> reviewed_at);
    Result<models::ReviewStats> Stats(std::string_view username);

  private:
    std::shared_ptr<repo::ReviewRepository> repo_;
    models::ScheduleSettings settings_;
    Clock clock_;
};

std::shared_ptr<ReviewService> NewReviewService(std::shared_ptr<repo::ReviewRepository> repo,
                                                models::ScheduleSettings settings,
                                                Clock clock);

}  // namespace tenvar::services

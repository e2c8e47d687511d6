#pragma once

#include <memory>
#include <string>

#include "services/review.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The review queue of the caller's flashcards.
class ReviewController {
  public:
    // Callers are read from their tokens with `signing_key` (SECRET_KEY).
    ReviewController(std::shared_ptr<services::ReviewService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    // GET /due?limit=N&article_id=A
    Status GetDueCards(web::Context& c);
    // POST /:flashcard_id {"grade": 1..4 or "again"/"hard"/"good"/"easy", "reviewed_at": RFC 3339}
    Status ReviewCard(web::Context& c);
    // GET /stats
    Status GetStats(web::Context& c);

    std::shared_ptr<services::ReviewService> Service;

  private:
    std::string signing_key_;
};

}  // namespace tenvar::controller

#pragma once

#include <memory>
#include <string>

#include "services/review.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The review queue of the caller's flashcards.
class ReviewController {
  public:
    explicit ReviewController(std::shared_ptr<services::ReviewService> service) : Service(std::move(service)) {}

    // GET /due?limit=N&article_id=A
    Status GetDueCards(web::Context& c);
    // POST /:flashcard_id {"grade": 1..4 or "again"/"hard"/"good"/"easy", "reviewed_at": RFC 3339}
    Status ReviewCard(web::Context& c);
    // GET /stats
    Status GetStats(web::Context& c);

    std::shared_ptr<services::ReviewService> Service;
};

}  // namespace tenvar::controller

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/review.hpp"
#include "models/review_parameters.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// What one review writes: the card's new state and its log row.
struct ReviewWrite {
    models::ReviewState state;
    models::ReviewLogEntry log;
};

// Cards read together with their owner's own schedule (the same statement
// reads both, so a review costs no extra round trip).
struct ScheduledCards {
    models::LearnerSchedule schedule;
    std::vector<models::ReviewCard> cards;
};
struct ScheduledCard {
    models::LearnerSchedule schedule;
    models::ReviewCard card;
};

// Reads and writes the review schedule of the caller's cards. A card is the
// caller's when it is live and its article is the caller's live article; any
// other card reads as missing (NotFound(kFlashcard)).
class ReviewRepository {
  public:
    explicit ReviewRepository(storage::Handle db);

    // Chooses the write from the card as it stands under the lock, scheduled
    // by its owner's parameters; an error from it writes nothing and is
    // handed back as it is.
    using DecideReview =
        std::function<Result<ReviewWrite>(const models::ReviewCard& card, const models::LearnerSchedule& schedule)>;

    // Reviewed cards due at `now` (earliest first), then never-reviewed cards
    // (oldest first), at most `limit`; optionally only those of one article.
    Result<ScheduledCards> SelectDue(std::string_view username,
                                     std::optional<uint64_t> article_id,
                                     const Time& now,
                                     int64_t limit);
    // One transaction: locks the card's row, asks `decide`, writes the state
    // and the log row, counts the try (and the wrong answer for a grade that counts as wrong), and
    // returns the card as it now stands.
    Result<ScheduledCard> Review(std::string_view username, uint64_t flashcard_id, const DecideReview& decide);
    // `day_end` bounds "due today"; each window counts reviews after now - its days.
    Result<models::ReviewStats> SelectStats(std::string_view username, const Time& now, const Time& day_end);

  private:
    storage::Handle db_;
};

std::shared_ptr<ReviewRepository> NewReviewRepository(storage::Handle db);

// The texts SelectDue and SelectStats send ("?" placeholders), for checks of
// their query plans.
std::string_view DueQueueStatement(bool of_article);
std::string_view CardCountsStatement();
std::string_view ReviewCountsStatement();

}  // namespace tenvar::repo

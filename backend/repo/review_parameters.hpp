#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/review_fit.hpp"
#include "models/review_parameters.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// What a fit reads: the learner's parameters as they stand and their review log.
struct FitInput {
    models::LearnerParameters parameters;
    std::vector<models::CardReviews> cards;
};

// A learner's own review parameters, one row per username (none: the
// server's schedule), and the review log a fit learns from.
class ReviewParametersRepository {
  public:
    explicit ReviewParametersRepository(storage::Handle db);

    // The learner's row; a learner without one has the defaults.
    Result<models::LearnerParameters> Select(std::string_view username);
    // The parameters and the reviews of the learner's cards, deleted ones
    // too (a deleted card's reviews still tell how this learner remembers),
    // in one round trip. Whole cards, the latest reviewed first, as long as
    // their reviews add up to at most `max_reviews`: a card never loses its
    // early reviews, which the replay needs.
    Result<FitInput> SelectFitInput(std::string_view username, int64_t max_reviews);
    // Records the fit's figures, and `weights` as the learner's weights when
    // given (otherwise the weights stay as they are).
    Status SaveFit(std::string_view username,
                   const models::LearnerFit& fit,
                   const std::optional<models::Weights>& weights);
    // Sets the learner's retention and returns the row as it now stands.
    Result<models::LearnerParameters> SaveRetention(std::string_view username, double retention);
    // Removes the learner's row: back to the server's schedule.
    Status Delete(std::string_view username);

  private:
    storage::Handle db_;
};

std::shared_ptr<ReviewParametersRepository> NewReviewParametersRepository(storage::Handle db);

}  // namespace tenvar::repo

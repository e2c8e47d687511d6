/*
 * Keeps each learner's review parameters in one row per username and gathers the review log a fit
 * works from. Reads go through FirstOrDefaults, so a learner without a row gets default parameters
 * instead of an error. A fit first calls SelectFitInput, which fetches the parameters and the
 * grouped reviews together, and SaveFit later records its outcome. SaveFit and SaveRetention are
 * upserts that touch different columns of the same row, so either may run first without undoing
 * the other. Database errors are passed up to the caller.
 */
#include "repo/review_parameters.hpp"

#include <string>
#include <utility>

#include "repo/detail/learner_schedule.hpp"
#include "repo/detail/record_rows.hpp"

namespace tenvar::repo {

namespace {

using detail::DoubleText;

// Every read of a row returns these columns (ParametersReader).
constexpr std::string_view kParameterColumns =
    "\"weights\", \"retention\", \"fitted_at\", \"fit_kept\", \"fit_reviews\", \"fit_samples\", "
    "\"fit_test_samples\", \"log_loss_before\", \"log_loss_after\", \"calibration_error_before\", "
    "\"calibration_error_after\", \"calibration_before\", \"calibration_after\"";
// Built from the shared column list, so this read and the RETURNING of the retention upsert yield
// the same columns for ParametersReader.
const std::string kSelectParameters =
    std::string("SELECT ").append(kParameterColumns).append(" FROM \"review_parameters\" WHERE \"username\" = ?");

// The caller's cards by their latest review, newest first, each with a
// running total of reviews; the cards whose total stays within the bound are
// read whole, in time order.
constexpr std::string_view kSelectFitReviews =
    "WITH cards AS (SELECT l.\"flashcard_id\" AS id, count(*) AS n, max(l.\"reviewed_at\") AS latest "
    "FROM \"review_logs\" l JOIN \"article_flashcards\" f ON f.\"id\" = l.\"flashcard_id\" "
    "JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" WHERE a.\"username\" = ? GROUP BY l.\"flashcard_id\"), "
    "chosen AS (SELECT id FROM (SELECT id, sum(n) OVER (ORDER BY latest DESC, id DESC) AS running FROM cards) c "
    "WHERE running <= ?) "
    "SELECT l.\"flashcard_id\", l.\"grade\", l.\"reviewed_at\" FROM \"review_logs\" l "
    "JOIN chosen ON chosen.id = l.\"flashcard_id\" ORDER BY l.\"flashcard_id\", l.\"reviewed_at\", l.\"id\"";

// Weights left NULL keep the ones stored (a fit that did not beat them).
constexpr std::string_view kSaveFit =
    "INSERT INTO \"review_parameters\" (\"username\", \"weights\", \"fitted_at\", \"fit_kept\", \"fit_reviews\", "
    "\"fit_samples\", \"fit_test_samples\", \"log_loss_before\", \"log_loss_after\", \"calibration_error_before\", "
    "\"calibration_error_after\", \"calibration_before\", \"calibration_after\", \"updated_at\") "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?::double precision, ?::double precision, ?::double precision, "
    "?::double precision, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT (\"username\") DO UPDATE SET "
    "\"weights\" = COALESCE(EXCLUDED.\"weights\", \"review_parameters\".\"weights\"), "
    "\"fitted_at\" = EXCLUDED.\"fitted_at\", \"fit_kept\" = EXCLUDED.\"fit_kept\", "
    "\"fit_reviews\" = EXCLUDED.\"fit_reviews\", \"fit_samples\" = EXCLUDED.\"fit_samples\", "
    "\"fit_test_samples\" = EXCLUDED.\"fit_test_samples\", \"log_loss_before\" = EXCLUDED.\"log_loss_before\", "
    "\"log_loss_after\" = EXCLUDED.\"log_loss_after\", "
    "\"calibration_error_before\" = EXCLUDED.\"calibration_error_before\", "
    "\"calibration_error_after\" = EXCLUDED.\"calibration_error_after\", "
    "\"calibration_before\" = EXCLUDED.\"calibration_before\", "
    "\"calibration_after\" = EXCLUDED.\"calibration_after\", \"updated_at\" = CURRENT_TIMESTAMP";

// On conflict only the retention and the update time change, so weights and fit figures already
// stored survive. RETURNING gives back the whole row, inserted or updated, which saves a second
// read.
const std::string kSaveRetention =
    std::string(
        "INSERT INTO \"review_parameters\" (\"username\", \"retention\", \"updated_at\") "
        "VALUES (?, ?::double precision, CURRENT_TIMESTAMP) "
        "ON CONFLICT (\"username\") DO UPDATE SET \"retention\" = EXCLUDED.\"retention\", "
        "\"updated_at\" = CURRENT_TIMESTAMP RETURNING ")
        .append(kParameterColumns);

constexpr std::string_view kDeleteParameters = "DELETE FROM \"review_parameters\" WHERE \"username\" = ?";

// Turns a result of at most one row per learner into parameters. No row is a normal case and gives
// default-constructed parameters, before the columns are looked at. With a row present, a column
// the reader needs but can't find is an error, so a mismatch between the SQL and the reader shows
// up here and not as wrong values.
Result<models::LearnerParameters> FirstOrDefaults(const storage::Rows& rows) {
    if (rows.Count() == 0) return models::LearnerParameters{};
    const detail::ParametersReader reader(rows);
    if (!reader.Complete()) return Fail(detail::MissingColumn("review_parameters"));
    return reader.Read(rows, 0);
}

// The columns of the fit's review rows (kSelectFitReviews).
constexpr std::string_view kFitReviewColumns[] = {"flashcard_id", "grade", "reviewed_at"};

// The reviews of each card in turn, the rows coming card by card.
Result<std::vector<models::CardReviews>> ReadCards(const storage::Rows& rows) {
    // One pass is enough because the query orders by flashcard id, then time, then log id. Rows
    // with the ids 7, 7, 9 become two entries, the first with two reviews and the second with one.
    // Without that order a card's reviews would be split over several entries.
    std::vector<models::CardReviews> cards;
    if (rows.Count() == 0) return cards;
    // Looks the column positions up once, in the order of kFitReviewColumns: c[0] is the card id,
    // c[1] the grade and c[2] the time. Reordering that array means changing these indexes too.
    const detail::ColumnsAt c(rows, kFitReviewColumns);
    if (!c.Complete()) return Fail(detail::MissingColumn("review_logs"));
    uint64_t current = 0;
    for (int r = 0; r < rows.Count(); ++r) {
        uint64_t id = rows.U64(r, c[0]);
        // The emptiness test opens the first entry whatever its id is; comparing with the starting
        // value 0 alone would miss a first card with id 0 and call back() on an empty vector.
        if (cards.empty() || id != current) {
            cards.emplace_back();
            current = id;
        }
        // The id itself is not kept: a fit sees which reviews belong together, not which card they
        // came from.
        cards.back().push_back(models::LoggedReview{static_cast<int>(rows.I64(r, c[1])), rows.TimeAt(r, c[2])});
    }
    return cards;
}

}  // namespace

ReviewParametersRepository::ReviewParametersRepository(storage::Handle db) : db_(std::move(db)) {}

Result<models::LearnerParameters> ReviewParametersRepository::Select(std::string_view username) {
    Result<storage::Rows> rows = db_->Exec(kSelectParameters, {username});
    if (!rows) return Fail(rows.error());
    return FirstOrDefaults(*rows);
}

Result<FitInput> ReviewParametersRepository::SelectFitInput(std::string_view username, int64_t max_reviews) {
    std::vector<storage::Statement> statements;
    statements.push_back({kSelectParameters, {username}});
    // The bound applies to a running total over cards sorted by latest review. With max_reviews at
    // 100 and cards of 60, 30 and 20 reviews, newest first, the totals are 60, 90 and 110, so the
    // first two cards are read. The total never falls, so once one card passes the bound all older
    // cards are left out too, even a small one. A newest card that alone exceeds the bound
    // therefore yields no reviews.
    statements.push_back({kSelectFitReviews, {username, max_reviews}});
    Result<std::vector<storage::Rows>> results = db_->Pipeline(std::move(statements));
    if (!results) return Fail(results.error());
    // Guards the two index accesses below. Results are taken in the order the statements were
    // pushed: parameters first, then reviews.
    if (results->size() != 2) {
        return Fail("fit input: expected 2 results, got " + std::to_string(results->size()));
    }
    Result<models::LearnerParameters> parameters = FirstOrDefaults((*results)[0]);
    if (!parameters) return Fail(parameters.error());
    Result<std::vector<models::CardReviews>> cards = ReadCards((*results)[1]);
    if (!cards) return Fail(cards.error());
    return FitInput{std::move(*parameters), std::move(*cards)};
}

// Overwrites the figures of the previous fit whether or not new weights come with them. The values
// must stay in the order of the placeholders in kSaveFit, since they are matched by position
// alone.
Status ReviewParametersRepository::SaveFit(std::string_view username,
                                           const models::LearnerFit& fit,
                                           const std::optional<models::Weights>& weights) {
    std::optional<std::string> weights_text;
    // Without weights the optional stays empty and is sent as NULL, which the COALESCE in kSaveFit
    // turns into the weights already stored. A first row inserted this way holds no weights.
    if (weights) weights_text = detail::NumberList(*weights);
    Result<storage::Rows> done = db_->Exec(
        kSaveFit, {username, weights_text, fit.fitted_at, fit.kept, fit.reviews, fit.samples, fit.test_samples,
                   DoubleText(fit.before.log_loss), DoubleText(fit.after.log_loss),
                   DoubleText(fit.before.calibration_error), DoubleText(fit.after.calibration_error),
                   detail::CalibrationText(fit.before.calibration), detail::CalibrationText(fit.after.calibration)});
    if (!done) return Fail(done.error());
    return {};
}

Result<models::LearnerParameters> ReviewParametersRepository::SaveRetention(std::string_view username,
                                                                            double retention) {
    // The number travels as text and the statement casts it back to double precision, as SaveFit
    // does with its losses and calibration errors.
    Result<storage::Rows> rows = db_->Exec(kSaveRetention, {username, DoubleText(retention)});
    if (!rows) return Fail(rows.error());
    return FirstOrDefaults(*rows);
}

// Drops weights, retention and fit figures together, so the next Select falls back to the
// defaults. Deleting for a learner without a row also succeeds.
Status ReviewParametersRepository::Delete(std::string_view username) {
    Result<storage::Rows> done = db_->Exec(kDeleteParameters, {username});
    if (!done) return Fail(done.error());
    return {};
}

std::shared_ptr<ReviewParametersRepository> NewReviewParametersRepository(storage::Handle db) {
    return std::make_shared<ReviewParametersRepository>(std::move(db));
}

}  // namespace tenvar::repo

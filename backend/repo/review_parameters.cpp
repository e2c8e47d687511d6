#include "repo/review_parameters.hpp"

#include <string>
#include <utility>

#include "repo/detail/learner_schedule.hpp"

namespace tenvar::repo {

namespace {

using detail::DoubleAt;
using detail::DoubleText;

// Every read of a row returns these columns, in the order ReadParameters expects.
constexpr std::string_view kParameterColumns =
    "\"weights\", \"retention\", \"fitted_at\", \"fit_kept\", \"fit_reviews\", \"fit_samples\", "
    "\"fit_test_samples\", \"log_loss_before\", \"log_loss_after\", \"calibration_error_before\", "
    "\"calibration_error_after\", \"calibration_before\", \"calibration_after\"";
enum Column : int {
    kWeights,
    kRetention,
    kFittedAt,
    kKept,
    kReviews,
    kSamples,
    kTestSamples,
    kLogLossBefore,
    kLogLossAfter,
    kCalibrationErrorBefore,
    kCalibrationErrorAfter,
    kCalibrationBefore,
    kCalibrationAfter,
};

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

const std::string kSaveRetention =
    std::string(
        "INSERT INTO \"review_parameters\" (\"username\", \"retention\", \"updated_at\") "
        "VALUES (?, ?::double precision, CURRENT_TIMESTAMP) "
        "ON CONFLICT (\"username\") DO UPDATE SET \"retention\" = EXCLUDED.\"retention\", "
        "\"updated_at\" = CURRENT_TIMESTAMP RETURNING ")
        .append(kParameterColumns);

constexpr std::string_view kDeleteParameters = "DELETE FROM \"review_parameters\" WHERE \"username\" = ?";

// Three numbers per bin: mean predicted, observed, count.
constexpr std::size_t kNumbersPerBin = 3;

std::string CalibrationText(const std::array<models::CalibrationBin, models::kCalibrationBins>& bins) {
    std::array<double, models::kCalibrationBins * kNumbersPerBin> numbers{};
    for (std::size_t i = 0; i < bins.size(); ++i) {
        numbers[i * kNumbersPerBin] = bins[i].mean_predicted;
        numbers[i * kNumbersPerBin + 1] = bins[i].observed;
        numbers[i * kNumbersPerBin + 2] = static_cast<double>(bins[i].count);
    }
    return detail::NumberList(numbers);
}

// Bins that do not read back stay empty: they only draw a plot.
std::array<models::CalibrationBin, models::kCalibrationBins> ReadCalibration(std::string_view text) {
    std::array<models::CalibrationBin, models::kCalibrationBins> bins{};
    std::array<double, models::kCalibrationBins * kNumbersPerBin> numbers{};
    if (!detail::ParseNumberList(text, numbers)) return bins;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        bins[i].mean_predicted = numbers[i * kNumbersPerBin];
        bins[i].observed = numbers[i * kNumbersPerBin + 1];
        bins[i].count = static_cast<int64_t>(numbers[i * kNumbersPerBin + 2]);
    }
    return bins;
}

Result<models::LearnerParameters> ReadParameters(const storage::Rows& rows, int row) {
    models::LearnerParameters out;
    Result<models::LearnerSchedule> schedule = detail::ReadSchedule(rows, row, kWeights, kRetention);
    if (!schedule) return Fail(schedule.error());
    out.schedule = *schedule;
    if (rows.IsNull(row, kFittedAt)) return out;
    models::LearnerFit fit;
    fit.fitted_at = rows.TimeAt(row, kFittedAt);
    fit.kept = rows.Bool(row, kKept);
    fit.reviews = rows.I64(row, kReviews);
    fit.samples = rows.I64(row, kSamples);
    fit.test_samples = rows.I64(row, kTestSamples);
    fit.before.log_loss = DoubleAt(rows, row, kLogLossBefore);
    fit.after.log_loss = DoubleAt(rows, row, kLogLossAfter);
    fit.before.calibration_error = DoubleAt(rows, row, kCalibrationErrorBefore);
    fit.after.calibration_error = DoubleAt(rows, row, kCalibrationErrorAfter);
    fit.before.calibration = ReadCalibration(rows.Text(row, kCalibrationBefore));
    fit.after.calibration = ReadCalibration(rows.Text(row, kCalibrationAfter));
    out.last_fit = fit;
    return out;
}

Result<models::LearnerParameters> FirstOrDefaults(const storage::Rows& rows) {
    if (rows.Count() == 0) return models::LearnerParameters{};
    return ReadParameters(rows, 0);
}

std::vector<models::CardReviews> ReadCards(const storage::Rows& rows) {
    std::vector<models::CardReviews> cards;
    uint64_t current = 0;
    for (int r = 0; r < rows.Count(); ++r) {
        uint64_t id = rows.U64(r, 0);
        if (cards.empty() || id != current) {
            cards.emplace_back();
            current = id;
        }
        cards.back().push_back(models::LoggedReview{static_cast<int>(rows.I64(r, 1)), rows.TimeAt(r, 2)});
    }
    return cards;
}

class reviewParametersSqlRepository final : public ReviewParametersRepository {
  public:
    explicit reviewParametersSqlRepository(storage::Handle db) : db_(std::move(db)) {}

    Result<models::LearnerParameters> Select(std::string_view username) override {
        Result<storage::Rows> rows = db_->Exec(kSelectParameters, {username});
        if (!rows) return Fail(rows.error());
        return FirstOrDefaults(*rows);
    }

    Result<FitInput> SelectFitInput(std::string_view username, int64_t max_reviews) override {
        std::vector<storage::Statement> statements;
        statements.push_back({kSelectParameters, {username}});
        statements.push_back({kSelectFitReviews, {username, max_reviews}});
        Result<std::vector<storage::Rows>> results = db_->Pipeline(std::move(statements));
        if (!results) return Fail(results.error());
        if (results->size() != 2) {
            return Fail("fit input: expected 2 results, got " + std::to_string(results->size()));
        }
        Result<models::LearnerParameters> parameters = FirstOrDefaults((*results)[0]);
        if (!parameters) return Fail(parameters.error());
        return FitInput{std::move(*parameters), ReadCards((*results)[1])};
    }

    Status SaveFit(std::string_view username,
                   const models::LearnerFit& fit,
                   const std::optional<models::Weights>& weights) override {
        std::optional<std::string> weights_text;
        if (weights) weights_text = detail::NumberList(*weights);
        Result<storage::Rows> done =
            db_->Exec(kSaveFit, {username, weights_text, fit.fitted_at, fit.kept, fit.reviews, fit.samples,
                                 fit.test_samples, DoubleText(fit.before.log_loss), DoubleText(fit.after.log_loss),
                                 DoubleText(fit.before.calibration_error), DoubleText(fit.after.calibration_error),
                                 CalibrationText(fit.before.calibration), CalibrationText(fit.after.calibration)});
        if (!done) return Fail(done.error());
        return {};
    }

    Result<models::LearnerParameters> SaveRetention(std::string_view username, double retention) override {
        Result<storage::Rows> rows = db_->Exec(kSaveRetention, {username, DoubleText(retention)});
        if (!rows) return Fail(rows.error());
        return FirstOrDefaults(*rows);
    }

    Status Delete(std::string_view username) override {
        Result<storage::Rows> done = db_->Exec(kDeleteParameters, {username});
        if (!done) return Fail(done.error());
        return {};
    }

  private:
    storage::Handle db_;
};

}  // namespace

std::shared_ptr<ReviewParametersRepository> NewReviewParametersRepository(storage::Handle db) {
    return std::make_shared<reviewParametersSqlRepository>(std::move(db));
}

}  // namespace tenvar::repo

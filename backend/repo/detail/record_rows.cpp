/*
 * Turns database rows into model records. Each reader looks up its column positions by name once,
 * when it is built from a result, and its Read then goes by those positions alone. Complete has to
 * be checked before Read, because a missing column is kept as -1 and Read does not test for it.
 * Described records go through DescribedColumns, which walks the fields and their positions in
 * step; review states, logs and parameters use fixed name lists instead, indexed by enums or plain
 * numbers in the same order.
 */
#include "repo/detail/record_rows.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "repo/detail/learner_schedule.hpp"

namespace tenvar::repo::detail {

namespace {

// "ArticleID" -> "article_id", "IsMain" -> "is_main", "ID" -> "id".
std::string SnakeCase(std::string_view name) {
    // An underscore goes in only where a capital follows a lower-case letter, so a run of capitals
    // stays together: "HTMLText" would give "htmltext", not "html_text".
    std::string out;
    out.reserve(name.size() + 4);
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The character functions are undefined for negative values, which a plain char may hold,
        // hence the unsigned char.
        const auto ch = static_cast<unsigned char>(name[i]);
        if (std::isupper(ch) && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]))) out += '_';
        out += static_cast<char>(std::tolower(ch));
    }
    return out;
}

bool IsList(models::Kind kind) { return kind == models::Kind::kList || kind == models::Kind::kVector; }

constexpr std::array<std::string_view, 7> kStateColumns = {"flashcard_id", "stability",    "difficulty", "last_review",
                                                           "due",          "review_count", "lapse_count"};
// Indexes into kStateColumns, so the two must keep the same order: kDue is 4, and "due" is the
// fifth name. A name inserted in only one of them would shift every later read to the wrong
// column.
enum State : std::size_t { kStateCard, kStability, kDifficulty, kLastReview, kDue, kReviewCount, kLapseCount };

constexpr std::array<std::string_view, 8> kLogColumns = {"flashcard_id", "article_id",     "grade",     "reviewed_at",
                                                         "elapsed_days", "scheduled_days", "stability", "difficulty"};
// Indexes into kLogColumns, in the same order. These enums are unscoped and share one namespace,
// so the names that would clash with State's, such as kStability, carry a Log prefix here.
enum Log : std::size_t {
    kLogCard,
    kLogArticle,
    kGrade,
    kReviewedAt,
    kElapsedDays,
    kScheduledDays,
    kLogStability,
    kLogDifficulty
};

// ScheduleReader::Read takes these by plain position: weights at 0, retention at 1.
constexpr std::array<std::string_view, 2> kScheduleColumns = {"weights", "retention"};

constexpr std::array<std::string_view, 11> kFitColumns = {"fitted_at",
                                                          "fit_kept",
                                                          "fit_reviews",
                                                          "fit_samples",
                                                          "fit_test_samples",
                                                          "log_loss_before",
                                                          "log_loss_after",
                                                          "calibration_error_before",
                                                          "calibration_error_after",
                                                          "calibration_before",
                                                          "calibration_after"};
// Indexes into kFitColumns, in the same order.
enum Fit : std::size_t {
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
    kCalibrationAfter
};

}  // namespace

Error MissingColumn(std::string_view table) { return Error{"unexpected columns in " + std::string(table)}; }

ColumnsAt::ColumnsAt(const storage::Rows& rows, std::span<const std::string_view> names) {
    at_.reserve(names.size());
    for (std::string_view name : names) at_.push_back(rows.Column(name));
}

bool ColumnsAt::Complete() const { return std::find(at_.begin(), at_.end(), -1) == at_.end(); }

// Keeps a pointer to info rather than a copy, so the description must outlive this object.
DescribedColumns::DescribedColumns(const storage::Rows& rows, const models::RecordInfo& info) : info_(&info) {
    at_.reserve(info.fields.size());
    for (const models::FieldInfo& field : info.fields) {
        if (IsList(field.kind)) {
            // The placeholder keeps at_ in step with the fields, so that Fill can use one index
            // for both. Skipping the rest of the loop keeps a list from counting as a missing
            // column.
            at_.push_back(-1);
            continue;
        }
        at_.push_back(rows.Column(SnakeCase(field.name)));
        // Once one column is missing this stays false, whatever the later fields find.
        complete_ = complete_ && at_.back() >= 0;
    }
}

bool DescribedColumns::Complete() const { return complete_; }

// The record must be of the very type info_ describes, since the void pointer carries no type to
// check; RecordReader ensures this by using the same T for both.
void DescribedColumns::Fill(const storage::Rows& rows, int row, void* record) const {
    for (std::size_t i = 0; i < info_->fields.size(); ++i) {
        const models::FieldInfo& field = info_->fields[i];
        const int col = at_[i];
        void* member = field.Get(record);
        // Each kind stands for one exact member type. A new kind needs a case whose cast matches
        // its member, or the write through the pointer is undefined.
        switch (field.kind) {
            case models::Kind::kU64:
                *static_cast<uint64_t*>(member) = rows.U64(row, col);
                break;
            case models::Kind::kI64:
                *static_cast<int64_t*>(member) = rows.I64(row, col);
                break;
            case models::Kind::kBool:
                *static_cast<bool*>(member) = rows.Bool(row, col);
                break;
            case models::Kind::kText:
                *static_cast<std::string*>(member) = rows.Text(row, col);
                break;
            case models::Kind::kOptText:
                *static_cast<std::optional<std::string>*>(member) = rows.OptText(row, col);
                break;
            case models::Kind::kBytes:
                *static_cast<models::Bytes*>(member) = rows.BytesAt(row, col);
                break;
            case models::Kind::kTime:
                *static_cast<Time*>(member) = rows.TimeAt(row, col);
                break;
            case models::Kind::kOptTime:
                *static_cast<std::optional<Time>*>(member) = rows.OptTime(row, col);
                break;
            case models::Kind::kList:
            case models::Kind::kVector:
                break;  // lists come from tables of their own
        }
    }
}

ReviewStateReader::ReviewStateReader(const storage::Rows& rows) : columns_(rows, kStateColumns) {}

std::optional<models::ReviewState> ReviewStateReader::Read(const storage::Rows& rows, int row) const {
    if (rows.IsNull(row, columns_[kStateCard])) return std::nullopt;
    models::ReviewState s;
    // DoubleAt parses the column's text, and text that does not start with a number reads as 0.
    s.memory.stability = DoubleAt(rows, row, columns_[kStability]);
    s.memory.difficulty = DoubleAt(rows, row, columns_[kDifficulty]);
    s.last_review = rows.TimeAt(row, columns_[kLastReview]);
    s.due = rows.TimeAt(row, columns_[kDue]);
    s.review_count = rows.I64(row, columns_[kReviewCount]);
    s.lapse_count = rows.I64(row, columns_[kLapseCount]);
    return s;
}

ReviewLogReader::ReviewLogReader(const storage::Rows& rows) : columns_(rows, kLogColumns) {}

LoggedEntry ReviewLogReader::Read(const storage::Rows& rows, int row) const {
    LoggedEntry out;
    out.flashcard_id = rows.U64(row, columns_[kLogCard]);
    out.article_id = rows.U64(row, columns_[kLogArticle]);
    models::ReviewLogEntry& e = out.entry;
    e.grade = static_cast<int>(rows.I64(row, columns_[kGrade]));
    e.reviewed_at = rows.TimeAt(row, columns_[kReviewedAt]);
    e.elapsed_days = rows.I64(row, columns_[kElapsedDays]);
    e.scheduled_days = rows.I64(row, columns_[kScheduledDays]);
    e.memory.stability = DoubleAt(rows, row, columns_[kLogStability]);
    e.memory.difficulty = DoubleAt(rows, row, columns_[kLogDifficulty]);
    return out;
}

ScheduleReader::ScheduleReader(const storage::Rows& rows) : columns_(rows, kScheduleColumns) {}

Result<models::LearnerSchedule> ScheduleReader::Read(const storage::Rows& rows, int row) const {
    return ReadSchedule(rows, row, columns_[0], columns_[1]);
}

// Both parts look up their columns in the same result, so a statement read through here has to
// supply the schedule columns and the fit columns together.
ParametersReader::ParametersReader(const storage::Rows& rows) : schedule_(rows), fit_(rows, kFitColumns) {}

Result<models::LearnerParameters> ParametersReader::Read(const storage::Rows& rows, int row) const {
    models::LearnerParameters out;
    Result<models::LearnerSchedule> schedule = schedule_.Read(rows, row);
    // Unreadable weights fail the whole row, even when its fit figures could be read.
    if (!schedule) return Fail(schedule.error());
    out.schedule = *schedule;
    // A NULL fitted_at means there is no fit to report: the schedule is returned with last_fit
    // left as constructed, and the other fit columns are not read.
    if (rows.IsNull(row, fit_[kFittedAt])) return out;
    models::LearnerFit fit;
    fit.fitted_at = rows.TimeAt(row, fit_[kFittedAt]);
    fit.kept = rows.Bool(row, fit_[kKept]);
    fit.reviews = rows.I64(row, fit_[kReviews]);
    fit.samples = rows.I64(row, fit_[kSamples]);
    fit.test_samples = rows.I64(row, fit_[kTestSamples]);
    fit.before.log_loss = DoubleAt(rows, row, fit_[kLogLossBefore]);
    fit.after.log_loss = DoubleAt(rows, row, fit_[kLogLossAfter]);
    fit.before.calibration_error = DoubleAt(rows, row, fit_[kCalibrationErrorBefore]);
    fit.after.calibration_error = DoubleAt(rows, row, fit_[kCalibrationErrorAfter]);
    // Unlike the weights, bins that cannot be parsed do not fail the row; they come back empty
    // beside the other figures.
    fit.before.calibration = ReadCalibration(rows.Text(row, fit_[kCalibrationBefore]));
    fit.after.calibration = ReadCalibration(rows.Text(row, fit_[kCalibrationAfter]));
    out.last_fit = fit;
    return out;
}

}  // namespace tenvar::repo::detail

/*
 * Tests the readers that turn database rows into records, against rows built by literal SELECTs,
 * so no table has to be filled. A reader is constructed from a result, looks up its columns there,
 * says through Complete whether all of them are present, and then reads single rows by index. The
 * cases cover shuffled and extra columns, NULLs that mean no record at all, and stored text that
 * cannot be parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "repo/detail/record_rows.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace record_rows_pgtest {

using repo::detail::ParametersReader;
using repo::detail::RecordReader;
using repo::detail::ReviewLogReader;
using repo::detail::ReviewStateReader;

class RecordRowsTest : public OneConnectionDatabaseTest {
  protected:
    // A failed statement is reported with its text and gives empty rows, so the error is never
    // dereferenced as a result; the caller's own checks then fail as well.
    storage::Rows Query(std::string_view sql) {
        Result<storage::Rows> rows = db_->Exec(sql);
        EXPECT_TRUE(rows) << rows.error().text;
        return rows ? *rows : storage::Rows();
    }
};

// A reader finds its record's columns by name: in any order, behind a
// table's alias, among other columns.
TEST_F(RecordRowsTest, RecordsReadByColumnNameWhateverTheOrder) {
    // The extra column in front shifts each position by one, and id comes near the end, so a
    // reader going by position would pick up wrong values. The negative group_num checks that the
    // sign survives.
    storage::Rows rows = Query(
        "SELECT 'extra' AS \"name\", x.* FROM (SELECT timestamptz '2026-01-02 03:04:05+00' AS \"updated_at\", "
        "'a fact' AS \"fact\", 7::bigint AS \"article_id\", NULL::timestamptz AS \"deleted_at\", "
        "-2::bigint AS \"group_num\", 9::bigint AS \"priority\", 3::bigint AS \"id\", "
        "timestamptz '2026-01-01 00:00:00+00' AS \"created_at\") x");
    const RecordReader<models::ArticleQuotes> quotes(rows);
    ASSERT_TRUE(quotes.Complete());
    const models::ArticleQuotes q = quotes.Read(rows, 0);
    EXPECT_EQ(q.ID, 3u);
    EXPECT_EQ(q.ArticleID, 7u);
    EXPECT_EQ(q.GroupNum, -2);
    EXPECT_EQ(q.Priority, 9);
    EXPECT_EQ(q.Fact, "a fact");
    EXPECT_EQ(FormatRfc3339(q.CreatedAt), "2026-01-01T00:00:00Z");
    EXPECT_EQ(FormatRfc3339(q.UpdatedAt), "2026-01-02T03:04:05Z");
    EXPECT_FALSE(q.DeletedAt.has_value());

    // The same row lacks what links and flashcards need.
    EXPECT_FALSE(RecordReader<models::ArticleLinks>(rows).Complete());
    EXPECT_FALSE(RecordReader<models::ArticleFlashcards>(rows).Complete());
    // Having "name", "id" and the timestamps is not enough for an article: one absent column makes
    // a reader incomplete.
    EXPECT_FALSE(RecordReader<models::Articles>(rows).Complete());
}

TEST_F(RecordRowsTest, AReviewStateIsNoneWhereTheCardWasNeverReviewed) {
    // The second row is all NULL, as a left join gives for a card without a state. The casts in
    // the first row set the column types for both.
    storage::Rows rows = Query(
        "SELECT s.* FROM (VALUES (5::bigint, 2.5::double precision, 6.125::double precision, "
        "timestamptz '2026-02-01 08:00:00+00', timestamptz '2026-02-04 08:00:00+00', 3::bigint, 1::bigint), "
        "(NULL, NULL, NULL, NULL, NULL, NULL, NULL)) "
        "AS s(\"flashcard_id\", \"stability\", \"difficulty\", \"last_review\", \"due\", \"review_count\", "
        "\"lapse_count\")");
    const ReviewStateReader states(rows);
    ASSERT_TRUE(states.Complete());
    const std::optional<models::ReviewState> reviewed = states.Read(rows, 0);
    ASSERT_TRUE(reviewed.has_value());
    // Exact comparison works because 2.5 and 6.125 have exact binary forms.
    EXPECT_EQ(reviewed->memory.stability, 2.5);
    EXPECT_EQ(reviewed->memory.difficulty, 6.125);
    EXPECT_EQ(FormatRfc3339(reviewed->last_review), "2026-02-01T08:00:00Z");
    EXPECT_EQ(FormatRfc3339(reviewed->due), "2026-02-04T08:00:00Z");
    EXPECT_EQ(reviewed->review_count, 3);
    EXPECT_EQ(reviewed->lapse_count, 1);
    // A row of NULLs gives no state, not one filled with zeros that would look like a real review.
    EXPECT_FALSE(states.Read(rows, 1).has_value());
    EXPECT_FALSE(ReviewLogReader(rows).Complete());
}

TEST_F(RecordRowsTest, ParametersReadTheScheduleAndTheLastFit) {
    // Every column NULL but the retention: a learner who only chose a retention.
    storage::Rows own_retention = Query(
        "SELECT NULL::text AS \"weights\", 0.85::double precision AS \"retention\", "
        "NULL::timestamptz AS \"fitted_at\", NULL::boolean AS \"fit_kept\", NULL::bigint AS \"fit_reviews\", "
        "NULL::bigint AS \"fit_samples\", NULL::bigint AS \"fit_test_samples\", "
        "NULL::double precision AS \"log_loss_before\", NULL::double precision AS \"log_loss_after\", "
        "NULL::double precision AS \"calibration_error_before\", NULL::double precision AS "
        "\"calibration_error_after\", NULL::text AS \"calibration_before\", NULL::text AS \"calibration_after\"");
    const ParametersReader reader(own_retention);
    ASSERT_TRUE(reader.Complete());
    Result<models::LearnerParameters> read = reader.Read(own_retention, 0);
    ASSERT_TRUE(read) << read.error().text;
    // A NULL stays unset, so a caller can tell that this learner has no weights of their own,
    // while the retention is read independently of them.
    EXPECT_FALSE(read->schedule.weights.has_value());
    EXPECT_EQ(read->schedule.retention, 0.85);
    // With the fit columns NULL there is no last fit, rather than an empty one.
    EXPECT_FALSE(read->last_fit.has_value());

    // Here the columns are all present, so the reader is complete; it is the content of weights
    // that cannot be used. Read then returns an error and does not quietly treat the weights as
    // unset.
    storage::Rows broken = Query(
        "SELECT '1,2,3'::text AS \"weights\", NULL::double precision AS \"retention\", "
        "NULL::timestamptz AS \"fitted_at\", NULL::boolean AS \"fit_kept\", NULL::bigint AS \"fit_reviews\", "
        "NULL::bigint AS \"fit_samples\", NULL::bigint AS \"fit_test_samples\", "
        "NULL::double precision AS \"log_loss_before\", NULL::double precision AS \"log_loss_after\", "
        "NULL::double precision AS \"calibration_error_before\", NULL::double precision AS "
        "\"calibration_error_after\", NULL::text AS \"calibration_before\", NULL::text AS \"calibration_after\"");
    EXPECT_FALSE(ParametersReader(broken).Read(broken, 0)) << "weights that are not 21 numbers";
    // The opposite case: weights alone, without the other columns, already fails at Complete,
    // before any row is read.
    EXPECT_FALSE(ParametersReader(Query("SELECT 1 AS \"weights\"")).Complete());
}

}  // namespace record_rows_pgtest
}  // namespace tenvar::testing

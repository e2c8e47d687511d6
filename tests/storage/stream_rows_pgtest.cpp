#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/postgres.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace stream_rows_pgtest {

using StreamRowsTest = OneConnectionDatabaseTest;

// A streamed row is only lent for the reader's call; a reader that keeps it
// (copied, or assigned over another) holds rows of its own that outlive the
// stream and every later statement on the connection.
TEST_F(StreamRowsTest, KeptRowsOutliveTheirStream) {
    std::vector<storage::Rows> kept;
    storage::Rows assigned;
    Status read = db_->Stream(
        "SELECT g AS n, 'row ' || g AS label, now() - g * interval '1 day' AS at FROM generate_series(1, ?::int) g",
        {3}, [&](const storage::Rows& row) -> Status {
            EXPECT_EQ(row.Count(), 1);
            kept.push_back(row);
            assigned = row;
            return {};
        });
    ASSERT_TRUE(read) << read.error().text;
    // The connection serves other statements meanwhile; the kept rows stay as read.
    Result<storage::Rows> other = db_->Exec("SELECT 'other' AS label");
    ASSERT_TRUE(other) << other.error().text;

    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const storage::Rows& row = kept[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(row.Count(), 1);
        EXPECT_EQ(row.U64(0, row.Column("n")), i + 1);
        EXPECT_EQ(row.Text(0, row.Column("label")), "row " + std::to_string(i + 1));
        EXPECT_TRUE(row.OptTime(0, row.Column("at")).has_value());
        storage::Rows copy_of_copy = row;  // a kept row is shared like any other
        EXPECT_EQ(copy_of_copy.Text(0, copy_of_copy.Column("label")), row.Text(0, row.Column("label")));
    }
    EXPECT_EQ(assigned.Text(0, assigned.Column("label")), "row 3");
    EXPECT_EQ(other->Text(0, other->Column("label")), "other");
}

}  // namespace stream_rows_pgtest
}  // namespace tenvar::testing

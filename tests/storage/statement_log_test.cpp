/*
 * Covers the text side of running statements: numbering placeholders for PostgreSQL, rendering a
 * statement with its values for the log, and deciding when one counts as slow. No database is
 * needed.
 */
#include "storage/detail/statement_log.hpp"

#include <gtest/gtest.h>

namespace tenvar::storage::detail {
namespace statement_log_test {

// A question mark in single or double quotes is copied as it is and uses up no number, so the next
// real one is still $1.
TEST(PlaceholderTest, NumbersQuestionMarksOutsideQuotes) {
    EXPECT_EQ(NumberPlaceholders("SELECT * FROM t WHERE a = ? AND b = ?"), "SELECT * FROM t WHERE a = $1 AND b = $2");
    EXPECT_EQ(NumberPlaceholders("SELECT '?', \"?\" FROM t WHERE a = ?"), "SELECT '?', \"?\" FROM t WHERE a = $1");
    EXPECT_EQ(NumberPlaceholders("SELECT 1"), "SELECT 1");
}

TEST(RenderStatementTest, ValuesStandInForPlaceholders) {
    Time t;
    t.unix_seconds = 1717417800;  // 2024-06-03T12:30:00Z
    t.nanos = 120'000'000;
    t.offset_seconds = 0;
    models::Bytes binary{std::string("\x01\x02", 2), true};
    models::Bytes printable{"$2a$10$abc", true};
    std::string rendered =
        RenderStatement("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {Arg("it's"), Arg(int64_t{-5}), Arg(uint64_t{18446744073709551615u}), Arg(true), Arg(nullptr),
                         Arg(binary), Arg(printable), Arg::Secret(Arg(printable)), Arg(t)});
    // The quote in "it's" is doubled, the largest unsigned value doesn't turn negative, and
    // unprintable bytes become a marker.
    EXPECT_NE(rendered.find("('it''s', -5, 18446744073709551615, true, NULL, '<binary>', '$2a$10$abc', "),
              std::string::npos)
        << rendered;
    // The same bytes were passed plain and as a secret. Searching from one past the first hit
    // finds only a second copy, which must not exist.
    EXPECT_EQ(rendered.find("$2a$10$abc", rendered.find("$2a$10$abc") + 1), std::string::npos)
        << "the secret value is masked: " << rendered;
    // The time is shown in local time with up to three fraction digits.
    EXPECT_NE(rendered.find(":30:00.12')"), std::string::npos) << rendered;
}

TEST(SlowStatementTest, OnlyLongerThanTheThresholdIsSlow) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    EXPECT_FALSE(IsSlow(milliseconds{199}));
    EXPECT_FALSE(IsSlow(milliseconds{200}));
    EXPECT_TRUE(IsSlow(milliseconds{200} + nanoseconds{1}));
}

}  // namespace statement_log_test
}  // namespace tenvar::storage::detail

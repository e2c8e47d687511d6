#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/postgres.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace batch_cursor_pgtest {

using BatchCursorTest = OneConnectionDatabaseTest;

// Fetches a cursor of `rows` rows takes at `batch` rows a fetch: a short
// fetch ends it, a full last one needs one more that comes back empty.
int FetchesFor(int rows, int batch) { return rows / batch + 1; }

// Two cursors of one transaction walked side by side, row by row, as a
// merge walks them: each hands over its rows in order, a batch at a time.
TEST_F(BatchCursorTest, CursorsWalkedSideBySideHandOverEveryRowInOrder) {
    struct Case {
        int batch;
        int long_rows;
        int short_rows;
    };
    const Case cases[] = {{1, 4, 2}, {3, 7, 5}, {3, 6, 3}, {10, 7, 0}, {256, 600, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE("batch " + std::to_string(c.batch) + ", rows " + std::to_string(c.long_rows) + " and " +
                     std::to_string(c.short_rows));
        std::vector<int64_t> longer, shorter;
        int long_batches = 0, short_batches = 0;
        Status done = db_->Transaction([&](storage::Tx& tx) -> Status {
            for (const auto& [name, n] : {std::pair{"walk_long", c.long_rows}, std::pair{"walk_short", c.short_rows}}) {
                const std::string declare = std::string("DECLARE ") + name +
                                            " NO SCROLL CURSOR FOR SELECT g AS n FROM generate_series(1, ?::int) g";
                if (Result<storage::Rows> r = tx.Exec(declare, {n}); !r) return Fail(r.error());
            }
            storage::BatchCursor a(tx, "walk_long", c.batch), b(tx, "walk_short", c.batch);
            for (;;) {
                Result<bool> more_a = a.Ready();
                if (!more_a) return Fail(more_a.error());
                Result<bool> more_b = b.Ready();
                if (!more_b) return Fail(more_b.error());
                if (!*more_a && !*more_b) break;
                if (*more_a) {
                    longer.push_back(a.rows().I64(a.row(), a.rows().Column("n")));
                    a.Next();
                }
                if (*more_b) {
                    shorter.push_back(b.rows().I64(b.row(), b.rows().Column("n")));
                    b.Next();
                }
            }
            // Past the end a cursor stays at its end and sends nothing more.
            Result<bool> again = b.NextBatch();
            if (!again) return Fail(again.error());
            EXPECT_FALSE(*again);
            long_batches = a.batch();
            short_batches = b.batch();
            return {};
        });
        ASSERT_TRUE(done) << done.error().text;
        std::vector<int64_t> want_long, want_short;
        for (int i = 1; i <= c.long_rows; ++i) want_long.push_back(i);
        for (int i = 1; i <= c.short_rows; ++i) want_short.push_back(i);
        EXPECT_EQ(longer, want_long);
        EXPECT_EQ(shorter, want_short);
        EXPECT_EQ(long_batches, FetchesFor(c.long_rows, c.batch));
        EXPECT_EQ(short_batches, FetchesFor(c.short_rows, c.batch));
    }
}

// FetchInBatches hands over whole batches of its own cursor and stops early
// when the reader says so.
TEST_F(BatchCursorTest, FetchInBatchesHandsOverWholeBatchesUntilTheReaderStops) {
    struct Case {
        int rows;
        int batch;
        std::size_t stop_after;  // batches; 0: read to the end
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {7, 3, 0, {3, 3, 1}},
        {6, 3, 0, {3, 3}},
        {0, 3, 0, {}},
        {9, 2, 2, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows by " + std::to_string(c.batch));
        std::vector<int> sizes;
        int64_t next = 1;
        Status done = db_->Transaction([&](storage::Tx& tx) -> Status {
            return storage::FetchInBatches(tx, "SELECT g AS n FROM generate_series(1, ?::int) g", {c.rows}, c.batch,
                                           [&](const storage::Rows& rows) -> Status {
                                               for (int r = 0; r < rows.Count(); ++r) {
                                                   EXPECT_EQ(rows.I64(r, rows.Column("n")), next++);
                                               }
                                               sizes.push_back(rows.Count());
                                               if (sizes.size() == c.stop_after) return Fail(Error{"enough"});
                                               return {};
                                           });
        });
        EXPECT_EQ(static_cast<bool>(done), c.stop_after == 0);
        EXPECT_EQ(sizes, c.sizes);
    }
}

}  // namespace batch_cursor_pgtest
}  // namespace tenvar::testing

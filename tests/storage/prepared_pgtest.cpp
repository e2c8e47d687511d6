#include <gtest/gtest.h>

#include <string>

#include "main/database.hpp"
#include "storage/postgres.hpp"
#include "support/capture.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace prepared_pgtest {

// One pooled connection, so every statement of a test meets the same
// connection's cache until that connection is replaced.
storage::Handle OpenWithOneConnection(storage::Config& config, bool prepared) {
    config = FreshDatabase();
    config.MaxConns = 1;
    config.PreparedStatements = prepared;
    storage::Handle db;
    {
        CaptureFd quiet;
        db = app::OpenDatabase(config);
    }
    return db;
}

// How often the pooled connection has prepared this text (it lists its own statements).
int64_t TimesPrepared(storage::DB& db, std::string_view text) {
    Result<storage::Rows> rows = db.QueryRow("SELECT count(*) FROM pg_prepared_statements WHERE statement = ?", {text});
    return rows ? rows->I64(0, 0) : -1;
}

constexpr std::string_view kQuery = "SELECT ?::int + 1 AS n";
constexpr std::string_view kSent = "SELECT $1::int + 1 AS n";

TEST(PreparedStatementsTest, PreparedOnceAndReusedAcrossStatements) {
    storage::Config config;
    storage::Handle db = OpenWithOneConnection(config, true);
    for (int i = 0; i < 3; ++i) {
        Result<storage::Rows> rows = db->QueryRow(kQuery, {i});
        ASSERT_TRUE(rows) << rows.error().text;
        EXPECT_EQ(rows->I64(0, 0), i + 1);
    }
    EXPECT_EQ(TimesPrepared(*db, kSent), 1);
}

TEST(PreparedStatementsTest, AReplacedConnectionPreparesAgain) {
    storage::Config config;
    storage::Handle db = OpenWithOneConnection(config, true);
    ASSERT_TRUE(db->QueryRow(kQuery, {1}));
    Sql(config,
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid()");
    {
        CaptureFd quiet;
        EXPECT_FALSE(db->QueryRow(kQuery, {1})) << "the statement on the killed connection fails";
    }
    // A name remembered from the old connection would be unknown to the new one.
    Result<storage::Rows> rows = db->QueryRow(kQuery, {41});
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->I64(0, 0), 42);
    EXPECT_EQ(TimesPrepared(*db, kSent), 1);
}

TEST(PreparedStatementsTest, OffPreparesNothing) {
    storage::Config config;
    storage::Handle db = OpenWithOneConnection(config, false);
    ASSERT_TRUE(db->QueryRow(kQuery, {1}));
    ASSERT_TRUE(db->Pipeline({{kQuery, {2}}, {"SELECT 1", {}}}));
    ASSERT_TRUE(db->Transaction([](storage::Tx& tx) -> Status {
        if (auto r = tx.Exec(kQuery, {3}); !r) return Fail(r.error());
        return {};
    }));
    Result<storage::Rows> rows = db->QueryRow("SELECT count(*) FROM pg_prepared_statements");
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->I64(0, 0), 0);
}

// What a failing statement reports, and what the connection can do after it,
// does not depend on whether it was prepared.
TEST(PreparedStatementsTest, FailuresReadTheSameOnOrOff) {
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "unnamed");
        storage::Config config;
        storage::Handle db = OpenWithOneConnection(config, prepared);
        CaptureFd quiet;
        Result<storage::Rows> missing = db->Exec("SELECT nothing FROM books");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().text, "ERROR: column \"nothing\" does not exist (SQLSTATE 42703)");
        Result<storage::Rows> bad_value = db->Exec("SELECT ?::int", {"x"});
        ASSERT_FALSE(bad_value);
        EXPECT_EQ(bad_value.error().text, "ERROR: invalid input syntax for type integer: \"x\" (SQLSTATE 22P02)");
        Result<std::vector<storage::Rows>> piped =
            db->Pipeline({{kQuery, {1}}, {"SELECT nothing FROM books", {}}, {kQuery, {2}}});
        ASSERT_FALSE(piped);
        EXPECT_EQ(piped.error().text, missing.error().text);
        // The same texts work on the connection afterwards, twice (prepared, then reused).
        for (int i = 0; i < 2; ++i) {
            Result<std::vector<storage::Rows>> ok = db->Pipeline({{kQuery, {1}}, {"SELECT count(*) FROM books", {}}});
            ASSERT_TRUE(ok) << ok.error().text;
            EXPECT_EQ((*ok)[0].I64(0, 0), 2);
            EXPECT_EQ((*ok)[1].I64(0, 0), 0);
        }
    }
}

// A streamed query and then a pipeline on the same connection: the pipeline's
// first query still answers with all its rows in one result.
TEST(PreparedStatementsTest, APipelineAfterAStreamedQueryGetsWholeResults) {
    for (bool prepared : {true, false}) {
        storage::Config config;
        storage::Handle db = OpenWithOneConnection(config, prepared);
        const std::vector<storage::Statement> pipeline = {
            {"SELECT g FROM generate_series(1, ?::int) g", {2}},
            {"SELECT g FROM generate_series(1, ?::int) g", {3}},
        };
        ASSERT_TRUE(db->Pipeline(pipeline));  // both prepared, where that is on, before the stream
        int streamed = 0;
        ASSERT_TRUE(db->Stream("SELECT g FROM generate_series(1, 4) g", {}, [&](const storage::Rows&) -> Status {
            ++streamed;
            return {};
        }));
        EXPECT_EQ(streamed, 4);
        Result<std::vector<storage::Rows>> rows = db->Pipeline(pipeline);
        ASSERT_TRUE(rows) << prepared << ": " << rows.error().text;
        ASSERT_EQ(rows->size(), 2u);
        EXPECT_EQ((*rows)[0].Count(), 2) << prepared;
        EXPECT_EQ((*rows)[1].Count(), 3) << prepared;
    }
}

}  // namespace prepared_pgtest
}  // namespace tenvar::testing

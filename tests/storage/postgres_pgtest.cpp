/*
 * Runs the database layer against a live PostgreSQL server. The fixture's statements go through a
 * small connection pool, while Sql and SqlValue work from the configuration, so they can check or
 * disturb the database from outside that pool. The tests follow values in and out, then failures
 * and their log entries, and finally how pipelines, transactions and the pool behave when
 * something breaks or many threads call at once.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "main/database.hpp"
#include "storage/postgres.hpp"
#include "support/capture.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace postgres_pgtest {

// Caps the pool at two connections, a limit that the tests for broken connections and for
// concurrency build their expected numbers on.
class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = FreshDatabase();
        config_.MaxConns = 2;
        // Catches whatever opening the database prints until SetUp returns.
        CaptureFd quiet;
        db_ = app::OpenDatabase(config_);
        ASSERT_TRUE(db_);
    }

    // Gives the first column of the first row. No row, no column and NULL all come back as an
    // empty string, so a caller can't tell them apart.
    std::string SqlValue(std::string_view sql) const {
        SqlRows rows = Sql(config_, sql);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
    }

    storage::Config config_;
    storage::Handle db_;
};

TEST_F(DatabaseTest, ValuesTravelAsParametersAndReadBack) {
    // The quoted '?' is plain text, so five columns take only four values. Pasted into the SQL,
    // the first value would end its literal and drop the table.
    Result<storage::Rows> rows =
        db_->Exec("SELECT ?::text AS a, ?::bigint AS b, ?::boolean AS c, ?::text AS d, '?' AS e",
                  {"x'; DROP TABLE users; --", int64_t{-7}, true, nullptr});
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->Text(0, rows->Column("a")), "x'; DROP TABLE users; --");
    EXPECT_EQ(rows->I64(0, rows->Column("b")), -7);
    EXPECT_TRUE(rows->Bool(0, rows->Column("c")));
    EXPECT_TRUE(rows->IsNull(0, rows->Column("d")));
    EXPECT_EQ(rows->Text(0, rows->Column("e")), "?");
    // Reading this count also shows that the users table still exists.
    EXPECT_EQ(SqlValue("SELECT count(*) FROM users"), "0");
}

TEST_F(DatabaseTest, BytesAndTimesRoundTrip) {
    // The explicit length keeps the zero byte, where a plain C string would end after "a".
    models::Bytes bytes{std::string("a\0b\xff", 4), true};
    ASSERT_TRUE(db_->Exec("INSERT INTO users (username, password) VALUES (?, ?)", {"ann", bytes}));
    Result<storage::Rows> rows =
        db_->QueryRow("SELECT password, created_at, deleted_at FROM users WHERE username = ?", {"ann"});
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->BytesAt(0, 0).data, bytes.data);
    EXPECT_FALSE(rows->TimeAt(0, 1).IsZero());
    EXPECT_FALSE(rows->OptTime(0, 2).has_value());
}

TEST(DatabaseSettingsTest, TimesAndBytesReadTheSameWhateverTheDatabaseOutputStyle) {
    storage::Config config = FreshDatabase();
    // PostgreSQL applies such database settings to sessions started afterwards, so they have to be
    // in place before the connection under test is opened.
    Sql(config,
        "DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET DateStyle = ''SQL, DMY''', current_database());"
        " EXECUTE format('ALTER DATABASE %I SET bytea_output = ''escape''', current_database()); END $$");
    storage::Handle db;
    {
        CaptureFd quiet;
        db = storage::NewConnection(config);
    }
    Result<storage::Rows> rows = db->QueryRow("SELECT '2024-06-03 12:30:00.12+00'::timestamptz, '\\x0001ff'::bytea");
    ASSERT_TRUE(rows) << rows.error().text;
    Time t = rows->TimeAt(0, 0);
    // 12:30:00 UTC on that day is 1717417800, and the fraction .12 is 120,000,000 nanoseconds.
    EXPECT_EQ(t.unix_seconds, 1717417800);
    EXPECT_EQ(t.nanos, 120'000'000);
    EXPECT_EQ(rows->BytesAt(0, 1).data, std::string("\x00\x01\xff", 3));
}

TEST_F(DatabaseTest, FailuresAreClassifiedAndLoggedWithTheirPosition) {
    std::string log;
    Result<storage::Rows> missing, duplicate, orphan;
    {
        CaptureFd out;
        missing = db_->QueryRow("SELECT username FROM users WHERE username = ?", {"nobody"});
        (void)db_->Exec("INSERT INTO users (username) VALUES (?)", {"ann"});
        // The insert just before has already taken this username, so this one hits the unique
        // constraint.
        duplicate = db_->Exec("INSERT INTO users (username, password) VALUES (?, ?)",
                              {"ann", storage::Arg::Secret(models::Bytes{"hunter2", true})});
        // The link names article 0 in a database without articles, which breaks the foreign key.
        orphan = db_->Exec("INSERT INTO article_links (article_id) VALUES (?)", {0});
        // The text must be read inside this scope, because the capture deletes its file when it is
        // destroyed.
        log = out.Text();
    }
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().IsNotFound());
    EXPECT_EQ(missing.error().text, "record not found");

    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, Error::Kind::kUniqueViolation);
    EXPECT_NE(duplicate.error().text.find("duplicate key"), std::string::npos) << duplicate.error().text;

    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().kind, Error::Kind::kForeignKeyViolation);
    EXPECT_NE(orphan.error().text.find("fk_articles_links"), std::string::npos) << orphan.error().text;

    // Clock time, line number and duration vary, so a pattern stands in for them. The position is
    // that of the calling test file, and the statement appears with its value filled in.
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"(\r\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \x1b\[31;1m\S*postgres_pgtest\.cpp:\d+ \x1b\[0m)"
            R"(\x1b\[35;1mrecord not found\n\x1b\[0m\x1b\[33m\[\d+\.\d{3}ms\] \x1b\[0m\x1b\[34;1m\[rows:0\]\x1b\[0m )"
            R"(SELECT username FROM users WHERE username = 'nobody'\n)")))
        << log;
    // A statement that failed in the database has no row count and shows "-", unlike the 0 of a
    // query that ran and found nothing.
    EXPECT_NE(log.find("[rows:-]"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << "a password value is masked: " << log;
    EXPECT_EQ(log.find("INSERT INTO users (username) VALUES"), std::string::npos) << "successes are not logged";
}

TEST_F(DatabaseTest, PipelineAnswersEachQueryInOrder) {
    ASSERT_TRUE(db_->Exec("INSERT INTO books (title) VALUES ('a'), ('b'), ('c')"));
    Result<std::vector<storage::Rows>> results =
        db_->Pipeline({{"SELECT id FROM books WHERE title = ?", {"b"}},
                       {"SELECT count(*) FROM books", {}},
                       {"SELECT title FROM books WHERE id > ? ORDER BY id", {int64_t{1}}}});
    ASSERT_TRUE(results) << results.error().text;
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0].U64(0, 0), 2u);
    EXPECT_EQ((*results)[1].I64(0, 0), 3);
    EXPECT_EQ((*results)[2].Count(), 2);

    CaptureFd out;
    // One bad query in the middle fails the whole pipeline, and the log must name that query.
    Result<std::vector<storage::Rows>> failed =
        db_->Pipeline({{"SELECT 1", {}}, {"SELECT nothing FROM books", {}}, {"SELECT 2", {}}});
    EXPECT_FALSE(failed);
    EXPECT_NE(out.Text().find("SELECT nothing FROM books"), std::string::npos) << out.Text();
    // The connection is fit for the next statement.
    EXPECT_TRUE(db_->Exec("SELECT 1"));
    EXPECT_TRUE(db_->Exec("SELECT 1"));
}

TEST_F(DatabaseTest, TransactionStandsOrFallsTogether) {
    // The first insert succeeds and the second fails, as its text is no valid id. Returning the
    // error rolls both back, hence the count of 0.
    Status failed = db_->Transaction([](storage::Tx& tx) -> Status {
        if (auto r = tx.Exec("INSERT INTO books (title) VALUES (?)", {"kept?"}); !r) return Fail(r.error());
        if (auto r = tx.Exec("INSERT INTO books (id) VALUES (?)", {"not a number"}); !r) return Fail(r.error());
        return {};
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(SqlValue("SELECT count(*) FROM books"), "0");

    Status done = db_->Transaction([](storage::Tx& tx) -> Status {
        for (const char* title : {"one", "two"}) {
            if (auto r = tx.Exec("INSERT INTO books (title) VALUES (?)", {title}); !r) return Fail(r.error());
        }
        return {};
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(SqlValue("SELECT count(*) FROM books"), "2");
}

TEST_F(DatabaseTest, ABrokenConnectionIsReplaced) {
    CaptureFd quiet;
    // Both pooled connections are killed from outside; the pool opens fresh ones.
    std::thread a([&] { (void)db_->Exec("SELECT pg_sleep(0.2)"); });
    // The two sleeps overlap, so one connection can't serve both and the pool has to open its
    // second.
    std::thread b([&] { (void)db_->Exec("SELECT pg_sleep(0.2)"); });
    a.join();
    b.join();
    Sql(config_,
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid()");
    int failures = 0;
    for (int i = 0; i < 4; ++i) {
        if (!db_->Exec("SELECT 1")) ++failures;
    }
    // A dead connection may fail one statement before it is replaced, so two of them allow at most
    // two failures in four tries.
    EXPECT_LE(failures, 2);
    EXPECT_TRUE(db_->Exec("SELECT 1"));
}

TEST_F(DatabaseTest, ConcurrentStatementsShareABoundedPool) {
    std::vector<std::thread> threads;
    // Atomic because eight threads add to it; with five inserts each, the total must be 40.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                if (db_->Exec("INSERT INTO books (title) VALUES (?)", {"t"})) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 40);
    // Two pooled connections plus the one that runs this count make three.
    EXPECT_LE(std::stoi(SqlValue("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()")), 3);
}

}  // namespace postgres_pgtest
}  // namespace tenvar::testing

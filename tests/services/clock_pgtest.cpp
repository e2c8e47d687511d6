// The services date what they write by the clock they are given, not by the
// machine's: a deletion and a backup carry exactly the time of a set clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "main/database.hpp"
#include "repo/library_backup.hpp"
#include "repo/user.hpp"
#include "services/library_backup.hpp"
#include "services/user.hpp"
#include "support/pg.hpp"
#include "support/time.hpp"

namespace tenvar::services {
namespace clock_pgtest {

using testing::Sql;

// 2021-03-04T05:06:07.123456Z, far from any machine's clock.
Time SetTime() {
    Time t;
    t.unix_seconds = 1614834367;
    // Whole microseconds, the finest step a PostgreSQL timestamp keeps, so the value survives
    // storage unchanged.
    t.nanos = 123456000;
    return t;
}

class ServiceClockTest : public ::testing::Test {
  protected:
    // Runs after the member initialisers below, so the database already exists when the account is
    // inserted.
    ServiceClockTest() { Sql(config_, "INSERT INTO users (username, password) VALUES ('ann', 'x')"); }

    // Declared before db_, which is opened from it.
    storage::Config config_ = testing::FreshDatabase();
    storage::Handle db_ = app::OpenDatabase(config_);
    Clock clock_ = [] { return SetTime(); };
};

TEST_F(ServiceClockTest, AnAccountIsDeletedAtTheClocksTime) {
    ASSERT_TRUE(NewUserService(repo::NewUserRepository(db_), clock_)->DeleteUser("ann"));
    // Compares inside the database, so the answer does not depend on how a timestamp is printed.
    // If deleted_at were still NULL, the comparison would give NULL and not "t".
    const testing::SqlRows rows = Sql(
        config_, "SELECT deleted_at = '2021-03-04T05:06:07.123456Z'::timestamptz FROM users WHERE username = 'ann'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::optional<std::string>("t"));
}

TEST_F(ServiceClockTest, ABackupIsExportedAtTheClocksTime) {
    std::string document;
    const Status exported = NewLibraryBackupService(repo::NewLibraryBackupRepository(db_), clock_)
                                ->ExportBackup("ann", [&document](std::string_view piece) -> Status {
                                    // The document arrives in pieces that are only views, so each
                                    // is copied here, and parsing waits until the export has
                                    // returned.
                                    document += piece;
                                    return {};
                                });
    ASSERT_TRUE(exported) << exported.error().text;
    const nlohmann::json backup = nlohmann::json::parse(document);
    ASSERT_TRUE(backup.contains("exported_at")) << document;
    // Compares the parsed time and not its text, so another valid spelling of the same instant
    // would also pass.
    const std::optional<Time> at = ParseRfc3339(backup["exported_at"].get<std::string>());
    ASSERT_TRUE(at) << document;
    EXPECT_EQ(at->unix_seconds, SetTime().unix_seconds);
    EXPECT_EQ(at->nanos, SetTime().nanos);
}

}  // namespace clock_pgtest
}  // namespace tenvar::services

/*
 * Runs the account repository against a PostgreSQL database and checks what it stores, finds and
 * refuses. Google Test builds the fixture anew for each test, so a test starts with its own
 * database settings and repository. Writes go through the repository, while direct SQL sets up
 * rows it would not create itself, such as accounts already deleted, and reads columns back
 * without relying on the repository's own lookup.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/database.hpp"
#include "repo/user.hpp"
#include "support/capture.hpp"
#include "support/pg.hpp"

namespace tenvar::repo {
namespace user_pgtest {

using testing::Sql;

// A bcrypt-shaped value; the store neither checks nor changes it.
const models::Bytes kHash{"$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234", true};

class UserStoreTest : public ::testing::Test {
  protected:
    // Gives the first column of the first row as text. No row and a NULL both come back as an
    // empty string, so a check that must tell them apart has to ask in SQL, as with IS NOT NULL.
    std::string Value(const std::string& sql) {
        testing::SqlRows rows = Sql(config_, sql);
        return rows.empty() || !rows[0][0] ? "" : *rows[0][0];
    }

    // Sets the name and password and leaves role and times alone, so the tests can see which
    // values an insert fills in.
    models::Users NewUser(std::string name) {
        models::Users u;
        u.Username = std::move(name);
        u.Password = kHash;
        return u;
    }

    // Must stay declared before repo_: members are initialised in declaration order, and repo_ is
    // opened from these settings.
    storage::Config config_ = testing::FreshDatabase();
    std::shared_ptr<UserRepository> repo_ = NewUserRepository(app::OpenDatabase(config_));
};

TEST_F(UserStoreTest, InsertedAccountIsFoundWithItsDefaults) {
    ASSERT_TRUE(repo_->InsertUser(NewUser("Ann")));
    EXPECT_EQ(Value("SELECT role FROM users WHERE username = 'Ann'"), "user");
    EXPECT_EQ(Value("SELECT created_at = updated_at FROM users WHERE username = 'Ann'"), "t");

    Result<models::Users> found = repo_->SelectByUsername("Ann");
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->Username, "Ann");
    EXPECT_EQ(found->Password.data, kHash.data);
    EXPECT_TRUE(found->Password.present);
    EXPECT_EQ(found->Role, "user");
    EXPECT_FALSE(found->CreatedAt.IsZero());
    EXPECT_EQ(found->CreatedAt, found->UpdatedAt);
    EXPECT_FALSE(found->DeletedAt);
}

TEST_F(UserStoreTest, LookupsSeeOnlyLiveAccountsOfTheExactName) {
    ASSERT_TRUE(repo_->InsertUser(NewUser("Ann")));
    Sql(config_, "INSERT INTO users (username, password, deleted_at) VALUES ('gone', 'x', now())");
    for (const char* name : {"ann", "ANN", "Ann ", "gone", "nobody", ""}) {
        Result<models::Users> found = repo_->SelectByUsername(name);
        ASSERT_FALSE(found) << name;
        EXPECT_TRUE(found.error().IsNotFound()) << name;
        EXPECT_EQ(found.error().text, "record not found") << name;
    }
}

// Name uniqueness covers deleted rows too, although lookups no longer find them. The count of 1
// shows that the refused insert left no second row.
TEST_F(UserStoreTest, ADeletedAccountStillHoldsItsName) {
    Sql(config_, "INSERT INTO users (username, password, deleted_at) VALUES ('gone', 'x', now())");
    Status inserted = repo_->InsertUser(NewUser("gone"));
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().kind, Error::Kind::kUniqueViolation);
    EXPECT_NE(inserted.error().text.find("duplicate key"), std::string::npos) << inserted.error().text;
    EXPECT_EQ(Value("SELECT count(*) FROM users"), "1");
}

TEST_F(UserStoreTest, UpdateWritesTheLiveRowAndKeepsItsCreationTime) {
    ASSERT_TRUE(repo_->InsertUser(NewUser("ann")));
    const std::string created = Value("SELECT created_at FROM users WHERE username = 'ann'");
    Result<models::Users> user = repo_->SelectByUsername("ann");
    ASSERT_TRUE(user);
    // The length 5 is needed: without it the string would end at the NUL and hold only "new". The
    // NUL and the 0xff byte check that a password travels as raw bytes, not as text.
    user->Password = models::Bytes{std::string("new\0\xff", 5), true};
    user->Role = "admin";
    ASSERT_TRUE(repo_->Update(*user));

    Result<models::Users> again = repo_->SelectByUsername("ann");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Password.data, std::string("new\0\xff", 5));
    EXPECT_EQ(again->Role, "admin");
    EXPECT_EQ(Value("SELECT created_at FROM users WHERE username = 'ann'"), created);
    EXPECT_EQ(Value("SELECT updated_at > created_at FROM users WHERE username = 'ann'"), "t");
}

TEST_F(UserStoreTest, UpdateWithADeletionTimeDeletesSoftly) {
    ASSERT_TRUE(repo_->InsertUser(NewUser("ann")));
    Result<models::Users> user = repo_->SelectByUsername("ann");
    ASSERT_TRUE(user);
    user->DeletedAt = Time::Now();
    ASSERT_TRUE(repo_->Update(*user));
    EXPECT_EQ(Value("SELECT deleted_at IS NOT NULL FROM users WHERE username = 'ann'"), "t");
    EXPECT_FALSE(repo_->SelectByUsername("ann"));
}

// An update that matches no live row still reports success, so a caller cannot learn from the
// status that nothing was written. This holds for a row deleted after it was read and for a name
// that never existed.
TEST_F(UserStoreTest, UpdateOfARowDeletedMeanwhileChangesNothing) {
    ASSERT_TRUE(repo_->InsertUser(NewUser("ann")));
    Result<models::Users> user = repo_->SelectByUsername("ann");
    ASSERT_TRUE(user);
    Sql(config_, "UPDATE users SET deleted_at = now() WHERE username = 'ann'");
    // Packs four columns into one string, so a change to any of them shows up in a single
    // comparison.
    const std::string before = Value("SELECT row(password, role, updated_at, deleted_at)::text FROM users");

    user->Password = models::Bytes{"other", true};
    EXPECT_TRUE(repo_->Update(*user));
    models::Users stranger = NewUser("nobody");
    EXPECT_TRUE(repo_->Update(stranger));
    EXPECT_EQ(Value("SELECT row(password, role, updated_at, deleted_at)::text FROM users"), before);
    EXPECT_EQ(Value("SELECT count(*) FROM users"), "1");
}

TEST_F(UserStoreTest, TheStatementLogMasksThePassword) {
    ASSERT_TRUE(repo_->InsertUser(NewUser("ann")));
    // Capturing starts after the first insert, so the text holds only what the refused one logs.
    testing::CaptureFd out;
    EXPECT_FALSE(repo_->InsertUser(NewUser("ann")));  // failed statements are logged
    const std::string log = out.Text();
    // Finding the table name first proves that a statement was logged; with an empty log the
    // password check below would pass without testing anything.
    EXPECT_NE(log.find("users"), std::string::npos) << log;
    EXPECT_EQ(log.find(kHash.data), std::string::npos) << log;
}

}  // namespace user_pgtest
}  // namespace tenvar::repo

/*
 * Tests the article repository against a real PostgreSQL database, checking both what it returns
 * and which statements it sends. The store talks to a wrapper that notes each call and then
 * forwards it to the real handle, so a test can count round trips and check their kind and order.
 * Test data is written and read back through the database's config instead, which keeps those
 * statements out of the record. Tests that look at the calls of one listing clear the record just
 * before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/database.hpp"
#include "repo/article.hpp"
#include "support/capture.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace article_pgtest {

// The real database handle, with a record of what the store sends through it.
class RecordingDB final : public storage::DB {
  public:
    struct Call {
        std::string kind;  // "exec", "row", "pipeline", "tx", "stream", "in tx" (a statement of a transaction)
        // Owned copies, since the views passed in may not outlive the call. A pipeline holds one
        // entry per statement, "tx" holds none, and the other kinds hold exactly one.
        std::vector<std::string> sql;
    };

    explicit RecordingDB(storage::Handle db) : db_(std::move(db)) {}

    Result<storage::Rows> Exec(std::string_view sql, std::vector<storage::Arg> args, SourceLocation loc) override {
        // Noted before it is forwarded, here and in the other methods, so a statement that fails
        // is in the record too and the order is that of sending.
        calls.push_back({"exec", {std::string(sql)}});
        return db_->Exec(sql, std::move(args), loc);
    }
    Result<storage::Rows> QueryRow(std::string_view sql, std::vector<storage::Arg> args, SourceLocation loc) override {
        calls.push_back({"row", {std::string(sql)}});
        return db_->QueryRow(sql, std::move(args), loc);
    }
    Result<std::vector<storage::Rows>> Pipeline(std::vector<storage::Statement> statements,
                                                SourceLocation loc) override {
        Call call{"pipeline", {}};
        // The texts have to be copied before the statements are moved into the real call below.
        for (const storage::Statement& s : statements) call.sql.emplace_back(s.sql);
        calls.push_back(std::move(call));
        return db_->Pipeline(std::move(statements), loc);
    }
    Status Transaction(const std::function<Status(storage::Tx&)>& body, SourceLocation loc) override {
        calls.push_back({"tx", {}});
        return db_->Transaction(
            [&](storage::Tx& tx) {
                // The body gets this wrapper instead of the real transaction, so its statements
                // land in the same list, after the "tx" entry. It holds references only and lives
                // just as long as the body runs.
                RecordingTx recording(tx, calls);
                return body(recording);
            },
            loc);
    }
    Status Stream(std::string_view sql,
                  std::vector<storage::Arg> args,
                  const std::function<Status(const storage::Rows&)>& on_row,
                  SourceLocation loc) override {
        // One entry for the whole stream, however many rows reach on_row.
        calls.push_back({"stream", {std::string(sql)}});
        return db_->Stream(sql, std::move(args), on_row, loc);
    }

    // Grows over the life of a test until the test clears it. The wrapper for transactions appends
    // here as well.
    std::vector<Call> calls;

  private:
    class RecordingTx final : public storage::Tx {
      public:
        RecordingTx(storage::Tx& tx, std::vector<Call>& calls) : tx_(tx), calls_(calls) {}
        Result<storage::Rows> Exec(std::string_view sql, std::vector<storage::Arg> args, SourceLocation loc) override {
            calls_.push_back({"in tx", {std::string(sql)}});
            return tx_.Exec(sql, std::move(args), loc);
        }

      private:
        storage::Tx& tx_;
        std::vector<Call>& calls_;
    };

    storage::Handle db_;
};

// The quotes make this match a whole identifier: a longer name that merely starts with the table's
// name does not count, and neither does an unquoted one.
bool Mentions(const std::string& sql, std::string_view table) {
    return sql.find("\"" + std::string(table) + "\"") != std::string::npos;
}

class ArticleStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = std::make_shared<RecordingDB>(app::OpenDatabase(config_));
        // The owners have to exist first: an article whose username is not in users is refused
        // with a foreign key violation.
        Sql(config_, "INSERT INTO users (username) VALUES ('ann'), ('bob')");
        store_ = repo::NewArticleRepository(db_);
    }

    // Inserts an article row directly and returns its id.
    uint64_t Article(std::string_view username, std::string_view name, bool deleted = false) {
        // Both names are pasted into the statement as they are, so callers pass text without
        // single quotes. The fixed 'au', 'us' and 'de' give tests something to recognise or to see
        // overwritten.
        SqlRows rows = Sql(config_,
                           "INSERT INTO articles (username, name, authors, \"use\", description, deleted_at) "
                           "VALUES ('" +
                               std::string(username) + "', '" + std::string(name) + "', 'au', 'us', 'de', " +
                               (deleted ? "now()" : "NULL") + ") RETURNING id");
        // If no row or no id came back, at() or stoull throws and the test stops there.
        return std::stoull(*rows.at(0).at(0));
    }

    // Reads the first column of the first row as text. No row and a NULL both come back as "NULL",
    // and a boolean comes back as "t" or "f".
    std::string Value(const std::string& sql) {
        SqlRows rows = Sql(config_, sql);
        if (rows.empty() || rows[0].empty() || !rows[0][0]) return "NULL";
        return *rows[0][0];
    }

    // Declared first so that it is ready before SetUp runs and is destroyed after the store and
    // the handle that were opened from it.
    storage::Config config_ = FreshDatabase();
    std::shared_ptr<RecordingDB> db_;
    std::shared_ptr<repo::ArticleRepository> store_;
};

TEST_F(ArticleStoreTest, ListingLoadsEveryItemOfTheLiveArticlesOnly) {
    const uint64_t full = Article("ann", "Full");
    const uint64_t bare = Article("ann", "Bare");
    Article("ann", "Gone", /*deleted=*/true);
    // Bob's article has the same name as Ann's, and his link is inserted between her two, so items
    // that were matched by name or by position would end up on the wrong article.
    const uint64_t other = Article("bob", "Full");
    const std::string f = std::to_string(full), o = std::to_string(other);
    Sql(config_, "INSERT INTO article_links (article_id, is_main, link) VALUES (" + f + ", true, 'l1'), (" + o +
                     ", false, 'bob'), (" + f + ", false, 'l2')");
    Sql(config_, "INSERT INTO article_quotes (article_id, group_num, priority, fact) VALUES (" + f + ", 2, 3, 'q')");
    // A flashcard whose deleted_at a client set is still listed.
    Sql(config_, "INSERT INTO article_flashcards (article_id, answer, question, tries, wrong, deleted_at) VALUES (" +
                     f + ", 'a', 'q?', 4, 1, now())");

    Result<std::vector<models::Articles>> found = store_->SelectByField("username", "ann");
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_EQ(found->size(), 2u);
    // Looks articles up by id because the test does not rely on the order of the listing. The
    // result is dereferenced without a check, so the id has to be in the list.
    auto by_id = [&](uint64_t id) {
        return *std::find_if(found->begin(), found->end(), [&](const models::Articles& a) { return a.ID == id; });
    };
    const models::Articles a = by_id(full);
    EXPECT_EQ(a.Username, "ann");
    EXPECT_EQ(a.Name, "Full");
    EXPECT_EQ(a.Use, "us");
    EXPECT_FALSE(a.ParentUsername);
    EXPECT_FALSE(a.DeletedAt);
    EXPECT_FALSE(a.CreatedAt.IsZero());
    ASSERT_TRUE(a.Links && a.Quotes && a.Flashcards);
    ASSERT_EQ(a.Links->size(), 2u);
    EXPECT_EQ((*a.Links)[0].Link, "l1");  // in the order the rows came
    EXPECT_TRUE((*a.Links)[0].IsMain);
    EXPECT_EQ((*a.Links)[1].Link, "l2");
    ASSERT_EQ(a.Quotes->size(), 1u);
    EXPECT_EQ((*a.Quotes)[0].GroupNum, 2);
    EXPECT_EQ((*a.Quotes)[0].Priority, 3);
    ASSERT_EQ(a.Flashcards->size(), 1u);
    EXPECT_EQ((*a.Flashcards)[0].Tries, 4);
    EXPECT_EQ((*a.Flashcards)[0].Wrong, 1);
    EXPECT_TRUE((*a.Flashcards)[0].DeletedAt);

    const models::Articles b = by_id(bare);
    // An article without items gets lists that are present but empty. The title search, by
    // contrast, leaves the lists unset, so the two cases can be told apart.
    ASSERT_TRUE(b.Links && b.Quotes && b.Flashcards);
    EXPECT_TRUE(b.Links->empty() && b.Quotes->empty() && b.Flashcards->empty());
}

// A listing of up to a few thousand articles is one query and one round trip
// for the items of all three tables, in a fixed order.
TEST_F(ArticleStoreTest, AListingOfUpToThousandsIsOneQueryAndOneRoundTripForItsItems) {
    // The same two calls are expected for 2 and for 2000 articles, so a query per article would
    // fail even at the small size.
    for (int articles : {2, 2000}) {
        Sql(config_, "DELETE FROM articles");
        Sql(config_,
            "INSERT INTO articles (username, name, authors, \"use\", description) "
            "SELECT 'ann', 'A' || g, 'au', 'us', 'de' FROM generate_series(1, " +
                std::to_string(articles) + ") g");
        db_->calls.clear();
        Result<std::vector<models::Articles>> found = store_->SelectByField("username", "ann");
        ASSERT_TRUE(found) << found.error().text;
        EXPECT_EQ(found->size(), static_cast<std::size_t>(articles));
        // ASSERT, because the lines below index into the record.
        ASSERT_EQ(db_->calls.size(), 2u) << articles;
        EXPECT_EQ(db_->calls[0].kind, "stream");
        EXPECT_TRUE(Mentions(db_->calls[0].sql[0], "articles"));
        EXPECT_EQ(db_->calls[1].kind, "pipeline");
        ASSERT_EQ(db_->calls[1].sql.size(), 3u);
        EXPECT_TRUE(Mentions(db_->calls[1].sql[0], "article_flashcards"));
        EXPECT_TRUE(Mentions(db_->calls[1].sql[1], "article_links"));
        EXPECT_TRUE(Mentions(db_->calls[1].sql[2], "article_quotes"));
    }
}

// A longer one is read again through a cursor, in batches whose items are
// read on the same connection, and still comes back whole.
TEST_F(ArticleStoreTest, ALongerListingIsReadInBatchesInOneTransaction) {
    // Enough rows to leave the single stream behind and to end on a batch that is not full: 4200 =
    // 16 * 256 + 104.
    constexpr int kArticles = 4200;
    Sql(config_,
        "INSERT INTO articles (username, name, authors, \"use\", description) "
        "SELECT 'ann', 'A' || g, 'au', 'us', 'de' FROM generate_series(1, " +
            std::to_string(kArticles) + ") g");
    // Each link carries its article's name, so the loop below can tell whether an item was
    // attached to the right article across batches.
    Sql(config_,
        "INSERT INTO article_links (article_id, is_main, link) "
        "SELECT id, false, 'l' || name FROM articles WHERE username = 'ann'");
    Result<std::vector<models::Articles>> found = store_->SelectByField("username", "ann");
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_EQ(found->size(), static_cast<std::size_t>(kArticles));
    for (const models::Articles& a : *found) {
        ASSERT_TRUE(a.Links && a.Quotes && a.Flashcards) << a.Name;
        ASSERT_EQ(a.Links->size(), 1u) << a.Name;
        EXPECT_EQ((*a.Links)[0].Link, "l" + a.Name);
    }
    ASSERT_GE(db_->calls.size(), 3u);
    // The plain stream is tried first; the transaction with the cursor follows once the listing
    // proves too long for it.
    EXPECT_EQ(db_->calls[0].kind, "stream");
    EXPECT_EQ(db_->calls[1].kind, "tx");
    // rfind with position 0 looks at the start of the text only, so this is a prefix test.
    EXPECT_EQ(db_->calls[2].sql[0].rfind("DECLARE", 0), 0u) << db_->calls[2].sql[0];
    int fetches = 0;
    for (std::size_t i = 2; i < db_->calls.size(); ++i) {
        // From the DECLARE on, each call has to belong to the transaction. An item query sent
        // outside it would be recorded under another kind.
        EXPECT_EQ(db_->calls[i].kind, "in tx") << i;
        if (db_->calls[i].sql[0].rfind("FETCH", 0) == 0) ++fetches;
    }
    EXPECT_EQ(fetches, 17);  // 16 of 256 and the last 104
}

TEST_F(ArticleStoreTest, NothingFoundIsAnEmptyListAndOneQuery) {
    Article("ann", "Gone", /*deleted=*/true);
    struct Case {
        const char* field;
        const char* value;
    };
    // Ann's only article is deleted and nobody else has one, so each of these finds nothing.
    const Case cases[] = {{"username", "ann"}, {"username", "ANN"}, {"username", "nobody"}, {"name", "gone"}};
    for (const Case& c : cases) {
        db_->calls.clear();
        Result<std::vector<models::Articles>> found = store_->SelectByField(c.field, c.value);
        ASSERT_TRUE(found) << c.value;
        EXPECT_TRUE(found->empty()) << c.value;
        // Just the article query: with no ids to look up, the round trip for the items is skipped.
        EXPECT_EQ(db_->calls.size(), 1u) << c.value;
    }
}

TEST_F(ArticleStoreTest, FieldOutsideTheColumnsIsRefusedBeforeAnySql) {
    // Only the exact name of a column passes. A different case, added quotes or an empty string is
    // refused just like an unknown name.
    for (const char* field : {"nope", "username = username OR 1=1 --", "\"username\"", "Username", ""}) {
        Result<std::vector<models::Articles>> found = store_->SelectByField(field, "ann");
        EXPECT_FALSE(found) << field;
    }
    EXPECT_TRUE(db_->calls.empty());
}

TEST_F(ArticleStoreTest, AFailingItemQueryFailsTheListing) {
    Article("ann", "One");
    // The articles query still works after this; only the one for quotes fails. The listing has to
    // report that instead of returning articles with a list missing.
    Sql(config_, "ALTER TABLE article_quotes RENAME TO quotes_elsewhere");
    // Has to exist before the listing runs, so that it catches what is logged meanwhile.
    CaptureFd out;
    Result<std::vector<models::Articles>> found = store_->SelectByField("username", "ann");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().text.find("article_quotes"), std::string::npos) << found.error().text;
    // The statement log names the statement that failed.
    EXPECT_NE(out.Text().find("article_quotes"), std::string::npos) << out.Text();
}

TEST_F(ArticleStoreTest, CreateReturnsIncreasingIdsAndNeverReusesFailedOnes) {
    models::Articles article;
    article.Username = "ann";
    article.Name = "N";
    article.Use = "U";
    Result<uint64_t> first = store_->CreateArticle(article);
    ASSERT_TRUE(first) << first.error().text;
    article.Username = "ghost";
    Result<uint64_t> failed = store_->CreateArticle(article);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::kForeignKeyViolation);
    article.Username = "bob";
    Result<uint64_t> second = store_->CreateArticle(article);
    ASSERT_TRUE(second);
    // The failed insert has already drawn an id from the sequence, and PostgreSQL does not give it
    // back on rollback: if the first id is 1, the failed one used 2 and this one is 3.
    EXPECT_EQ(*second, *first + 2);

    const std::string row = std::to_string(*first);
    // Joining with || gives NULL as soon as one part is NULL, so this also shows that authors,
    // never set above, is stored as an empty string.
    EXPECT_EQ(
        Value("SELECT username || '|' || name || '|' || authors || '|' || \"use\" FROM articles WHERE id = " + row),
        "ann|N||U");
    EXPECT_EQ(Value("SELECT count(*) FROM articles WHERE created_at IS NULL OR updated_at IS NULL OR "
                    "parent_username IS NOT NULL OR deleted_at IS NOT NULL"),
              "0");
}

TEST_F(ArticleStoreTest, UpdateChangesOnlyTheOwnersLiveArticle) {
    const uint64_t mine = Article("ann", "Old");
    const uint64_t gone = Article("ann", "Gone", /*deleted=*/true);
    const std::string m = std::to_string(mine);
    // Old, known times make it visible below that an update moves updated_at and leaves created_at
    // and the parent alone.
    Sql(config_,
        "UPDATE articles SET parent_username = 'bob', created_at = '2020-01-01 00:00:00+00', updated_at = "
        "'2020-01-01 00:00:00+00' WHERE id = " +
            m);

    models::Articles content;
    content.Username = "ann";
    content.Name = "New";
    ASSERT_TRUE(store_->Update(mine, content));
    // concat_ws skips NULLs, so the three trailing bars show that authors, use and description are
    // now empty strings. An update replaces the whole content: fields left unset overwrite the old
    // 'au', 'us' and 'de'.
    EXPECT_EQ(Value("SELECT concat_ws('|', username, parent_username, name, authors, \"use\", description) FROM "
                    "articles WHERE id = " +
                    m),
              "ann|bob|New|||");
    EXPECT_EQ(Value("SELECT created_at = '2020-01-01 00:00:00+00' AND updated_at > '2020-01-01 00:00:00+00' FROM "
                    "articles WHERE id = " +
                    m),
              "t");

    struct Case {
        const char* what;
        uint64_t id;
        const char* owner;
    };
    // All three get the same not-found error, so a caller cannot tell another user's article from
    // a missing one.
    const Case cases[] = {{"another user's", mine, "bob"}, {"deleted", gone, "ann"}, {"missing", 999999, "ann"}};
    for (const Case& c : cases) {
        content.Username = c.owner;
        content.Name = "Stolen";
        Status updated = store_->Update(c.id, content);
        ASSERT_FALSE(updated) << c.what;
        EXPECT_TRUE(updated.error().IsNotFound()) << c.what;
    }
    // Counts over the whole table, so the deleted article is covered too.
    EXPECT_EQ(Value("SELECT count(*) FROM articles WHERE name = 'Stolen'"), "0");
    EXPECT_EQ(Value("SELECT username || name FROM articles WHERE id = " + m), "annNew");
}

TEST_F(ArticleStoreTest, DeleteIsSoftScopedToTheOwnerAndKeepsItems) {
    const uint64_t mine = Article("ann", "Mine");
    const std::string m = std::to_string(mine);
    Sql(config_, "INSERT INTO article_links (article_id, link) VALUES (" + m + ", 'l')");

    {
        CaptureFd out;
        Status other = store_->Delete(mine, "bob");
        ASSERT_FALSE(other);
        EXPECT_TRUE(other.error().IsNotFound());
        EXPECT_EQ(out.Text(), "inside\n");
    }
    EXPECT_EQ(Value("SELECT deleted_at IS NULL FROM articles WHERE id = " + m), "t");

    ASSERT_TRUE(store_->Delete(mine, "ann"));
    // Both columns carry the same time, so the deletion also counts as the last update.
    EXPECT_EQ(Value("SELECT deleted_at IS NOT NULL AND updated_at = deleted_at FROM articles WHERE id = " + m), "t");
    // The row stays, and so do the links that belong to it.
    EXPECT_EQ(Value("SELECT count(*) FROM article_links WHERE article_id = " + m), "1");
    // Kept as text to compare with after the second delete.
    const std::string deleted_at = Value("SELECT deleted_at FROM articles WHERE id = " + m);

    // A second delete finds no live article and leaves the first time alone.
    Status again = store_->Delete(mine, "ann");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().IsNotFound());
    EXPECT_EQ(Value("SELECT deleted_at FROM articles WHERE id = " + m), deleted_at);
    EXPECT_TRUE(store_->SelectByField("username", "ann")->empty());
}

TEST_F(ArticleStoreTest, TitleSearchIsALikePatternOverLiveArticles) {
    Article("ann", "Graph theory");
    Article("bob", "Grape juice");
    Article("ann", "graph notes");
    Article("ann", "Graph gone", /*deleted=*/true);
    Article("ann", "100% sure");
    Sql(config_, "INSERT INTO articles (username) VALUES ('ann')");  // no name: never matches
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // The query matches anywhere in the name and is case sensitive: "Graph" does not find "graph
    // notes". In it % and _ are wildcards, so "e%e" needs two e's, and a backslash makes the next
    // character literal: 0\% finds "100% sure". An empty query matches each live article that has
    // a name.
    const Case cases[] = {
        {"", {"Graph theory", "Grape juice", "graph notes", "100% sure"}},
        {"Graph", {"Graph theory"}},
        {"Gra_h", {"Graph theory"}},
        {"Grap", {"Graph theory", "Grape juice"}},
        {"e%e", {"Grape juice"}},
        {"0\\%", {"100% sure"}},
        {"gone", {}},
        {"'; DROP TABLE articles; --", {}},
    };
    for (const Case& c : cases) {
        Result<std::vector<models::Articles>> found = store_->FindArticlesWithSimilarTitles(c.query);
        ASSERT_TRUE(found) << c.query;
        std::vector<std::string> names;
        for (const models::Articles& a : *found) {
            names.push_back(a.Name);
            EXPECT_FALSE(a.Links || a.Quotes || a.Flashcards) << a.Name;
        }
        std::vector<std::string> expected = c.names;
        // Both sides are sorted because no order is promised; expected is a copy since the case is
        // const.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.query;
    }
}

}  // namespace article_pgtest
}  // namespace tenvar::testing

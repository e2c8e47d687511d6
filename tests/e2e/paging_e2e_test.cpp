// Listings asked for in pages (limit, after) give, page after page, exactly
// the listing's answer, with a Link to each next page.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/paging.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace paging_e2e_test {

using nlohmann::json;

// A walk that passes this many pages is going round in circles.
constexpr int kMaxPages = 100;

// The target a Link header names as the next page; "" when there is none.
std::string NextTarget(const HttpResponse& r) {
    // For `</a?limit=7&after=x>; rel="next"` the result is `/a?limit=7&after=x`, ready to be
    // requested as it is.
    const std::string link = r.Header("Link");
    if (link.empty()) return "";
    const std::size_t close = link.find('>');
    EXPECT_TRUE(link.front() == '<' && close != std::string::npos) << link;
    // The expectation above doesn't stop the function, and substr() throws when it starts at npos,
    // so a header without '>' has to leave here.
    if (close == std::string::npos) return "";
    EXPECT_EQ(link.substr(close), ">; rel=\"next\"") << link;
    return link.substr(1, close - 1);
}

// Gives each test a fresh application with two users, and the helpers to fill it and walk its
// listings. A walk joins the pages' raw bytes, so a test can compare it directly with the answer
// to the same listing asked for without a limit. app_ must stay declared before the tokens, since
// their initialisers call it.
class PagingTest : public ::testing::Test {
  protected:
    HttpResponse Get(const std::string& target, const std::string& token, const HeaderList& extra = {}) {
        HeaderList headers = extra;
        headers.emplace_back("Authorization", "Bearer " + token);
        return app_.Request("GET", target, "", headers);
    }

    // Follows the Link of each page, as given, from `target` to the last
    // page, and answers the pages' elements as one JSON array text. Each page
    // but the last carries a Link; `between` runs after each page that does.
    std::string Walk(std::string target,
                     const std::string& token,
                     std::size_t limit,
                     const std::function<void(int)>& between = {}) {
        std::string joined;
        for (int page = 0; page < kMaxPages; ++page) {
            HttpResponse r = Get(target, token);
            EXPECT_EQ(r.status, 200) << target << ": " << r.body;
            // Leaving the loop early ends in the failure at the bottom, so a walk cut short by an
            // error is never taken for a finished one.
            if (r.status != 200) break;
            EXPECT_EQ(r.Header("Content-Type"), "application/json") << target;
            const json elements = json::parse(r.body);
            // A page reached through a Link must hold something. A server that sends a Link after
            // a full last page therefore fails here, on the empty page that follows.
            EXPECT_FALSE(elements.empty()) << target;
            EXPECT_LE(elements.size(), limit) << target;
            if (!joined.empty()) joined += ',';
            // Strips the brackets and keeps the bytes between them, so "[a,b]" and "[c]" join to
            // "[a,b,c]". Joining parsed elements instead would hide differences in escaping or key
            // order. The parse above has already thrown on an empty body, so the length can't wrap
            // round.
            joined += r.body.substr(1, r.body.size() - 2);
            const std::string next = NextTarget(r);
            if (next.empty()) {
                // The last page may be exactly full, hence the bound of limit + 1.
                EXPECT_LT(elements.size(), limit + 1) << "a last page";
                return "[" + joined + "]";
            }
            EXPECT_EQ(elements.size(), limit) << "a page with more after it is full: " << target;
            // Runs after a page is read and before the next is requested, so the callback can
            // change the data in the middle of a walk. Page numbers start at 0.
            if (between) between(page);
            target = next;
        }
        ADD_FAILURE() << "no last page within " << kMaxPages << " pages";
        return "[" + joined + "]";
    }

    // `count` articles of `username` named `name` (with its number when
    // numbered), some with links, quotes and flashcards.
    void Articles(const std::string& username, int count, const std::string& name, bool numbered = true) {
        // The texts go into the SQL unescaped, so they must not contain a single quote. The angle
        // brackets, double quotes and accented letter put characters into the answers whose JSON
        // escaping could differ between a page and the full listing.
        app_.Sql("INSERT INTO articles (username, name, authors, \"use\", description) SELECT '" + username + "', '" +
                 name + "'" + (numbered ? " || g" : "") +
                 ", 'author <' || g || '>', 'use', 'about \"' || g || '\" é' FROM generate_series(1, " +
                 std::to_string(count) + ") g");
        // This and the next two statements pick rows by id, so some articles get several kinds of
        // children and others none. They cover whatever the user owns, so a second call for the
        // same user would insert again for the earlier articles.
        app_.Sql(
            "INSERT INTO article_links (article_id, is_main, link) SELECT id, id % 2 = 0, 'https://x.example/' || id "
            "FROM articles WHERE username = '" +
            username + "' AND id % 5 = 0");
        app_.Sql(
            "INSERT INTO article_quotes (article_id, group_num, priority, fact) SELECT id, 1, 2, 'fact ' || id "
            "FROM articles WHERE username = '" +
            username + "' AND id % 7 = 0");
        app_.Sql(
            "INSERT INTO article_flashcards (article_id, answer, question, tries, wrong) SELECT id, 'a', 'q?', 3, 1 "
            "FROM articles WHERE username = '" +
            username + "' AND id % 11 = 0");
    }

    TestApp app_;
    std::string ann_ = app_.User("ann");
    std::string bob_ = app_.User("bob");
};

TEST_F(PagingTest, ALongListingWalkedInPagesIsTheListingAndArticlesAddedMeanwhileComeLast) {
    Articles("ann", 2500, "title ");
    Articles("bob", 30, "other ");
    // Deleted rows leave gaps in the id order. Walk() demands full pages before the last, so these
    // rows must not use up places in a page.
    app_.Sql("UPDATE articles SET deleted_at = now() WHERE username = 'ann' AND id % 97 = 0");
    const HttpResponse whole = Get("/tenvar/articles", ann_);
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(whole.Header("Link"), "");

    std::vector<std::string> added;
    // About 2,475 articles at 100 a page take 25 pages. The callback runs after the first 24 and
    // inserts at pages 0, 5, 10, 15 and 20, which makes five added articles that still fit on the
    // last page.
    const std::string walked = Walk("/tenvar/articles?limit=100", ann_, 100, [&](int page) {
        // Articles created between pages, some of them early in the walk.
        if (page % 5 == 0) {
            added.push_back(
                app_.SqlValue("INSERT INTO articles (username, name, authors, \"use\", description) "
                              "VALUES ('ann', 'added', 'a', 'u', 'd') RETURNING id"));
        }
    });
    ASSERT_FALSE(added.empty());
    // Every article listed before the walk, once, in the same order and the
    // same bytes, then the added ones.
    const std::string before = whole.body.substr(0, whole.body.size() - 1);
    // Guards the indexing below: the walk must be longer than the old listing without its closing
    // bracket.
    ASSERT_GT(walked.size(), before.size());
    EXPECT_EQ(walked.substr(0, before.size()), before);
    EXPECT_EQ(walked[before.size()], ',');
    // With an old listing of `[a,b]` and a walk of `[a,b,c]`, what remains after the comma is
    // `c]`, and the added bracket makes it an array again.
    const json after_it = json::parse("[" + walked.substr(before.size() + 1));
    ASSERT_EQ(after_it.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(std::to_string(after_it[i]["id"].get<uint64_t>()), added[i]);
        EXPECT_TRUE(after_it[i]["Links"].is_array() && after_it[i]["Links"].empty());
    }
}

TEST_F(PagingTest, EveryArticleListingWalkedWithAnOddLimitIsTheSameAnswer) {
    const std::string cy = app_.User("cy");
    Articles("cy", 49, "mine ");  // seven full pages of seven: the last one has no Link
    // The same name is shared by articles of two users, neither of them the caller, so the listing
    // by name has to reach beyond the caller's own articles.
    Articles("ann", 9, "SameName", /*numbered=*/false);
    Articles("bob", 6, "SameName", /*numbered=*/false);
    struct Case {
        std::string path;
        std::string query;  // besides limit
    };
    const Case cases[] = {
        {"/tenvar/articles", ""},
        {"/tenvar/articles/", "x=a%20b&"},
        {"/tenvar/articles/username/cy", ""},
        {"/tenvar/articles/name/SameName", "x=a+b&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse whole = Get(c.path, cy);
        ASSERT_EQ(whole.status, 200) << whole.body;
        EXPECT_EQ(Walk(c.path + "?" + c.query + "limit=7", cy, 7), whole.body);
        // The Link keeps the request's other parameters.
        const HttpResponse first = Get(c.path + "?" + c.query + "limit=7", cy);
        // rfind() with position 0 matches only at the start, which makes this a prefix test. The
        // spaces written as %20 and as + must both come back as they were sent.
        EXPECT_EQ(NextTarget(first).rfind(c.path + "?" + c.query + "limit=7&after=", 0), 0u) << NextTarget(first);
    }
}

TEST_F(PagingTest, BadPagingParametersAre400InTheRoutesOwnErrorShape) {
    Articles("ann", 3, "Same");
    app_.Sql("INSERT INTO books (title) VALUES ('Dune')");
    // A valid cursor, so that the cases using it fail for being repeated or for lacking a limit,
    // not for the cursor itself.
    const std::string cursor = controller::EncodeCursor(1);
    struct Case {
        std::string query;
        std::string_view message;
    };
    const Case cases[] = {
        {"limit=0", controller::kBadLimit},
        {"limit=1001", controller::kBadLimit},
        {"limit=ten", controller::kBadLimit},
        {"limit=", controller::kBadLimit},
        {"limit=2&limit=3", controller::kBadLimit},
        {"limit=2&after=bm9wZQ", controller::kBadAfter},
        {"limit=2&after=" + cursor + "&after=" + cursor, controller::kBadAfter},
        {"after=" + cursor, controller::kAfterWithoutLimit},
    };
    // Same1 exists because the articles were created with numbered names. With rows to list on
    // these paths, a 400 can only be about the parameters.
    for (const char* path : {"/tenvar/articles", "/tenvar/articles/username/ann", "/tenvar/articles/name/Same1"}) {
        for (const Case& c : cases) {
            const HttpResponse r = Get(std::string(path) + "?" + c.query, ann_);
            EXPECT_EQ(r.status, 400) << path << "?" << c.query;
            EXPECT_EQ(r.Header("Content-Type"), "application/json") << path << "?" << c.query;
            EXPECT_EQ(json::parse(r.body), json({{"error", c.message}})) << path << "?" << c.query;
        }
    }
    // The book routes report the same messages as plain text, where the article routes wrap them
    // in a JSON object.
    for (const Case& c : cases) {
        const HttpResponse r = Get("/tenvar/books?" + c.query, ann_);
        EXPECT_EQ(r.status, 400) << c.query;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << c.query;
        EXPECT_EQ(r.body, c.message) << c.query;
    }
}

TEST_F(PagingTest, AnEmptyPageAnswersAsTheEmptyListingDoes) {
    Articles("bob", 3, "Bobs");
    // The highest article id, so nothing follows it. The articles have to be inserted first, or
    // max(id) would be NULL and there would be no number to convert.
    const std::string past_the_end =
        controller::EncodeCursor(std::stoll(app_.SqlValue("SELECT max(id) FROM articles")));
    struct Case {
        std::string page;   // an empty page
        std::string whole;  // a listing that is empty today
    };
    const Case cases[] = {
        {"/tenvar/articles?limit=5", "/tenvar/articles"},  // ann has none
        {"/tenvar/articles/username/nobody?limit=5", "/tenvar/articles/username/nobody"},
        {"/tenvar/articles/username/bob?limit=5&after=" + past_the_end, "/tenvar/articles/username/nobody"},
        {"/tenvar/articles/name/Nothing?limit=5", "/tenvar/articles/name/Nothing"},
        {"/tenvar/articles/name/Bobs1?limit=5&after=" + past_the_end, "/tenvar/articles/name/Nothing"},
        {"/tenvar/books?limit=5", "/tenvar/books"},
        {"/tenvar/books/?limit=5&after=" + past_the_end, "/tenvar/books"},
    };
    for (const Case& c : cases) {
        // The expected status and body are taken from the server itself, so the test holds
        // whatever an empty listing answers, as long as the page answers the same.
        const HttpResponse whole = Get(c.whole, ann_);
        const HttpResponse page = Get(c.page, ann_);
        EXPECT_EQ(page.status, whole.status) << c.page;
        EXPECT_EQ(page.body, whole.body) << c.page;
        EXPECT_EQ(page.Header("Link"), "") << c.page;
    }
}

TEST_F(PagingTest, TheBookCataloguePagesTheSameWay) {
    // Negative ids and gaps check that a walk starts before the lowest id and doesn't count on
    // consecutive ones: a first page that began after 0 would lose -4 and -3.
    app_.Sql(
        "INSERT INTO books (id, author, title, publisher) VALUES (-4, 'a', 'Minus', NULL), (-3, 'a', 'Minus three', "
        "NULL), (2, NULL, 'Dune', 'C'),"
        " (3, 'Le Guin', 'Earthsea', NULL), (10, 'b', 'Ten <&>', 'P'), (11, 'c', 'Eleven', 'P'),"
        " (40, 'd', 'Forty', NULL), (41, 'é', 'Forty-one', NULL)");
    for (const char* path : {"/tenvar/books", "/tenvar/books/"}) {
        const HttpResponse whole = Get(path, ann_);
        ASSERT_EQ(whole.status, 200);
        // Eight books give eight pages at limit 1, pages of 3, 3 and 2 at limit 3, pages of 7 and
        // 1 at limit 7, and one page at 1000, the largest limit accepted, since 1001 is refused.
        for (std::size_t limit : {1, 3, 7, 1000}) {
            EXPECT_EQ(Walk(std::string(path) + "?limit=" + std::to_string(limit), ann_, limit), whole.body)
                << path << " " << limit;
        }
    }
}

TEST_F(PagingTest, CrossOriginPagesExposeTheirLink) {
    Articles("ann", 3, "Mine");
    // Two of three articles leave one for a next page, so this answer has a Link. With limit=5
    // below, the three fit and there is none.
    const HttpResponse page = Get("/tenvar/articles?limit=2", ann_, {{"Origin", "https://app.example"}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(page.Header("Access-Control-Expose-Headers"), "Link");
    EXPECT_EQ(page.CountHeader("Access-Control-Expose-Headers"), 1);
    EXPECT_NE(NextTarget(page), "");
    // Answers without a Link keep their CORS headers as they were.
    for (const char* path : {"/tenvar/articles?limit=5", "/tenvar/articles"}) {
        const HttpResponse whole = Get(path, ann_, {{"Origin", "https://app.example"}});
        EXPECT_EQ(whole.status, 200) << path;
        EXPECT_EQ(whole.CountHeader("Access-Control-Expose-Headers"), 0) << path;
    }
}

// Doesn't use the fixture, whose members create users as it is built and so need a working
// database.
TEST(PagingDatabaseDownTest, AFailedPageAnswersAsTheFailedListingDoes) {
    TestApp app(TestApp::Options{.database_down = true});
    const HeaderList auth = {{"Authorization", "Bearer " + app.TokenFor("ann")}};
    for (const char* path :
         {"/tenvar/books", "/tenvar/articles", "/tenvar/articles/username/ann", "/tenvar/articles/name/x"}) {
        const HttpResponse whole = app.Request("GET", path, "", auth);
        const HttpResponse page = app.Request("GET", std::string(path) + "?limit=3", "", auth);
        EXPECT_EQ(page.status, whole.status) << path;
        EXPECT_EQ(page.body, whole.body) << path;
        EXPECT_EQ(page.Header("Link"), "") << path;
    }
}

}  // namespace paging_e2e_test
}  // namespace tenvar::testing

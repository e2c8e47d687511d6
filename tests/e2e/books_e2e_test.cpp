/*
 * Sends HTTP requests to the book routes of a test app and checks status, exact body and headers.
 * The fixture holds one app and one token, which Get puts on each request; rows go in through
 * direct SQL, since POST on the catalogue is refused. A lookup that finds nothing, or whose query
 * fails, still answers 200 with kZeroBook, and a listing in that state answers an empty array, so
 * failed queries show only in the captured output.
 */
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace books_e2e_test {

constexpr const char* kZeroBook = R"({"id":0,"author":null,"title":null,"publisher":null})";

class BooksTest : public ::testing::Test {
  protected:
    // The method can be replaced so that a HEAD request goes out with the same token and target as
    // a GET.
    HttpResponse Get(const std::string& target, std::string_view method = "GET") {
        return app_.Request(method, target, "", {{"Authorization", "Bearer " + token_}});
    }

    // Must stay declared ahead of token_: members are initialised in declaration order, and token_
    // calls app_.TokenFor.
    TestApp app_;
    std::string token_ = app_.TokenFor("reader");
};

TEST_F(BooksTest, EmptyCatalogueIsAnEmptyArray) {
    HttpResponse r = Get("/tenvar/books");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
}

TEST_F(BooksTest, ListingAndLookups) {
    app_.Sql(
        "INSERT INTO books (id, author, title, publisher) VALUES (1, NULL, 'Dune', 'Chilton'),"
        " (7, 'Le Guin', 'Earthsea', NULL), (8, 'Other', 'Dune', NULL)");
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::string dune = R"({"id":1,"author":null,"title":"Dune","publisher":"Chilton"})";
    const std::string earthsea = R"({"id":7,"author":"Le Guin","title":"Earthsea","publisher":null})";
    // "+7" and "0007" both parse to 7, while -1 parses but matches no row. Names match by exact
    // case, so "earthsea" misses.
    const Case cases[] = {
        {"/tenvar/books/7", 200, earthsea},
        {"/tenvar/books/+7", 200, earthsea},
        {"/tenvar/books/0007", 200, earthsea},
        {"/tenvar/books/-1", 200, kZeroBook},
        {"/tenvar/books/99", 200, kZeroBook},
        {"/tenvar/books/name/Earthsea", 200, earthsea},
        {"/tenvar/books/name/earthsea", 200, kZeroBook},
        {"/tenvar/books/name/Earth%20sea", 200, kZeroBook},
        {"/tenvar/books/name/Nothing", 200, kZeroBook},
    };
    for (const Case& c : cases) {
        HttpResponse r = Get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    HttpResponse both = Get("/tenvar/books/name/Dune");
    EXPECT_EQ(both.status, 200);
    // Books 1 and 8 share the title and the lookup answers one of them; either is accepted, as no
    // order is promised.
    EXPECT_TRUE(both.body == dune || both.body == R"({"id":8,"author":"Other","title":"Dune","publisher":null})")
        << both.body;

    HttpResponse all = Get("/tenvar/books/");
    EXPECT_EQ(all.status, 200);
    EXPECT_NE(all.body.find(dune), std::string::npos) << all.body;
    EXPECT_NE(all.body.find(earthsea), std::string::npos) << all.body;
}

TEST_F(BooksTest, UnparsableIdsArePlainText400) {
    // 9223372036854775808 is one above the largest signed 64-bit value and -9223372036854775809
    // one below the smallest. "%2B7" is refused although a literal "+7" is accepted.
    for (const char* id : {"abc", "1.5", "9223372036854775808", "-9223372036854775809", "+", "1e3", "%2B7", "7x"}) {
        HttpResponse r = Get(std::string("/tenvar/books/") + id);
        EXPECT_EQ(r.status, 400) << id;
        EXPECT_EQ(r.body, "Invalid ID") << id;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << id;
    }
    // The smallest signed 64-bit value still parses, so it counts as a miss and not as a bad id.
    EXPECT_EQ(Get("/tenvar/books/-9223372036854775808").body, kZeroBook);
}

TEST_F(BooksTest, HeadAnswersLikeGetWithoutBody) {
    app_.Sql("INSERT INTO books (title) VALUES ('Dune')");
    for (const char* target : {"/tenvar/books", "/tenvar/books/1", "/tenvar/books/name/Dune"}) {
        HttpResponse r = Get(target, "HEAD");
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.body, "") << target;
        EXPECT_EQ(r.Header("Content-Type"), "application/json") << target;
    }
}

TEST_F(BooksTest, OtherMethodsAreNotAllowed) {
    HttpResponse r = app_.Request("POST", "/tenvar/books", "", {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "Method Not Allowed");
    EXPECT_EQ(r.Header("Allow"), "GET, HEAD");
}

TEST_F(BooksTest, NeedsAToken) {
    HttpResponse r = app_.Request("GET", "/tenvar/books");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"Missing JWT token"})");
}

TEST_F(BooksTest, FailedQueryAnswersEmptyAndIsLogged) {
    // With the table renamed the queries fail while the database itself stays up.
    app_.Sql("ALTER TABLE books RENAME TO books_elsewhere");
    CaptureFd out;
    HttpResponse list = Get("/tenvar/books");
    HttpResponse one = Get("/tenvar/books/1");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, "[]");
    EXPECT_EQ(one.body, kZeroBook);
    // The logged statement carries the requested id in its text, here 1.
    EXPECT_NE(out.Text().find("select * from books where ID=1"), std::string::npos) << out.Text();
}

TEST(BooksDatabaseDownTest, AnswersEmptyAndLogsTheFailure) {
    TestApp app(TestApp::Options{.database_down = true});
    CaptureFd out;
    HttpResponse r = app.Request("GET", "/tenvar/books", "", {{"Authorization", "Bearer " + app.TokenFor("x")}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");
    EXPECT_NE(out.Text().find("select * from books"), std::string::npos) << out.Text();
}

}  // namespace books_e2e_test
}  // namespace tenvar::testing

/*
 * Sends article searches through the app while a fake service plays the web side, and checks how
 * the database list and the web list are joined, encoded and reported on failure. ScholarAt points
 * the environment at the fake before the app is built; a test then sets the fake's answer or
 * breaks one side, calls Search, and looks at the answer, the requests the fake recorded or the
 * captured output. The environment belongs to the whole process, so ScholarAt clears its variables
 * again at the end of a test.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/fake_scholar.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace search_e2e_test {

using nlohmann::json;

// The first result carries an escaped ampersand, a nested tag and a line break, the second lacks a
// link and an abstract, so one page covers both full and partial entries.
constexpr const char* kTwoResults =
    "<html><body>"
    "<div class=\"gs_r\"><div class=\"gs_ri\"><h3 class=\"gs_rt\"><a href=\"https://a.example/p?x=1&amp;y=2\">"
    "Graph <b>theory</b></a></h3><div class=\"gs_a\">A Author - 1999</div>"
    "<div class=\"gs_rs\">On graphs\nand lines</div></div></div>"
    "<div class=\"gs_r\"><div class=\"gs_ri\"><h3 class=\"gs_rt\">No link</h3><div class=\"gs_a\">B</div></div></div>"
    "</body></html>";
constexpr const char* kTwoResultsWeb =
    R"([{"title":"Graph theory","authors":"A Author - 1999","abstract":"On graphs\nand lines",)"
    R"("link":"https://a.example/p?x=1\u0026y=2"},{"title":"No link","authors":"B","abstract":"","link":""}])";

// A loopback port that refuses connections: bound once, then released.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Points the app at the fake service before the app starts serving.
struct ScholarAt {
    explicit ScholarAt(const FakeScholar& fake) {
        ::setenv("SCHOLAR_BASE_URL", fake.BaseUrl().c_str(), 1);
        ::unsetenv("SCHOLAR_TIMEOUT");
    }
    ~ScholarAt() {
        ::unsetenv("SCHOLAR_BASE_URL");
        ::unsetenv("SCHOLAR_TIMEOUT");
    }
};

// The searches run as ann, whose account is made while the members are built and so exists before
// SetUp adds her articles.
class SearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_.SetAnswer(200, kTwoResults);
        // One name with a capital, one without and one NULL let the tests tell case-sensitive
        // matching and show that an unnamed article is not found.
        app_.Sql(
            "INSERT INTO articles (username, name) VALUES ('ann', 'Graph theory'), ('ann', 'graph notes'), "
            "('ann', NULL)");
        // Would match "Graph" by name, so it turns up if deleted articles are not left out.
        app_.Sql("INSERT INTO articles (username, name, deleted_at) VALUES ('ann', 'Graph gone', now())");
    }

    // The query string goes in as written, question mark and escapes included, so a test controls
    // the exact encoding.
    HttpResponse Search(const std::string& query_string, std::string_view method = "GET") {
        return app_.Request(method, "/tenvar/articles/search" + query_string, "",
                            {{"Authorization", "Bearer " + token_}});
    }

    // Sorted, so the tests do not depend on the order of the answer; capitals come first, as in
    // "Graph theory" before "graph notes".
    static std::vector<std::string> Names(const json& database) {
        std::vector<std::string> names;
        for (const json& a : database) names.push_back(a["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeScholar fake_;
    // Must stay between the fake, whose address it needs, and the app, which must find the
    // variable set.
    ScholarAt scholar_{fake_};
    TestApp app_;
    std::string token_ = app_.User("ann");
};

TEST_F(SearchTest, AnswersBothListsTogether) {
    CaptureFd out;
    HttpResponse r = Search("?query=Graph");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // Checked on the raw text because parsing loses the order of the keys.
    EXPECT_TRUE(r.body.starts_with(R"({"database":[{"id":)")) << r.body;
    EXPECT_TRUE(r.body.ends_with(std::string(R"(,"web":)") + kTwoResultsWeb + "}")) << r.body;
    json answer = json::parse(r.body);
    // "graph notes" differs in case and "Graph gone" is deleted, which leaves one match.
    ASSERT_EQ(answer["database"].size(), 1u);
    const json& article = answer["database"][0];
    EXPECT_EQ(article["name"], "Graph theory");
    EXPECT_TRUE(article["Links"].is_null() && article["Quotes"].is_null() && article["Flashcards"].is_null());
    EXPECT_NE(out.Text().find("Graph\n<nil>\n"), std::string::npos) << out.Text();
}

TEST_F(SearchTest, EmptyListsAreArrayForDatabaseAndNullForWeb) {
    struct Case {
        const char* what;
        int status;
        std::string page;
        std::string query_string;
        std::string body;
    };
    // A refusal by the service is not an error for the client: the status stays 200 and the web
    // list is null, just as for an empty page.
    const Case cases[] = {
        {"no article matches", 200, kTwoResults, "?query=Nothing",
         std::string(R"({"database":[],"web":)") + kTwoResultsWeb + "}"},
        {"refused with 429", 429, "<html><body>Too many requests</body></html>", "?query=Nothing",
         R"({"database":[],"web":null})"},
        {"empty page", 200, "", "?query=zzz", R"({"database":[],"web":null})"},
    };
    for (const Case& c : cases) {
        fake_.SetAnswer(c.status, c.page);
        HttpResponse r = Search(c.query_string);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
}

TEST_F(SearchTest, QueryReachesTheServiceEncodedAndTheDatabaseAsDecoded) {
    struct Case {
        std::string query_string;
        std::string target;
        std::vector<std::string> names;
    };
    // An absent and an empty query both match every live article that has a name. A space sent as
    // %20 leaves as a plus. The underscore in G_aph matches any one character, as in SQL LIKE, yet
    // reaches the service unchanged. Of two query parameters the first counts.
    const Case cases[] = {
        {"", "/scholar?q=", {"Graph theory", "graph notes"}},
        {"?query=", "/scholar?q=", {"Graph theory", "graph notes"}},
        {"?query=graph%20notes", "/scholar?q=graph+notes", {"graph notes"}},
        {"?query=Graph+%26+x", "/scholar?q=Graph+%26+x", {}},
        {"?query=100%25", "/scholar?q=100%25", {}},
        {"?query=G_aph", "/scholar?q=G_aph", {"Graph theory"}},
        {"?query=%C3%BCber", "/scholar?q=%C3%BCber", {}},
        {"?query=notes&query=Graph", "/scholar?q=notes", {"graph notes"}},
    };
    for (const Case& c : cases) {
        HttpResponse r = Search(c.query_string);
        ASSERT_EQ(r.status, 200) << c.query_string << " " << r.body;
        EXPECT_EQ(Names(json::parse(r.body)["database"]), c.names) << c.query_string;
    }
    std::vector<RecordedRequest> requests = fake_.Requests();
    // One request per search, in the order of the cases; a different count stops here, before the
    // loop pairs them by index.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].target, cases[i].target);
}

TEST_F(SearchTest, UnreachableServiceIs500WithTheRequestError) {
    // Replaces the fake's address after the app was built, so the test relies on the variable
    // being read no earlier than the search. The error must quote this base.
    const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
    ::setenv("SCHOLAR_BASE_URL", base.c_str(), 1);
    CaptureFd out;
    HttpResponse r = Search("?query=lost%20query");
    ASSERT_EQ(r.status, 500) << r.body;
    json answer = json::parse(r.body);
    // The error stands alone, without a database list beside it.
    ASSERT_EQ(answer.size(), 1u);
    const std::string text = answer["error"];
    EXPECT_TRUE(text.starts_with("Get \"" + base + "/scholar?q=lost+query\": ")) << text;
    // The output shows the decoded query, the error and then an empty list, as no article matches
    // "lost query".
    EXPECT_NE(out.Text().find("lost query\n" + text + "\n[]\n"), std::string::npos) << out.Text();
}

TEST_F(SearchTest, SilentServiceIs500AfterTheTimeLimit) {
    fake_.SetMode(FakeScholar::Mode::kNeverAnswer);
    ::setenv("SCHOLAR_TIMEOUT", "1", 1);
    // The fake never answers, so only the limit of 1 set above can end this search.
    HttpResponse r = Search("?query=slow");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_TRUE(json::parse(r.body)["error"].is_string()) << r.body;
}

TEST_F(SearchTest, FailingDatabaseSearchDropsTheWebResults) {
    app_.Sql("ALTER TABLE articles RENAME TO articles_elsewhere");
    HttpResponse r = Search("?query=Graph");
    ASSERT_EQ(r.status, 500) << r.body;
    const std::string text = json::parse(r.body)["error"];
    EXPECT_NE(text.find("articles"), std::string::npos) << text;
    // The service was asked although the database search failed, so the error replaces web results
    // that were requested.
    EXPECT_EQ(fake_.Requests().size(), 1u);
}

TEST_F(SearchTest, HeadRunsBothSearchesWithoutABody) {
    HttpResponse ok = Search("?query=Graph", "HEAD");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "");
    EXPECT_EQ(fake_.Requests().size(), 1u);

    // The database search runs too: its failure shows in the status.
    app_.Sql("ALTER TABLE articles RENAME TO articles_elsewhere");
    HttpResponse failed = Search("?query=Graph", "HEAD");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
    // The fake's record runs on through the test: one request from the first HEAD and one from
    // this.
    EXPECT_EQ(fake_.Requests().size(), 2u);
}

}  // namespace search_e2e_test
}  // namespace tenvar::testing

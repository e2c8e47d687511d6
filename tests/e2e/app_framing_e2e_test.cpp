// The web app's own files over real HTTP: every answer under /app/ carries the
// app's Content-Security-Policy as a header, which (unlike index.html's meta
// tag) can forbid other sites to frame the app; the API's answers don't.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/http_client.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace app_framing_e2e_test {

constexpr const char* kAppDir = TENVAR_SOURCE_DIR "/web";

// The policy of index.html's meta tag, its white space folded to one space.
std::string MetaPolicy() {
    std::ifstream in(std::string(kAppDir) + "/index.html");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    std::string page = text.str();
    static const std::regex kMeta(R"re(http-equiv="Content-Security-Policy"\s+content="([^"]*)")re");
    if (!std::regex_search(page, match, kMeta)) return "";
    return std::regex_replace(match[1].str(), std::regex(R"(\s+)"), " ");
}

class AppFramingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("WEB_APP", "on", 1);
        ::setenv("WEB_APP_DIR", kAppDir, 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("WEB_APP");
        ::unsetenv("WEB_APP_DIR");
    }
    TestApp app_;
};

TEST_F(AppFramingTest, EveryAppAnswerForbidsFramingWithTheMetaTagsPolicy) {
    std::string meta = MetaPolicy();
    ASSERT_NE(meta.find("script-src 'self'"), std::string::npos) << "index.html lost its policy: " << meta;
    std::string expected = meta + "; frame-ancestors 'none'";

    HttpResponse page = app_.Request("GET", "/app/");
    struct {
        const char* method;
        const char* target;
        HeaderList headers;
        int status;
    } cases[] = {
        {"GET", "/app/", {}, 200},
        {"GET", "/app/index.html", {}, 200},
        {"GET", "/app/articles/7", {}, 200},
        {"GET", "/app/js/main.js", {}, 200},
        {"GET", "/app/js/views/article.js", {{"Accept-Encoding", "gzip"}}, 200},
        {"GET", "/app/style.css", {}, 200},
        {"HEAD", "/app/style.css", {}, 200},
        {"GET", "/app/", {{"If-None-Match", page.Header("ETag")}}, 304},
        {"GET", "/app/%2e%2e/README.md", {}, 404},
        // Answers the router gives by itself, no route of the method standing there.
        {"POST", "/app/x", {}, 405},
        {"PUT", "/app/", {}, 405},
        {"DELETE", "/app/index.html", {}, 405},
        {"PATCH", "/APP/Articles/7", {}, 405},
    };
    for (const auto& c : cases) {
        HttpResponse r = app_.Request(c.method, c.target, "", c.headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.Header("Content-Security-Policy"), expected) << c.method << " " << c.target;
        EXPECT_EQ(r.CountHeader("Content-Security-Policy"), 1) << c.target;
        EXPECT_EQ(r.Header("X-Frame-Options"), "DENY") << c.method << " " << c.target;
    }
    // The meta tag stays: a copy of the page saved or served elsewhere keeps its policy.
    EXPECT_NE(page.body.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
}

TEST_F(AppFramingTest, AnswersOutsideTheAppCarryNoPolicy) {
    struct {
        const char* method;
        const char* target;
    } cases[] = {
        {"GET", "/tenvar/books"}, {"GET", "/tenvar/articles"}, {"GET", "/application"},     {"GET", "/"},
        {"POST", "/application"}, {"POST", "/appx/y"},         {"DELETE", "/tenvar/books"},
    };
    for (const auto& c : cases) {
        HttpResponse r = app_.Request(c.method, c.target);
        EXPECT_EQ(r.Header("Content-Security-Policy"), "") << c.method << " " << c.target;
        EXPECT_EQ(r.Header("X-Frame-Options"), "") << c.method << " " << c.target;
    }
}

}  // namespace app_framing_e2e_test
}  // namespace tenvar::testing

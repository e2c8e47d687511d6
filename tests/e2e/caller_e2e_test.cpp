#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/hmac.hpp"
#include "support/base64url.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace caller_e2e_test {

constexpr std::string_view kGuardRefused = R"({"error":"Invalid JWT token"})";
constexpr std::string_view kUnreadable = R"({"error":"Error when parsing jwt"})";
constexpr std::string_view kNameless = R"({"error":"Username not found from JWT token"})";

// A token signed with the app's key over any claims; padded segments on request.
std::string Signed(std::string_view claims, bool padded = false) {
    auto pad = [&](std::string segment) {
        while (padded && segment.size() % 4 != 0) segment += '=';
        return segment;
    };
    const std::string input =
        pad(EncodeBase64Url(R"({"alg":"HS256","typ":"JWT","x":1})")) + "." + pad(EncodeBase64Url(claims));
    return input + "." + pad(EncodeBase64Url(auth::ComputeHmac(auth::HmacDigest::kSha256, TestApp::kTestKey, input)));
}

struct Route {
    std::string_view method;
    std::string_view target;
    std::string_view body;
};

// A route of each handler family that acts for the caller.
constexpr Route kCallerRoutes[] = {
    {"GET", "/tenvar/articles", ""},
    {"POST", "/tenvar/articles/create", R"({"name":"Taken"})"},
    {"POST", "/tenvar/articles/links", R"({"article_id":"1","links":[]})"},
    {"GET", "/tenvar/review/due", ""},
    {"GET", "/tenvar/review/stats", ""},
    {"GET", "/tenvar/review/parameters", ""},
    {"GET", "/tenvar/export/bibtex", ""},
    {"GET", "/tenvar/articles/1/export/bibtex", ""},
    {"GET", "/tenvar/export/cards", ""},
    {"GET", "/tenvar/articles/1/export/cards", ""},
    {"GET", "/tenvar/export/markdown", ""},
    {"GET", "/tenvar/articles/1/export/markdown", ""},
    {"GET", "/tenvar/export/json", ""},
    {"POST", "/tenvar/import/json", "{}"},
    {"POST", "/tenvar/import/bibtex", "@misc{a, title={T}}"},
    {"POST", "/tenvar/articles/1/import/cards", "Q: q\nA: a\n"},
    {"PUT", "/tenvar/users/update", R"({"username":"someone else"})"},
};

class CallerTest : public ::testing::Test {
  protected:
    HttpResponse Send(const Route& route, const std::string& token) {
        return app_.Request(route.method, route.target, route.body,
                            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    }

    TestApp app_;
};

// The guard checks the token and hands the caller on: whatever the handler,
// and whatever it makes of the caller, a request costs one MAC, not one for
// the guard and another for the handler.
TEST_F(CallerTest, OneMacPerRequestWhateverTheHandlerMakesOfTheCaller) {
    constexpr int kRequests = 3;
    const std::string tokens[] = {
        app_.User("ann"),
        Signed(R"({"username":"ann","exp":"later"})"),  // the handlers' rules refuse it
        Signed(R"({"exp":4102444800})"),                // names nobody
    };
    for (const std::string& token : tokens) {
        for (const Route& route : kCallerRoutes) {
            const uint64_t before = auth::HmacComputations();
            for (int i = 0; i < kRequests; ++i) {
                EXPECT_NE(Send(route, token).body, kGuardRefused) << route.method << " " << route.target;
            }
            EXPECT_EQ(auth::HmacComputations() - before, static_cast<uint64_t>(kRequests))
                << route.method << " " << route.target << " " << token;
        }
    }
}

// A caller the handlers cannot act for gets the same answer from every
// handler family, before the handler reads its path or body; the account
// routes answer that the token is not the account's.
TEST_F(CallerTest, EveryHandlerAnswersARefusedCallerAlike) {
    app_.Sql("INSERT INTO users (username) VALUES ('')");
    const struct {
        std::string_view what;
        std::string token;
        int status;
        std::string_view body;
    } cases[] = {
        {"padded", Signed(R"({"username":"ann"})", /*padded=*/true), 401, kUnreadable},
        {"trailing text", Signed(R"({"username":"ann"} {})"), 401, kUnreadable},
        {"exp under a second", Signed(R"({"username":"ann","exp":0.5})"), 401, kUnreadable},
        {"nbf as text", Signed(R"({"username":"ann","nbf":"soon"})"), 401, kUnreadable},
        {"no username", Signed(R"({"exp":4102444800})"), 404, kNameless},
        {"username not a text", Signed(R"({"username":["ann"]})"), 404, kNameless},
        {"empty username", Signed(R"({"username":""})"), 404, kNameless},
    };
    for (const auto& c : cases) {
        for (const Route& route : kCallerRoutes) {
            HttpResponse r = Send(route, c.token);
            const bool account = route.target.starts_with("/tenvar/users/");
            EXPECT_EQ(r.status, account ? 403 : c.status) << c.what << ": " << route.method << " " << route.target;
            if (!account) {
                EXPECT_EQ(r.body, c.body) << c.what << ": " << route.method << " " << route.target;
                EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.what << ": " << route.target;
                EXPECT_EQ(r.Header("Content-Disposition"), "") << c.what << ": " << route.target;
            }
        }
    }
}

}  // namespace caller_e2e_test
}  // namespace tenvar::testing

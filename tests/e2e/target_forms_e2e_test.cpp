// Every form a request target can take routes by one path: the guard in
// front of /tenvar stands before every route in every form, and a target in
// no routed form is refused before any middleware.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "main/app.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace target_forms_e2e_test {

constexpr std::string_view kMissing = R"({"error":"Missing JWT token"})";
constexpr std::string_view kInvalidTarget = "Bad Request: invalid target";

// A request path for a registered route: each parameter and wildcard filled.
std::string Fill(std::string_view route) {
    std::string path;
    std::size_t at = 0;
    while (at < route.size()) {
        std::size_t end = route.find('/', at + 1);
        if (end == std::string_view::npos) end = route.size();
        std::string_view segment = route.substr(at, end - at);  // with its leading '/'
        bool variable = segment.size() > 1 && (segment[1] == ':' || segment == "/*" || segment == "/+");
        path += variable ? std::string("/1") : std::string(segment);
        at = end;
    }
    return path;
}

class TargetFormsE2eTest : public ::testing::Test {
  protected:
    // Every route the application registers, as method and request path.
    std::vector<std::pair<std::string, std::string>> Routes() const {
        std::vector<std::pair<std::string, std::string>> routes;
        for (const auto& [method, path] : app::BuildApp(nullptr, app::Settings{}, nullptr)->Routes())
            routes.emplace_back(method, Fill(path));
        return routes;
    }

    std::string Authority() const { return "127.0.0.1:" + std::to_string(app_.port()); }

    TestApp app_;
};

TEST_F(TargetFormsE2eTest, NoFormOfATargetWalksAroundTheGuard) {
    const std::vector<std::pair<std::string, std::string>> routes = Routes();
    ASSERT_GT(routes.size(), 20u);
    std::set<std::string> open;  // answered without a token
    for (const auto& [method, path] : routes) {
        const std::string shown = method + " " + path;
        const bool head = method == "HEAD";
        HttpResponse origin = app_.Request(method, path);
        if (origin.status != 401 || (!head && origin.body != kMissing)) open.insert(shown);

        // The absolute form routes exactly as the origin form of its path.
        for (const std::string& absolute :
             {"http://" + Authority() + path, "HtTp://LocalHost" + path, "https://" + Authority() + path + "?page=1"}) {
            HttpResponse r = app_.Request(method, absolute);
            EXPECT_EQ(r.status, origin.status) << shown << " as " << absolute;
            EXPECT_EQ(r.body, origin.body) << shown << " as " << absolute;
        }
        // Without its leading '/', or as "*", the target routes nowhere.
        for (const std::string& refused : {path.substr(1), path.substr(1) + "?page=1", std::string("*")}) {
            HttpResponse r = app_.Request(method, refused);
            EXPECT_EQ(r.status, 400) << shown << " as " << refused;
            if (!head) {
                EXPECT_EQ(r.body, kInvalidTarget) << shown << " as " << refused;
            }
        }
    }
    // Only login and registration are served without a token.
    EXPECT_EQ(open, (std::set<std::string>{"POST /tenvar/auth/login", "POST /tenvar/auth/register"}));
}

TEST_F(TargetFormsE2eTest, TheAbsoluteFormReachesTheRouteWithItsQuery) {
    const std::string token = app_.User("reader");
    const HeaderList auth{{"Authorization", "Bearer " + token}};
    for (const std::string& path : {std::string("/tenvar/books"), std::string("/tenvar/review/due?limit=0"),
                                    std::string("/tenvar/review/due?limit=5")}) {
        HttpResponse origin = app_.Request("GET", path, "", auth);
        HttpResponse absolute = app_.Request("GET", "http://" + Authority() + path, "", auth);
        EXPECT_NE(origin.status, 401) << path;
        EXPECT_EQ(absolute.status, origin.status) << path;
        EXPECT_EQ(absolute.body, origin.body) << path;
    }
    // The query is read from the absolute form's own: a bad limit is refused.
    HttpResponse bad = app_.Request("GET", "HTTP://" + Authority() + "/Tenvar/Review/Due/?limit=0", "", auth);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"error":"limit must be a whole number from 1 to 100"})");
}

// "*" names the server, not a path: OPTIONS * is answered as a path nothing
// serves, and only the layers that stand before every path see it.
TEST_F(TargetFormsE2eTest, OptionsAsteriskIsAnsweredAsAnUnknownPath) {
    HttpResponse plain = app_.Request("OPTIONS", "*");
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(plain.body, "Cannot OPTIONS *");

    HttpResponse preflight =
        app_.Request("OPTIONS", "*", "", {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "*");

    for (const char* target : {"tenvar/books", "ftp://host/tenvar/books", "http:///tenvar/books"}) {
        HttpResponse r = app_.Request("OPTIONS", target);
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(r.body, kInvalidTarget) << target;
    }
}

}  // namespace target_forms_e2e_test
}  // namespace tenvar::testing

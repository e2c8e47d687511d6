// All the arrays of one JSON body together hold at most 10,000 elements: past
// that the body fails to decode, and each route answers as for any body it
// cannot decode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_app.hpp"

namespace tenvar::testing {
namespace array_bound_e2e_test {

constexpr std::string_view kTooMany = "json: more than 10000 array elements in one body";

std::string Links(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? ",{\"link\":\"l" : "{\"link\":\"l") + std::to_string(i) + "\"}";
    return "[" + list + "]";
}

std::string Zeros(int n) {
    std::string list(2 * n + 1, ',');
    for (int i = 0; i < n; ++i) list[2 * i + 1] = '0';
    list.front() = '[';
    list.back() = ']';
    return n == 0 ? "[]" : list;
}

TEST(ArrayBoundTest, ListRouteRefusesPastTheBoundAndTakesExactlyIt) {
    TestApp app;
    std::string token = app.User("ann");
    app.Sql("INSERT INTO articles (id, username, name) VALUES (1, 'ann', 'a1')");

    // The bound counts every array, not only the list the route reads.
    for (const std::string& body : {R"({"article_id":"1","Links":)" + Links(10001) + "}",
                                    R"({"x":)" + Zeros(5001) + R"(,"article_id":"1","Links":)" + Links(5000) + "}"}) {
        HttpResponse r = app.Json("POST", "/tenvar/articles/links", body, token);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, kTooMany);
    }
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM article_links"), "0");

    // Ten thousand links are ten thousand inserts: under the sanitizers on a busy machine, a minute or more.
    HttpClient client(app.port());
    client.SetReadTimeout(std::chrono::seconds(290));
    HttpResponse r =
        client.Request("POST", "/tenvar/articles/links", R"({"article_id":"1","Links":)" + Links(10000) + "}",
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM article_links WHERE article_id = 1"), "10000");
    EXPECT_EQ(app.SqlValue("SELECT link FROM article_links ORDER BY id DESC LIMIT 1"), "l9999");
}

TEST(ArrayBoundTest, RegistrationRefusesPastTheBound) {
    TestApp app;
    HttpResponse r = app.Json("POST", "/tenvar/auth/register",
                              R"({"username":"bob","password":"pw","x":[)" + Zeros(6000) + "," + Zeros(4000) + "]}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, kTooMany);
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM users"), "0");
}

}  // namespace array_bound_e2e_test
}  // namespace tenvar::testing

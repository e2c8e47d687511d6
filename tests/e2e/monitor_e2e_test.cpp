/*
 * Starts real server processes and checks their monitoring port from outside: which address it
 * binds, what its health and metrics endpoints answer, and how the counters follow traffic on the
 * main port. The tests own their servers and check that one is up before using its ports, except
 * where start-up is meant to fail. The metrics test scrapes once, sends a fixed series of
 * requests, scrapes again and compares the differences, so adding or removing a request there
 * changes the expected numbers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "auth/jwt.hpp"
#include "support/exposition.hpp"
#include "support/fake_scholar.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace monitor_e2e_test {

// Fetches the metrics over a connection of its own and parses them. The checks inside don't stop
// the test, so a refused exposition is reported once here and the caller goes on with an empty
// list. Pass `text` to get the raw body as well, for searches the parsed samples can't answer.
std::vector<MetricSample> Scrape(uint16_t admin_port, std::string* text = nullptr) {
    HttpClient client(admin_port);
    HttpResponse r = client.Request("GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    if (text) *text = r.body;
    std::optional<std::vector<MetricSample>> samples = ParseExposition(r.body);
    EXPECT_TRUE(samples) << "the parser refused:\n" << r.body;
    return samples.value_or(std::vector<MetricSample>{});
}

HeaderList Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Whether something accepts TCP connections at this IPv4 address and port.
bool Accepts(const char* address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    // The result is kept in a variable so that the descriptor is closed whether or not the
    // connection succeeded. A refused connection is an ordinary false here, not an error.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

// The listener binds ADMIN_HOST only: on 127.0.0.1 it is not reached through
// another loopback address, as it is when bound to every interface.
TEST(MonitorTest, AdminHostChoosesTheInterface) {
    ServerProcess loopback(ServerProcess::Env{{"ADMIN_HOST", "127.0.0.1"}});
    ASSERT_TRUE(loopback.Up()) << loopback.child->Stdout() << loopback.child->Stderr();
    HttpClient admin(loopback.admin_port);
    HttpResponse r = admin.Request("GET", "/livez");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_FALSE(Accepts("127.0.0.2", loopback.admin_port));
    EXPECT_TRUE(Accepts("127.0.0.2", loopback.port)) << "the main port keeps every interface";

    // The counter-check: with no ADMIN_HOST given, the same probe has to succeed. Otherwise the
    // refusal above could come from the probe address and not from the binding.
    ServerProcess everywhere;
    ASSERT_TRUE(everywhere.Up()) << everywhere.child->Stdout() << everywhere.child->Stderr();
    EXPECT_TRUE(Accepts("127.0.0.2", everywhere.admin_port));
}

// A host name is refused where a numeric address is accepted. Up() isn't asserted because the
// process must end by itself, and waiting for that first means its error output is complete when
// it is compared whole.
TEST(MonitorTest, ABadAdminHostStopsStartUp) {
    ServerProcess server(ServerProcess::Env{{"ADMIN_HOST", "localhost"}});
    EXPECT_EQ(server.child->Wait(), 1);
    EXPECT_EQ(server.child->Stderr(), "invalid ADMIN_HOST: localhost\n");
}

TEST(MonitorTest, HealthAnswersAndAnythingElseIs404OutsideTheMainMiddleware) {
    ServerProcess server;
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    HttpClient admin(server.admin_port);
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/livez", 200, "ok"},
        {"GET", "/readyz", 200, "ok"},
        {"GET", "/readyz?verbose", 200, "ok"},
        {"GET", "/tenvar/books", 404, "Not Found"},  // no token asked: the main port's guard is not here
        {"GET", "/", 404, "Not Found"},
        {"POST", "/livez", 405, "Method Not Allowed"},
    };
    for (const Case& c : cases) {
        HttpResponse r = admin.Request(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        // Header() gives an empty string for a header that is not there, so this asserts absence.
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "") << "no CORS layer on the monitoring port";
    }
    EXPECT_EQ(server.child->Stdout().find("/livez"), std::string::npos) << "no debug block for monitoring requests";
}

TEST(MonitorTest, MetricsParseAndMoveWithRequestsUnderFixedLabels) {
    FakeScholar scholar;
    scholar.SetAnswer(200, "<html><body></body></html>");
    ServerProcess server(ServerProcess::Env{{"SCHOLAR_BASE_URL", scholar.BaseUrl()}, {"SCHOLAR_TIMEOUT", "1"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    // This baseline has to be taken before the first request below. Counting from it keeps
    // whatever the server did while starting out of the expected numbers.
    std::vector<MetricSample> before = Scrape(server.admin_port);

    // The token is signed with the server's own key, so it is accepted. The user name is
    // distinctive on purpose: the end of the test searches the raw metrics for it.
    const std::string token = auth::GenerateJWT("ann-the-user", "user", ServerProcess::kKey).value();
    // One client sends the ordinary requests over one kept-alive connection. The connection count
    // below depends on that, so a second client here would change it.
    HttpClient api(server.port);
    EXPECT_EQ(api.Request("GET", "/elsewhere/123").status, 404);
    EXPECT_EQ(api.Request("GET", "/tenvar/books").status, 401);
    EXPECT_EQ(api.Request("GET", "/tenvar/books", "", {{"Authorization", "Bearer not.a.token"}}).status, 401);
    EXPECT_EQ(api.Request("GET", "/tenvar/books", "", Bearer(token)).status, 200);
    // The long id is another string searched for at the end. The 405 is counted under the route
    // "none", although the path has the shape of a known route.
    EXPECT_EQ(api.Request("GET", "/tenvar/articles/424242424242", "", Bearer(token)).status, 405);
    // The account check of a registration finds no row: a failing statement.
    EXPECT_EQ(api.Request("POST", "/tenvar/auth/register", R"({"username":"ann-the-user","password":"pw"})",
                          {{"Content-Type", "application/json"}})
                  .status,
              200);
    EXPECT_EQ(api.Request("GET", "/tenvar/articles/search?query=q", "", Bearer(token)).status, 200);
    // Switched only after the first search has been answered, so that one search counts as "ok"
    // and the next as "timeout". The second one's status is not checked, only its effect on the
    // metrics.
    scholar.SetMode(FakeScholar::Mode::kNeverAnswer);
    api.Request("GET", "/tenvar/articles/search?query=q", "", Bearer(token));
    // The malformed request gets its own connection, which leaves the shared one alone and makes
    // the second of the two accepted connections. Its answer is read before the scrape, so the
    // refusal has already happened by then.
    HttpClient raw(server.port);
    raw.SendRaw("BREW / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::optional<HttpResponse> refused = raw.ReadResponse();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);

    std::string text;
    std::vector<MetricSample> after = Scrape(server.admin_port, &text);
    auto moved = [&](std::string_view name, const std::map<std::string, std::string>& labels) {
        return SampleValue(after, name, labels) - SampleValue(before, name, labels);
    };
    // The deltas follow from the requests above. For /tenvar/books, one request without a token
    // and one with a malformed token give two 401s, and the valid token gives one 200, so the
    // duration count moves by 3. The two searches move their duration count by 2, though their
    // outcomes differ.
    struct Case {
        const char* name;
        std::map<std::string, std::string> labels;
        double delta;
    } cases[] = {
        {"tenvar_http_requests_total", {{"method", "GET"}, {"route", "none"}, {"status", "404"}}, 1},
        {"tenvar_http_requests_total", {{"method", "GET"}, {"route", "/tenvar/books"}, {"status", "401"}}, 2},
        {"tenvar_http_requests_total", {{"method", "GET"}, {"route", "/tenvar/books"}, {"status", "200"}}, 1},
        {"tenvar_http_requests_total", {{"method", "GET"}, {"route", "none"}, {"status", "405"}}, 1},
        {"tenvar_http_requests_total", {{"method", "POST"}, {"route", "/tenvar/auth/register"}, {"status", "200"}}, 1},
        {"tenvar_http_request_duration_seconds_count", {{"route", "/tenvar/books"}}, 3},
        {"tenvar_http_requests_refused_total", {{"status", "400"}}, 1},
        {"tenvar_token_refusals_total", {{"reason", "missing"}}, 1},
        {"tenvar_token_refusals_total", {{"reason", "malformed"}}, 1},
        {"tenvar_db_statements_total", {{"outcome", "error"}}, 1},
        {"tenvar_password_hash_duration_seconds_count", {}, 1},
        {"tenvar_search_requests_total", {{"outcome", "ok"}}, 1},
        {"tenvar_search_requests_total", {{"outcome", "timeout"}}, 1},
        {"tenvar_search_request_duration_seconds_count", {}, 2},
    };
    for (const Case& c : cases) {
        std::string shown = c.name;
        for (const auto& [k, v] : c.labels) shown += " " + k + "=" + v;
        // Exact comparison of doubles is sound here, because small whole counts are represented
        // exactly.
        EXPECT_EQ(moved(c.name, c.labels), c.delta) << shown;
    }
    // Only a lower bound, so the test doesn't depend on how many statements a request happens to
    // run.
    EXPECT_GE(moved("tenvar_db_statements_total", {{"outcome", "ok"}}), 2);
    // The second scrape opens a connection too, to the monitoring port. Were those counted, the
    // difference would be more than 2.
    EXPECT_EQ(moved("tenvar_http_connections_accepted_total", {}), 2) << "the keep-alive client and the raw one";
    // Gauges are read as they stand, not as differences: with the requests over, nothing may be
    // left in flight or waiting.
    EXPECT_EQ(SampleValue(after, "tenvar_http_requests_in_flight"), 0);
    EXPECT_EQ(SampleValue(after, "tenvar_password_hashes_waiting"), 0);
    EXPECT_GT(SampleValue(after, "process_resident_memory_bytes"), 0);
    EXPECT_GT(SampleValue(after, "process_open_fds"), 0);
    EXPECT_GT(SampleValue(after, "process_start_time_seconds"), 0);
    EXPECT_EQ(SampleValue(after, "tenvar_build_info", {{"version", "0.1.0"}}), 1);

    // Label values come from fixed sets: never a raw path, an id or a name.
    const std::set<std::string> routes = {"none",
                                          "/tenvar/auth/login",
                                          "/tenvar/auth/register",
                                          "/tenvar/users/update",
                                          "/tenvar/users/delete",
                                          "/tenvar/books",
                                          "/tenvar/books/:id",
                                          "/tenvar/books/name/:name",
                                          "/tenvar/articles",
                                          "/tenvar/articles/username/:username",
                                          "/tenvar/articles/name/:name",
                                          "/tenvar/articles/create",
                                          "/tenvar/articles/:id",
                                          "/tenvar/articles/links",
                                          "/tenvar/articles/links/:id",
                                          "/tenvar/articles/quotes",
                                          "/tenvar/articles/quotes/:id",
                                          "/tenvar/articles/flashcards",
                                          "/tenvar/articles/flashcards/:id",
                                          "/tenvar/articles/search"};
    const std::set<std::string> methods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    for (const MetricSample& s : after) {
        for (const auto& [key, value] : s.labels) {
            if (key == "route") {
                EXPECT_TRUE(routes.count(value)) << s.name << " route=" << value;
            } else if (key == "method") {
                EXPECT_TRUE(methods.count(value)) << s.name << " method=" << value;
            } else if (key == "status") {
                // Converting to a number and back accepts only plain decimal text: "404" survives,
                // while "0404" or "404x" comes back as "404" and differs.
                EXPECT_EQ(std::to_string(std::stoi(value)), value) << s.name;
            }
        }
    }
    // These strings were all sent by the requests above. Searching the raw text also covers places
    // the label loop doesn't look at, such as labels with other keys.
    for (const char* raw_text : {"/elsewhere", "424242424242", "ann-the-user", "BREW"}) {
        EXPECT_EQ(text.find(raw_text), std::string::npos) << raw_text;
    }
}

}  // namespace monitor_e2e_test
}  // namespace tenvar::testing

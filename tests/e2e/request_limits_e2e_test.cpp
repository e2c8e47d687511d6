// Requests that begin and then stall are cut, and request bodies share a
// memory budget, charged as they arrive; a connection idle between requests
// is never timed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_app.hpp"

namespace tenvar::testing {
namespace request_limits_e2e_test {

using namespace std::chrono_literals;

// Bounds small enough that a test takes seconds.
http::RequestLimits ShortLimits() {
    http::RequestLimits limits;
    limits.header_timeout = 1s;
    limits.body_min_rate = 100;
    limits.body_grace = 1s;
    return limits;
}

// A registration padded with white space to `size` bytes.
std::string Registration(std::string_view username, std::size_t size) {
    std::string body = R"({"username":")" + std::string(username) + R"(","password":"pw")";
    body.resize(size - 1, ' ');
    return body + "}";
}

std::string PostHead(std::string_view target, std::size_t length) {
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

void ExpectCut(HttpClient& client, int status, std::string_view body) {
    std::optional<HttpResponse> r = client.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, body);
    EXPECT_EQ(r->Header("Connection"), "close");
    EXPECT_TRUE(client.ServerClosed());
}

TEST(RequestLimitsTest, StalledHeadAndStalledBodyAreCutWith408WhileOthersAreServed) {
    TestApp app(TestApp::Options{.limits = ShortLimits()});
    HttpClient idle(app.port());
    ASSERT_TRUE(idle.SendRaw("GET /tenvar/books HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.ReadResponse());

    HttpClient head(app.port());
    ASSERT_TRUE(head.SendRaw("POST /tenvar/auth/register HTTP/1.1\r\nHost: x\r\nX-Trickle: "));
    const std::string body = Registration("late", 200);
    HttpClient stalled(app.port());
    ASSERT_TRUE(stalled.SendRaw(PostHead("/tenvar/auth/register", body.size()) + body.substr(0, 20)));

    EXPECT_EQ(app.Json("POST", "/tenvar/auth/register", Registration("ann", 60)).body,
              R"({"message":"User registered"})");

    // A byte now and then does not keep a head alive: its clock runs from its first byte.
    for (int i = 0; i < 300 && !head.WaitReadable(100ms); ++i) ASSERT_TRUE(head.SendRaw("a"));
    ExpectCut(head, 408, "Request Timeout");
    ExpectCut(stalled, 408, "Request Timeout");
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM users WHERE username = 'late'"), "0");

    // The idle connection sat through both bounds and still serves, on the same socket.
    ASSERT_TRUE(idle.SendRaw("GET /tenvar/books HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<HttpResponse> again = idle.ReadResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
}

TEST(RequestLimitsTest, BodySentSlowlyButAboveTheRateCompletes) {
    TestApp app(TestApp::Options{.limits = ShortLimits()});
    // 40 bytes every 100 ms is four times the rate, and lasts three times the grace.
    const std::string body = Registration("slow", 1200);
    HttpClient client(app.port());
    ASSERT_TRUE(client.SendRaw(PostHead("/tenvar/auth/register", body.size())));
    for (std::size_t at = 0; at < body.size(); at += 40) {
        ASSERT_FALSE(client.WaitReadable(100ms)) << "answered before the body was complete";
        ASSERT_TRUE(client.SendRaw(body.substr(at, 40)));
    }
    std::optional<HttpResponse> r = client.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"message":"User registered"})");
}

TEST(RequestLimitsTest, BodyMemoryBudgetRefusesWith503AndFreesAsBodiesFinish) {
    // Nine clients behind a proxy, each within its share (8 KiB), each
    // sending most of a body of 7,500 bytes: any eight fit, nine do not.
    http::RequestLimits limits;
    limits.body_memory = 64 << 10;
    limits.trusted_proxies = TrustedProxies::Parse("127.0.0.1/32").value();
    TestApp app(TestApp::Options{.limits = limits});
    constexpr int kClients = 9;
    constexpr std::size_t kSize = 7500;
    constexpr std::size_t kFirst = 7000;
    const auto head = [](int client, std::size_t length) {
        std::string text = PostHead("/tenvar/auth/register", length);
        text.insert(text.size() - 2, "X-Forwarded-For: 10.0.0." + std::to_string(client) + "\r\n");
        return text;
    };
    std::vector<std::unique_ptr<HttpClient>> clients;
    std::vector<std::string> bodies;
    for (int i = 0; i < kClients; ++i) {
        bodies.push_back(Registration("client" + std::to_string(i), kSize));
        clients.push_back(std::make_unique<HttpClient>(app.port()));
        ASSERT_TRUE(clients.back()->SendRaw(head(i, kSize) + bodies.back().substr(0, kFirst)));
    }
    // Whichever body the server grows last would pass the budget.
    int refused = -1;
    for (int round = 0; round < 400 && refused < 0; ++round) {
        for (int i = 0; i < kClients && refused < 0; ++i) {
            if (clients[i]->WaitReadable(i == 0 ? 50ms : 0ms)) refused = i;
        }
    }
    ASSERT_GE(refused, 0);
    std::optional<HttpResponse> busy = clients[refused]->ReadResponse();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->Header("Retry-After"), "1");
    EXPECT_EQ(busy->Header("Connection"), "close");
    EXPECT_TRUE(clients[refused]->ServerClosed());

    // The budget counts bytes, not requests: a small body still fits beside the held ones.
    HttpClient small(app.port());
    ASSERT_TRUE(small.SendRaw(head(100, 100) + Registration("small", 100)));
    std::optional<HttpResponse> fits = small.ReadResponse();
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);

    for (int i = 0; i < kClients; ++i) {
        if (i == refused) continue;
        ASSERT_TRUE(clients[i]->SendRaw(bodies[i].substr(kFirst)));
        std::optional<HttpResponse> done = clients[i]->ReadResponse();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
        // Once the connection has gone on to its next request, its body is freed.
        ASSERT_TRUE(clients[i]->SendRaw("GET /tenvar/books HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(clients[i]->ReadResponse());
    }
    HttpClient retry(app.port());
    ASSERT_TRUE(retry.SendRaw(head(refused, kSize) + bodies[refused]));
    std::optional<HttpResponse> again = retry.ReadResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM users"), std::to_string(kClients + 1));
}

}  // namespace request_limits_e2e_test
}  // namespace tenvar::testing

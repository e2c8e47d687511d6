// Requests that begin and then stall are cut, and request bodies share a
// memory budget; a connection idle between requests is never timed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/test_app.hpp"

namespace tenvar::testing {
namespace {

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
    http::RequestLimits limits;
    limits.body_memory = 64 << 10;  // one body of 40,000 bytes fits, two do not
    TestApp app(TestApp::Options{.limits = limits});
    const std::string first = Registration("first", 40000);
    const std::string second = Registration("second", 40000);

    // Two bodies begin; whichever the server reads second would pass the budget.
    HttpClient a(app.port());
    HttpClient b(app.port());
    ASSERT_TRUE(a.SendRaw(PostHead("/tenvar/auth/register", first.size()) + first.substr(0, 100)));
    ASSERT_TRUE(b.SendRaw(PostHead("/tenvar/auth/register", second.size()) + second.substr(0, 100)));
    HttpClient* refused = nullptr;
    for (int i = 0; i < 400 && refused == nullptr; ++i) {
        if (a.WaitReadable(50ms)) refused = &a;
        if (b.WaitReadable(0ms)) refused = &b;
    }
    ASSERT_NE(refused, nullptr);
    HttpClient& holder = refused == &a ? b : a;
    const std::string& rest = refused == &a ? second : first;
    std::optional<HttpResponse> busy = refused->ReadResponse();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->Header("Retry-After"), "1");
    EXPECT_EQ(busy->Header("Connection"), "close");
    EXPECT_TRUE(refused->ServerClosed());

    // The budget counts bytes, not requests: a small body still fits beside the held one.
    EXPECT_EQ(app.Json("POST", "/tenvar/auth/register", Registration("small", 100)).status, 200);

    ASSERT_TRUE(holder.SendRaw(rest.substr(100)));
    std::optional<HttpResponse> done = holder.ReadResponse();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    // Once the holder's connection has gone on to its next request, its body is freed.
    ASSERT_TRUE(holder.SendRaw("GET /tenvar/books HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(holder.ReadResponse());
    const std::string retry = Registration(refused == &a ? "first" : "second", 40000);
    EXPECT_EQ(app.Json("POST", "/tenvar/auth/register", retry).status, 200);
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM users"), "3");
}

}  // namespace
}  // namespace tenvar::testing

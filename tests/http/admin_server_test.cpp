/*
 * Runs the admin listener on a loopback port and talks to it through a small client, to pin down
 * which of its timeouts applies when. The fixture's handler answers with the path it was given, so
 * a test can read from the body how the target was parsed. The head limit is cut to 300 ms while
 * the idle and write limits stay above the 5 s that the tests wait, so a close within that wait
 * points to the head limit.
 */
#include "http/admin_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.hpp"

namespace tenvar::http {
namespace admin_server_test {

using namespace std::chrono_literals;
using testing::HttpClient;

TEST(AdminServerTest, DefaultsWaitAMinuteForARequestAndTenSecondsForItsHead) {
    AdminTimeouts defaults;
    EXPECT_EQ(defaults.idle, std::chrono::seconds(60));
    EXPECT_EQ(defaults.head, std::chrono::seconds(10));
}

// The listener with a short head timeout, answering with the path it read.
class AdminHeadTimeoutTest : public ::testing::Test {
  protected:
    static constexpr auto kHead = 300ms;

    // Port 0 lets the system pick a free port, so Listen has to come before any use of Port().
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    AdminHeadTimeoutTest()
        : server_(
              "127.0.0.1",
              0,
              [](std::shared_ptr<AdminExchange> e) {
                  e->Answer(AdminAnswer{200, "text/plain", std::string(e->Path())});
              },
              AdminTimeouts{.idle = 60s, .head = kHead, .write = 10s}) {
        Status listening = server_.Listen();
        EXPECT_TRUE(listening) << listening.error().text;
        server_.Start();
    }

    AdminServer server_;
};

TEST_F(AdminHeadTimeoutTest, TheTargetIsReadAsTheMainPortReadsIt) {
    HttpClient client(server_.Port());
    // The query goes, and so do the scheme and host of an absolute target; a target without a
    // leading slash is passed on as it stands.
    for (const auto& [target, path] : std::vector<std::pair<std::string, std::string>>{
             {"/livez?x=1", "/livez"}, {"HTTP://host:1/livez?x=1", "/livez"}, {"livez", "livez"}}) {
        EXPECT_EQ(client.Request("GET", target).body, path) << target;
    }
}

TEST_F(AdminHeadTimeoutTest, AHeadThatStallsIsClosed) {
    for (const char* partial : {"G", "GET /livez HTTP/1.1\r\nHost: x\r\n"}) {
        HttpClient client(server_.Port());
        ASSERT_TRUE(client.SendRaw(partial));
        EXPECT_TRUE(client.WaitReadable(5s)) << partial;
        EXPECT_TRUE(client.ServerClosed()) << partial;
    }
}

TEST_F(AdminHeadTimeoutTest, AHeadThatStallsAfterAnAnswerIsClosedToo) {
    HttpClient client(server_.Port());
    // The start of the second head arrives together with the first request and nothing follows it,
    // so its time has to run from bytes already received, not from a later read.
    ASSERT_TRUE(client.SendRaw("GET /livez HTTP/1.1\r\nHost: x\r\n\r\nGET /livez HTT"));
    std::optional<testing::HttpResponse> first = client.ReadResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "/livez");
    EXPECT_TRUE(client.WaitReadable(5s));
    EXPECT_TRUE(client.ServerClosed());
}

// Waiting between requests is the idle wait, not the head's: a connection
// that says nothing for longer than the head timeout is still served.
TEST_F(AdminHeadTimeoutTest, AnIdleConnectionOutlivesTheHeadTimeout) {
    HttpClient client(server_.Port());
    ASSERT_TRUE(client.SendRaw("GET /livez HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(client.ReadResponse());
    // Readable would mean either data or a close, so 900 ms of neither shows the connection was
    // kept.
    EXPECT_FALSE(client.WaitReadable(3 * kHead));
    ASSERT_TRUE(client.SendRaw("GET /livez HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<testing::HttpResponse> second = client.ReadResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
}

}  // namespace admin_server_test
}  // namespace tenvar::http

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/exposition.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace {

const HeaderList kJson = {{"Content-Type", "application/json"}};
constexpr const char* kAccount = R"({"username":"stopper","password":"a long enough password"})";

int CountLines(const std::string& text, std::string_view start) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; ++at) {
        n += (at == 0 || text[at - 1] == '\n') ? 1 : 0;
    }
    return n;
}

// Polls the metrics until the main port has `count` requests in flight;
// false if that never happens.
bool AwaitInFlight(uint16_t admin_port, double count) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        HttpClient admin(admin_port);
        auto samples = ParseExposition(admin.Request("GET", "/metrics").body);
        if (samples && SampleValue(*samples, "tenvar_http_requests_in_flight") >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(GracefulStopTest, SigtermAnswersEveryLoginInFlightAndExitsWithZero) {
    // The pool's workers and connections must all fit the logins at once.
    ServerProcess server(ServerProcess::Env{{"DB_MAX_CONNS", "20"}, {"SHUTDOWN_TIMEOUT", "120"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    ASSERT_EQ(HttpClient(server.port).Request("POST", "/tenvar/auth/register", kAccount, kJson).status, 200);

    constexpr int kLogins = 16;
    std::vector<HttpResponse> answers(kLogins);
    std::vector<std::thread> clients;
    for (int i = 0; i < kLogins; ++i) {
        clients.emplace_back([&, i] {
            HttpClient client(server.port);
            answers[i] = client.Request("POST", "/tenvar/auth/login", kAccount, kJson);
        });
    }
    // Hashes run one per core, so the logins end one after another: the
    // signal comes while several are still waiting for theirs.
    bool in_flight = AwaitInFlight(server.admin_port, kLogins / 4);
    server.child->Signal(SIGTERM);
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(in_flight);

    int closing = 0;
    for (const HttpResponse& r : answers) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find("\"token\""), std::string::npos) << r.body;
        closing += r.Header("Connection") == "close" ? 1 : 0;
    }
    // Those still in flight at the signal end their keep-alive connection.
    EXPECT_GE(closing, 1);
    EXPECT_EQ(server.child->Wait(), 0) << server.child->Stderr();
    EXPECT_EQ(CountLines(server.child->Stdout(), "stopping"), 1) << server.child->Stdout();
}

TEST(GracefulStopTest, AnIdleKeepAliveConnectionDoesNotHoldTheStop) {
    // A timeout far beyond the wait below: only closing the idle connection ends the stop in time.
    ServerProcess server(ServerProcess::Env{{"SHUTDOWN_TIMEOUT", "600"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    HttpClient idle(server.port);
    HttpResponse first = idle.Request("GET", "/elsewhere");
    ASSERT_EQ(first.status, 404);
    ASSERT_EQ(first.Header("Connection"), "");

    server.child->Signal(SIGTERM);
    EXPECT_EQ(server.child->Wait(std::chrono::seconds(60)), 0) << server.child->Stderr();
    EXPECT_TRUE(idle.ServerClosed());
}

TEST(GracefulStopTest, ReadinessFailsDuringTheDelayWhileTheMainPortServes) {
    ServerProcess server(ServerProcess::Env{{"SHUTDOWN_DELAY", "5"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    HttpClient admin(server.admin_port);
    ASSERT_EQ(admin.Request("GET", "/readyz").status, 200);

    server.child->Signal(SIGTERM);
    ASSERT_TRUE(server.child->WaitForOutput("stopping")) << server.child->Stdout();
    HttpResponse ready = admin.Request("GET", "/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "stopping");
    EXPECT_EQ(admin.Request("GET", "/livez").status, 200);
    HttpResponse served = HttpClient(server.port).Request("GET", "/elsewhere");
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.body, "Cannot GET /elsewhere");

    EXPECT_EQ(server.child->Wait(), 0) << server.child->Stderr();
    EXPECT_EQ(HttpClient(server.port).Request("GET", "/elsewhere").status, 0) << "the listener closed";
}

TEST(GracefulStopTest, ASecondSignalStopsAtOnce) {
    ServerProcess server(ServerProcess::Env{{"SHUTDOWN_DELAY", "600"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    server.child->Signal(SIGINT);
    ASSERT_TRUE(server.child->WaitForOutput("stopping")) << server.child->Stdout();
    server.child->Signal(SIGINT);
    EXPECT_EQ(server.child->Wait(std::chrono::seconds(60)), 128 + SIGINT);
}

}  // namespace
}  // namespace tenvar::testing

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>

#include "support/exposition.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace graceful_stop_e2e_test {

const HeaderList kJson = {{"Content-Type", "application/json"}};
constexpr const char* kAccount = R"({"username":"stopper","password":"a long enough password"})";

int CountLines(const std::string& text, std::string_view start) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; ++at) {
        n += (at == 0 || text[at - 1] == '\n') ? 1 : 0;
    }
    return n;
}

// Polls the metrics until the main port has received `count` logins in all,
// those answered and those in flight; false if that never happens. Only a
// request received before the stop is sure of its answer: one still in a
// listener's queue goes with the listener.
bool AwaitLoginsReceived(uint16_t admin_port, double count) {
    const std::map<std::string, std::string> answered = {
        {"method", "POST"}, {"route", "/tenvar/auth/login"}, {"status", "200"}};
    for (int attempt = 0; attempt < 3000; ++attempt) {
        HttpClient admin(admin_port);
        auto samples = ParseExposition(admin.Request("GET", "/metrics").body);
        if (samples && SampleValue(*samples, "tenvar_http_requests_in_flight") +
                               SampleValue(*samples, "tenvar_http_requests_total", answered) >=
                           count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether a connection to the port on loopback is accepted.
bool Accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Polls until the port no longer takes connections (the stop has begun);
// false if it still does after a long while.
bool AwaitListenerClosed(uint16_t port) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (!Accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Which logins are still in flight when the stop begins is up to the
// scheduler (with a core per login, all of them may be answered before the
// signal is handled), so the test holds one login of its own across the
// stop: the rest of its body is sent only once the listener has closed. That
// one is answered with `Connection: close` and its connection ends; every
// other login received before the signal is answered, with or without it.
TEST(GracefulStopTest, SigtermAnswersEveryLoginInFlightAndExitsWithZero) {
    // The pool's workers and connections must all fit the logins at once.
    ServerProcess server(ServerProcess::Env{{"DB_MAX_CONNS", "20"}, {"SHUTDOWN_TIMEOUT", "120"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    ASSERT_EQ(HttpClient(server.port).Request("POST", "/tenvar/auth/register", kAccount, kJson).status, 200);

    // The held login: its head and all but the last byte of its body.
    const std::string held_body = kAccount;
    HttpClient held(server.port);
    ASSERT_TRUE(
        held.SendRaw("POST /tenvar/auth/login HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\n"
                     "Content-Length: " +
                     std::to_string(held_body.size()) + "\r\n\r\n" + held_body.substr(0, held_body.size() - 1)));

    constexpr int kLogins = 16;
    std::vector<HttpResponse> answers(kLogins);
    std::vector<std::thread> clients;
    for (int i = 0; i < kLogins; ++i) {
        clients.emplace_back([&, i] {
            HttpClient client(server.port);
            answers[i] = client.Request("POST", "/tenvar/auth/login", kAccount, kJson);
        });
    }
    // Hashes run one per core, so on a machine with fewer cores than logins
    // the signal comes while several still wait for theirs.
    const bool received = AwaitLoginsReceived(server.admin_port, kLogins);
    server.child->Signal(SIGTERM);
    const bool closed = AwaitListenerClosed(server.port);
    ASSERT_TRUE(held.SendRaw(held_body.substr(held_body.size() - 1)));
    std::optional<HttpResponse> last = held.ReadResponse();
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(received);
    ASSERT_TRUE(closed) << "the stop never closed the listener";

    for (const HttpResponse& r : answers) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find("\"token\""), std::string::npos) << r.body;
    }
    // Received before the stop, finished after it: answered, and the last
    // answer of its keep-alive connection.
    ASSERT_TRUE(last) << "the held login got no answer";
    EXPECT_EQ(last->status, 200) << last->body;
    EXPECT_NE(last->body.find("\"token\""), std::string::npos) << last->body;
    EXPECT_EQ(last->Header("Connection"), "close");
    EXPECT_TRUE(held.ServerClosed());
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

}  // namespace graceful_stop_e2e_test
}  // namespace tenvar::testing

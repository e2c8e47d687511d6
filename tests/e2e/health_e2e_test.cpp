#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/server.hpp"
#include "ops/monitor.hpp"
#include "support/http_client.hpp"
#include "support/private_cluster.hpp"

namespace tenvar::testing {
namespace health_e2e_test {

// The answer of /readyz once it is `status`; polled, since an answer may be
// reused for up to a second. The bound only keeps a broken server from
// hanging the test.
HttpResponse AwaitReadiness(uint16_t admin_port, int status) {
    HttpResponse r;
    for (int attempt = 0; attempt < 1500; ++attempt) {
        r = HttpClient(admin_port).Request("GET", "/readyz");
        if (r.status == status) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return r;
}

TEST(ReadinessTest, FollowsTheDatabaseDownAndBack) {
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.started());
    web::App app;
    http::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.io_threads = 1;
    options.banner = false;
    http::Server server(app, options);
    ASSERT_TRUE(server.Listen());
    server.Start();
    ops::Monitor monitor(server, cluster.config(), "127.0.0.1", 0);
    ASSERT_TRUE(monitor.Listen());
    monitor.Start();

    HttpResponse up = HttpClient(monitor.Port()).Request("GET", "/readyz");
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.body, "ok");

    ASSERT_TRUE(cluster.Halt());
    HttpResponse down = AwaitReadiness(monitor.Port(), 503);
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body, "database unreachable");
    EXPECT_EQ(HttpClient(monitor.Port()).Request("GET", "/livez").status, 200) << "alive without the database";

    ASSERT_TRUE(cluster.Resume());
    HttpResponse back = AwaitReadiness(monitor.Port(), 200);
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, "ok");

    monitor.SetStopping();
    HttpResponse stopping = HttpClient(monitor.Port()).Request("GET", "/readyz");
    EXPECT_EQ(stopping.status, 503);
    EXPECT_EQ(stopping.body, "stopping");
}

TEST(LivenessTest, AStuckIoThreadFailsLivenessUntilItTurnsAgain) {
    std::mutex gate;
    std::promise<void> holding;
    web::App app;
    // A request no route answers runs on the I/O thread that read it: this
    // one holds that thread until the test lets go.
    app.Use([&gate, &holding](web::Context& c) -> Status {
        if (c.Path() == "/hold") {
            holding.set_value();
            std::lock_guard wait_for_release(gate);
        }
        return c.Next();
    });
    http::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.io_threads = 1;
    options.banner = false;
    http::Server server(app, options);
    ASSERT_TRUE(server.Listen());
    server.Start();
    ops::Monitor monitor(server, storage::Config{"127.0.0.1", "1", "", "nobody", "none", "disable"}, "127.0.0.1", 0);
    ASSERT_TRUE(monitor.Listen());
    monitor.Start();
    ASSERT_EQ(HttpClient(monitor.Port()).Request("GET", "/livez").status, 200);

    std::unique_lock<std::mutex> held(gate);  // released first if the test fails early
    HttpClient holder(server.Port());
    ASSERT_TRUE(holder.SendRaw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    holding.get_future().wait();
    HttpResponse stuck = HttpClient(monitor.Port()).Request("GET", "/livez");
    EXPECT_EQ(stuck.status, 503);
    EXPECT_EQ(stuck.body, "I/O thread stuck");

    held.unlock();
    std::optional<HttpResponse> released = holder.ReadResponse();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, 404);
    EXPECT_EQ(HttpClient(monitor.Port()).Request("GET", "/livez").status, 200);
}

}  // namespace health_e2e_test
}  // namespace tenvar::testing

/*
 * Holds one loopback port with a listening server, then has a main server and an admin server try
 * the same unusable addresses, and expects the same error text from both.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/admin_server.hpp"
#include "http/server.hpp"

namespace tenvar::http {
namespace listener_test {

// Both ports listen through one listener: they fail alike, naming the address.
TEST(ListenerTest, BothPortsReportAFailedListenAlike) {
    web::App app;
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.banner = false;
    Server taken(app, options);
    // Listening is enough to occupy the port, so this server is never started; it has to stay
    // alive until the loop is done.
    ASSERT_TRUE(taken.Listen());

    struct Case {
        std::string host;
        uint16_t port;
    };
    // Only the first case meets a busy port. Nothing here holds 8080, so the other two are
    // expected to fail because of the host.
    const Case cases[] = {{"127.0.0.1", taken.Port()}, {"localhost", 8080}, {"::1", 8080}};
    for (const Case& c : cases) {
        const std::string prefix = "listen tcp " + c.host + ":" + std::to_string(c.port) + ": ";
        ServerOptions o = options;
        o.host = c.host;
        o.port = c.port;
        Server server(app, o);
        Status main_port = server.Listen();
        ASSERT_FALSE(main_port) << c.host;
        EXPECT_EQ(main_port.error().text.rfind(prefix, 0), 0u) << main_port.error().text;

        AdminServer admin(c.host, c.port, [](std::shared_ptr<AdminExchange>) {});
        Status monitoring_port = admin.Listen();
        ASSERT_FALSE(monitoring_port) << c.host;
        EXPECT_EQ(monitoring_port.error().text, main_port.error().text);
    }
}

}  // namespace listener_test
}  // namespace tenvar::http

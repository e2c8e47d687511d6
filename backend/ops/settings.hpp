#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tenvar::ops {

// The operations settings. Each is off or neutral by default.
struct OpsSettings {
    // ADMIN_PORT: the monitoring listener (health, readiness, metrics); none when unset.
    std::optional<uint16_t> admin_port;
    // ADMIN_HOST: the IPv4 address the monitoring listener binds, so it can
    // stay on loopback or a private interface; all interfaces by default.
    std::string admin_host = "0.0.0.0";
    // SHUTDOWN_DELAY: how long after a stop signal the server goes on serving
    // while its readiness already fails, so a load balancer notices first.
    std::chrono::milliseconds shutdown_delay{0};
    // SHUTDOWN_TIMEOUT: how long the requests in flight then get to finish
    // before whatever is left is cut.
    std::chrono::milliseconds shutdown_timeout{10'000};
};

}  // namespace tenvar::ops

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/ip_address.hpp"

namespace tenvar::http {

// Bounds on a request that has begun arriving, and on its answer. A
// connection waiting between requests is never timed; these only cut a client
// that starts a request, or leaves an answer, and then stalls, which no
// well-behaved client comes near.
struct RequestLimits {
    // The head must be complete this long after its first byte; zero: no bound.
    std::chrono::milliseconds header_timeout{std::chrono::seconds(40)};
    // Bytes per second a body must keep arriving at once its grace is over; zero: no bound.
    std::uint64_t body_min_rate = 500;
    // How far a body may fall behind that rate: its start, and any pause later.
    std::chrono::milliseconds body_grace{std::chrono::seconds(20)};
    // Request bodies held in memory across all connections, as they have
    // arrived; one client at most an eighth.
    std::uint64_t body_memory = std::uint64_t{256} << 20;

    // How long a client may take no byte of an answer waiting for it; zero: no bound.
    std::chrono::milliseconds send_timeout{std::chrono::seconds(60)};
    // Bytes of answers spooled to disk for slow readers, across all
    // connections; one client at most an eighth.
    std::uint64_t spool_disk = std::uint64_t{1} << 30;
    // Bytes of answers spooled in memory, across all connections; past it a
    // spool goes to disk from its first byte.
    std::uint64_t spool_memory = std::uint64_t{64} << 20;
    // Where the spooled answers' files go (unlinked at once).
    std::string spool_dir = "/tmp";

    // The proxies whose last X-Forwarded-For entry names the client that a
    // body's or a spool's bytes are charged to (TRUSTED_PROXIES).
    TrustedProxies trusted_proxies;
};

}  // namespace tenvar::http

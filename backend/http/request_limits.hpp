#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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
    // Request bodies held in memory across all connections.
    std::uint64_t body_memory = std::uint64_t{256} << 20;

    // How long a client may take no byte of an answer waiting for it; zero: no bound.
    std::chrono::milliseconds send_timeout{std::chrono::seconds(60)};
    // Bytes of answers spooled to disk for slow readers, across all connections.
    std::uint64_t spool_disk = std::uint64_t{1} << 30;
    // Where the spooled answers' files go (unlinked at once).
    std::string spool_dir = "/tmp";
};

}  // namespace tenvar::http

/*
 * Carries out the stop in order; `monitor` may be null, and its steps are then skipped.
 */
#include "ops/graceful_stop.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "support/log.hpp"

namespace tenvar::ops {

bool StopGracefully(http::Server& server, Monitor* monitor, const OpsSettings& settings, std::string_view signal) {
    if (monitor) monitor->SetStopping();
    WriteStdout("stopping (" + std::string(signal) + "): answering the requests in flight\n");
    std::this_thread::sleep_for(settings.shutdown_delay);
    if (monitor) monitor->Stop();
    // The deadline is taken after the delay, so the delay uses up none of the timeout.
    return server.Shutdown(std::chrono::steady_clock::now() + settings.shutdown_timeout);
}

}  // namespace tenvar::ops

#pragma once

#include <string_view>

#include "http/server.hpp"
#include "ops/monitor.hpp"
#include "ops/settings.hpp"

namespace tenvar::ops {

// The stop after a signal: one line on standard output; readiness fails at
// once; the main port serves on for the shutdown delay; then the listeners
// close, requests already received are answered, idle connections close, and
// whatever is left at the shutdown timeout is cut. False when a handler is
// still running after that (stuck in the database, say): the caller then
// ends the process without waiting for it.
bool StopGracefully(http::Server& server, Monitor* monitor, const OpsSettings& settings, std::string_view signal);

}  // namespace tenvar::ops

#pragma once

#include "ops/settings.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// ADMIN_PORT, ADMIN_HOST, SHUTDOWN_DELAY and SHUTDOWN_TIMEOUT; unset or empty
// keeps the default. Fails with "invalid NAME: value" for a value that is not
// a port, an IPv4 address in dotted-decimal form, or a number of seconds (a
// decimal fraction is allowed).
Result<ops::OpsSettings> OpsSettingsFromEnv();

}  // namespace tenvar::app

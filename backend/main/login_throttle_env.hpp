#pragma once

#include "middleware/login_throttle.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// LOGIN_FAILURES (failed logins per username and client address within 15
// minutes before further logins are refused; default 10, 0 turns the
// throttle off) and TRUSTED_PROXIES (comma-separated CIDR ranges whose
// X-Forwarded-For names the client; default none).
// Fails naming the setting whose value can't be used.
Result<middleware::LoginThrottling> LoginThrottlingFromEnv();

}  // namespace tenvar::app

#pragma once

#include "support/error.hpp"
#include "web/request_limits.hpp"

namespace tenvar::app {

// HEADER_TIMEOUT (seconds), BODY_MIN_RATE (bytes per second) and BODY_MEMORY
// (bytes) from the environment; unset or empty keeps the default. Zero turns
// the two time bounds off. Fails naming the setting whose value is no number.
Result<web::RequestLimits> RequestLimitsFromEnv();

}  // namespace tenvar::app

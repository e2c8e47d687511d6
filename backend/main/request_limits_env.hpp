#pragma once

#include "http/request_limits.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// HEADER_TIMEOUT (seconds), BODY_MIN_RATE (bytes per second), BODY_MEMORY
// (bytes), SEND_TIMEOUT (seconds, fractions allowed), SPOOL_DISK and
// SPOOL_MEMORY (bytes) from the environment, and TMPDIR for the spool's files;
// unset or empty keeps the default. Zero turns the three time bounds off and
// sends every spooled byte to disk. Fails naming the setting whose value is
// no number.
Result<http::RequestLimits> RequestLimitsFromEnv();

}  // namespace tenvar::app

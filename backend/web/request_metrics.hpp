#pragma once

#include "metrics/metrics.hpp"
#include "web/context.hpp"

namespace tenvar::web {

// Counts an answered request by method, route pattern and status, and times it from `read_at`.
void CountAnswered(const Context& c, metrics::Clock::time_point read_at);

}  // namespace tenvar::web

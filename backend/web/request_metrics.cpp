/*
 * Measures the time up to this call, so the status must already be set.
 */
#include "web/request_metrics.hpp"

namespace tenvar::web {

void CountAnswered(const Context& c, metrics::Clock::time_point read_at) {
    metrics::CountRequest(c.MethodIndex(), c.RoutePattern(), c.StatusCode(), metrics::Clock::now() - read_at);
}

}  // namespace tenvar::web

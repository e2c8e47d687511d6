/*
 * Moves one deadline along as a request is read: a fixed span for the head, then a credit that
 * arriving body bytes refill.
 */
#include "http/read_clock.hpp"

#include <algorithm>

namespace tenvar::http {

void ReadClock::HeadStarted(Clock::time_point now) {
    deadline_ = limits_.header_timeout.count() > 0 ? now + limits_.header_timeout : Clock::time_point::max();
}

void ReadClock::BodyStarted(Clock::time_point now) {
    deadline_ = limits_.body_min_rate > 0 ? now + limits_.body_grace : Clock::time_point::max();
}

void ReadClock::BodyArrived(std::size_t bytes, Clock::time_point now) {
    if (deadline_ == Clock::time_point::max() || limits_.body_min_rate == 0) return;
    // At 500 bytes per second, 1000 bytes earn 2 s; multiplying before dividing keeps the 2 ms of
    // a single byte.
    auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        static_cast<std::int64_t>(bytes) * 1'000'000'000 / static_cast<std::int64_t>(limits_.body_min_rate)));
    deadline_ = std::min(deadline_ + earned, now + limits_.body_grace);
}

}  // namespace tenvar::http

#pragma once

#include <chrono>
#include <cstddef>

#include "http/request_limits.hpp"

namespace tenvar::http {

// When a request being read has had its time. The head must be whole within
// the header timeout of its first byte. The body starts with its grace as
// credit; every byte earns the time the minimum rate allows for it, and the
// credit never grows past the grace: a body may start slowly or pause, but
// never for longer than the grace, and over time it keeps up the rate.
class ReadClock {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ReadClock(const RequestLimits& limits) : limits_(limits) {}

    void HeadStarted(Clock::time_point now);
    void BodyStarted(Clock::time_point now);
    void BodyArrived(std::size_t bytes, Clock::time_point now);
    // Reading is over (or between requests): no deadline.
    void Stop() { deadline_ = Clock::time_point::max(); }

    // The moment the request being read is cut; time_point::max() when none.
    Clock::time_point Deadline() const { return deadline_; }

  private:
    const RequestLimits& limits_;
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace tenvar::http

#include <gtest/gtest.h>

#include "http/read_clock.hpp"

namespace tenvar::http {
namespace request_limits_test {

using namespace std::chrono_literals;
using Clock = ReadClock::Clock;

RequestLimits Limits() {
    RequestLimits limits;
    limits.header_timeout = 40s;
    limits.body_min_rate = 500;
    limits.body_grace = 20s;
    return limits;
}

TEST(ReadClock, HeadHasItsTimeoutFromItsFirstByte) {
    RequestLimits limits = Limits();
    ReadClock clock(limits);
    EXPECT_EQ(clock.Deadline(), Clock::time_point::max()) << "nothing is timed between requests";
    Clock::time_point t0{};
    clock.HeadStarted(t0);
    EXPECT_EQ(clock.Deadline(), t0 + 40s);
    clock.Stop();
    EXPECT_EQ(clock.Deadline(), Clock::time_point::max());
}

TEST(ReadClock, BodyKeepsUpTheRateAndNeverBanksMoreThanTheGrace) {
    RequestLimits limits = Limits();
    ReadClock clock(limits);
    Clock::time_point t0{};
    clock.BodyStarted(t0);
    EXPECT_EQ(clock.Deadline(), t0 + 20s);
    // Exactly the rate: the deadline moves on with the clock.
    clock.BodyArrived(500, t0 + 1s);
    EXPECT_EQ(clock.Deadline(), t0 + 21s);
    // Below the rate: it falls behind, 0.8 s per second.
    clock.BodyArrived(100, t0 + 2s);
    EXPECT_EQ(clock.Deadline(), t0 + 21s + 200ms);
    // A burst earns no more than the grace from now: a stall after it is cut.
    clock.BodyArrived(4 << 20, t0 + 3s);
    EXPECT_EQ(clock.Deadline(), t0 + 23s);
}

TEST(ReadClock, ZeroTurnsABoundOff) {
    RequestLimits limits = Limits();
    limits.header_timeout = 0s;
    limits.body_min_rate = 0;
    ReadClock clock(limits);
    clock.HeadStarted(Clock::time_point{});
    EXPECT_EQ(clock.Deadline(), Clock::time_point::max());
    clock.BodyStarted(Clock::time_point{});
    clock.BodyArrived(1, Clock::time_point{} + 1s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point::max());
}

}  // namespace request_limits_test
}  // namespace tenvar::http

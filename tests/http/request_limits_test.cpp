#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/body_budget.hpp"
#include "http/read_clock.hpp"

namespace tenvar::http {
namespace {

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

TEST(BodyBudget, LeasesGrowWithinTheLimitAndGiveBackWhenDone) {
    BodyBudget budget(100);
    {
        BodyBudget::Lease a;
        BodyBudget::Lease b;
        EXPECT_TRUE(a.Hold(budget, 60));
        EXPECT_FALSE(b.Hold(budget, 41)) << "would pass the limit";
        EXPECT_EQ(b.held(), 0u);
        EXPECT_TRUE(b.Hold(budget, 40));
        EXPECT_EQ(budget.InUse(), 100u);
        EXPECT_TRUE(a.Hold(budget, 10)) << "never less than held";
        EXPECT_FALSE(a.Hold(budget, 61));
        EXPECT_EQ(a.held(), 60u) << "a refused growth keeps what it held";
        a.Release();
        EXPECT_EQ(budget.InUse(), 40u);
        EXPECT_TRUE(a.Hold(budget, 60));
    }
    EXPECT_EQ(budget.InUse(), 0u);
    BodyBudget::Lease huge;
    EXPECT_FALSE(huge.Hold(budget, UINT64_MAX)) << "no overflow";
}

TEST(BodyBudget, ConcurrentLeasesNeverPassTheLimit) {
    BodyBudget budget(1000);
    std::vector<std::thread> threads;
    std::atomic<bool> passed{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                BodyBudget::Lease lease;
                if (lease.Hold(budget, 300) && budget.InUse() > 1000) passed = true;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(passed);
    EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace tenvar::http

#include "middleware/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tenvar::middleware {
namespace login_throttle_test {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// A throttle on a clock the test moves by hand.
struct Throttled {
    explicit Throttled(unsigned failures,
                       std::size_t max_keys = LoginThrottle::kMaxKeys,
                       std::size_t max_failures = LoginThrottle::kMaxFailures)
        : throttle(
              failures, [this] { return now; }, max_keys, max_failures) {}

    // Seconds of Retry-After, 0 when the login may go on.
    long Wait(std::string_view address, std::string_view username) {
        std::optional<std::chrono::seconds> wait = throttle.RetryAfter(address, username);
        return wait ? static_cast<long>(wait->count()) : 0;
    }

    Clock::time_point now = Clock::time_point() + 24h;
    LoginThrottle throttle;
};

TEST(LoginThrottleTest, PairIsRefusedFromItsLimitUntilTheWindowFreesOneFailure) {
    Throttled t(3);
    const Clock::time_point start = t.now;
    for (auto at : {0min, 1min, 2min}) {
        t.now = start + at;
        EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 0) << "below the limit at +" << at.count() << " min";
        t.throttle.Failed("10.0.0.1", "ann");
    }
    struct Case {
        Clock::duration at;
        long wait;  // until the failure at +0 leaves the window
    } cases[] = {
        {2min, 13 * 60},  {14min + 59s, 1}, {14min + 59s + 500ms, 1},  // rounded up, never 0
        {15min - 1ns, 1}, {15min, 0},
    };
    for (const Case& c : cases) {
        t.now = start + c.at;
        EXPECT_EQ(t.Wait("10.0.0.1", "ann"), c.wait) << std::chrono::duration<double>(c.at).count() << " s";
    }
    EXPECT_EQ(t.Wait("10.0.0.2", "ann"), 0) << "another address";
    EXPECT_EQ(t.Wait("10.0.0.1", "bob"), 0) << "another username";

    // One more failure now: the next to leave is the one at +1 min.
    t.throttle.Failed("10.0.0.1", "ann");
    EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 60);
}

TEST(LoginThrottleTest, AnAddressIsRefusedForEveryUsernameAtTenTimesTheLimit) {
    Throttled t(3);
    for (int i = 0; i < 29; ++i) {
        t.throttle.Failed("2001:db8::1", "user" + std::to_string(i));
        t.now += 1s;
    }
    EXPECT_EQ(t.Wait("2001:db8::1", "someone-else"), 0) << "29 failures across usernames";
    t.throttle.Failed("2001:db8::1", "user29");
    // The first of the 30 failures was 29 s before the last.
    EXPECT_EQ(t.Wait("2001:db8::1", "someone-else"), 15 * 60 - 29);
    EXPECT_EQ(t.Wait("2001:db8:0:1::1", "someone-else"), 0) << "an address of another network";
    t.now += 15 * 60s - 29s;
    EXPECT_EQ(t.Wait("2001:db8::1", "someone-else"), 0);
}

// Failures spread over the addresses of one IPv6 /64 count for the whole
// /64, per username and across usernames, as they would from one address.
TEST(LoginThrottleTest, AnIpv6NetworkCountsLikeOneAddress) {
    struct Case {
        const char* address;
        const char* username;
        bool refused;
        const char* why;
    };
    // ann failed 3 times (her limit) from three addresses of 2001:db8:1:2::/64.
    const Case after_pair[] = {
        {"2001:db8:1:2::1", "ann", true, "an address she failed from"},
        {"2001:db8:1:2::99", "ann", true, "another address of the network"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "ann", true, "the network's last address"},
        {"2001:db8:1:2::99", "bob", false, "another username, below the network's bound"},
        {"2001:db8:1:3::1", "ann", false, "the next network"},
        {"2001:db8:1::1", "ann", false, "a network of the same /48"},
        {"2001:db9:1:2::1", "ann", false, "the same interface part elsewhere"},
        {"10.0.0.1", "ann", false, "an IPv4 address"},
    };
    // 30 failures, each from its own address and username, in 2001:db8:5:6::/64;
    // IPv4 addresses have no network: 30 failures over 10.0.1.0/24 are 30 addresses.
    const Case after_sweep[] = {
        {"2001:db8:5:6::abcd", "anyone", true, "any username from any address of the network"},
        {"2001:db8:5:7::1", "anyone", false, "another network"},
        {"10.0.1.200", "anyone", false, "IPv4 counts per address only"},
    };

    Throttled t(3);
    for (const char* address : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3"}) {
        EXPECT_EQ(t.Wait(address, "ann"), 0) << address;
        t.throttle.Failed(address, "ann");
    }
    for (const Case& c : after_pair) {
        EXPECT_EQ(t.Wait(c.address, c.username) > 0, c.refused) << c.address << " " << c.username << ": " << c.why;
    }
    for (int i = 0; i < 30; ++i) {
        t.throttle.Failed("2001:db8:5:6::" + std::to_string(i + 1), "user" + std::to_string(i));
        t.throttle.Failed("10.0.1." + std::to_string(i + 1), "user" + std::to_string(i));
    }
    for (const Case& c : after_sweep) {
        EXPECT_EQ(t.Wait(c.address, c.username) > 0, c.refused) << c.address << " " << c.username << ": " << c.why;
    }

    // A success from any address of the network starts ann's count there
    // afresh; another address's own count for her stays.
    for (int i = 0; i < 3; ++i) t.throttle.Failed("2001:db8:1:2::1", "ann");
    t.throttle.Succeeded("2001:db8:1:2::50", "ann");
    EXPECT_EQ(t.Wait("2001:db8:1:2::99", "ann"), 0);
    EXPECT_GT(t.Wait("2001:db8:1:2::1", "ann"), 0);
}

TEST(LoginThrottleTest, HashesRunningInAnIpv6NetworkCountOnceItHasFailed) {
    Throttled t(3);
    t.throttle.Failed("2001:db8::1", "ann");
    // One failure and two hashes running from other addresses of the network reach ann's limit there.
    ASSERT_FALSE(t.throttle.BeginHash("2001:db8::2", "ann"));
    ASSERT_FALSE(t.throttle.BeginHash("2001:db8::3", "ann"));
    EXPECT_TRUE(t.throttle.BeginHash("2001:db8::4", "ann"));
    EXPECT_FALSE(t.throttle.BeginHash("2001:db8:0:1::4", "ann")) << "another network";
    t.throttle.EndHash("2001:db8::2", "ann");
    EXPECT_FALSE(t.throttle.BeginHash("2001:db8::4", "ann")) << "a hash ended without failing";
}

TEST(LoginThrottleTest, RetryAfterIsTheLongerOfThePairAndTheAddressWait) {
    Throttled t(1);
    for (int i = 0; i < 10; ++i) t.throttle.Failed("10.0.0.1", "user" + std::to_string(i));
    t.now += 5min;
    t.throttle.Failed("10.0.0.1", "ann");
    EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 15 * 60) << "the pair's own failure is the later one";
    EXPECT_EQ(t.Wait("10.0.0.1", "bob"), 10 * 60) << "the address frees one at +15 min";
}

TEST(LoginThrottleTest, SuccessClearsItsPairButNotItsAddress) {
    Throttled t(3);
    for (int i = 0; i < 3; ++i) t.throttle.Failed("10.0.0.1", "ann");
    ASSERT_GT(t.Wait("10.0.0.1", "ann"), 0);
    t.throttle.Succeeded("10.0.0.1", "ann");
    EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 0);
    t.throttle.Failed("10.0.0.1", "ann");
    t.throttle.Failed("10.0.0.1", "ann");
    EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 0) << "counting starts afresh";

    // The address holds 5 failures; 25 more across usernames reach its 30.
    for (int i = 0; i < 25; ++i) t.throttle.Failed("10.0.0.1", "user" + std::to_string(i));
    t.throttle.Succeeded("10.0.0.1", "ann");
    EXPECT_GT(t.Wait("10.0.0.1", "ann"), 0);
}

TEST(LoginThrottleTest, ZeroTurnsItOff) {
    Throttled t(0);
    for (int i = 0; i < 100; ++i) t.throttle.Failed("10.0.0.1", "ann");
    EXPECT_FALSE(t.throttle.On());
    EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 0);
    EXPECT_EQ(t.throttle.Keys(), 0u);
}

TEST(LoginThrottleTest, PastItsBoundsTheLeastRecentlyFailedGoFirst) {
    // Each failure remembers a pair and an address: two keys.
    Throttled t(1, 4);
    t.throttle.Failed("10.0.0.1", "ann");
    t.now += 1s;
    t.throttle.Failed("10.0.0.2", "ann");
    t.now += 1s;
    EXPECT_EQ(t.throttle.Keys(), 4u);
    EXPECT_GT(t.Wait("10.0.0.1", "ann"), 0);
    t.throttle.Failed("10.0.0.3", "ann");
    EXPECT_EQ(t.throttle.Keys(), 4u);
    EXPECT_EQ(t.Wait("10.0.0.1", "ann"), 0) << "forgotten first";
    EXPECT_GT(t.Wait("10.0.0.2", "ann"), 0);
    EXPECT_GT(t.Wait("10.0.0.3", "ann"), 0);

    // The bound on failure times: one address's ten make room by dropping the others.
    Throttled times(1, LoginThrottle::kMaxKeys, 12);
    times.throttle.Failed("10.0.0.1", "ann");
    for (int i = 0; i < 10; ++i) times.throttle.Failed("10.0.0.2", "user" + std::to_string(i));
    EXPECT_EQ(times.Wait("10.0.0.1", "ann"), 0);
    EXPECT_GT(times.Wait("10.0.0.2", "anyone"), 0);
}

TEST(LoginThrottleTest, ExpiredEntriesAreDroppedAtTheNextFailure) {
    Throttled t(3);
    for (int i = 0; i < 50; ++i) t.throttle.Failed("10.0.0." + std::to_string(i), "ann");
    EXPECT_EQ(t.throttle.Keys(), 100u);
    t.now += 15min;
    t.throttle.Failed("10.0.0.99", "bob");
    EXPECT_EQ(t.throttle.Keys(), 2u);
}

TEST(LoginThrottleTest, LongUsernamesAreCountedApart) {
    Throttled t(1);
    const std::string shared(LoginThrottle::kMaxUsernameBytes, 'x');
    t.throttle.Failed("10.0.0.1", shared + "a");
    EXPECT_GT(t.Wait("10.0.0.1", shared + "a"), 0);
    EXPECT_EQ(t.Wait("10.0.0.1", shared + "b"), 0);
    EXPECT_EQ(t.Wait("10.0.0.1", shared), 0);
}

TEST(LoginThrottleTest, ThreadsCountTogetherWithinTheBounds) {
    Throttled t(1000, 64);
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        threads.emplace_back([&t, n] {
            for (int i = 0; i < 500; ++i) {
                const std::string address = "10.0." + std::to_string(n) + "." + std::to_string(i % 8);
                t.throttle.Failed(address, "ann");
                t.throttle.RetryAfter(address, "ann");
                if (i % 5 == 0) t.throttle.Succeeded(address, "ann");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(t.throttle.Keys(), 64u);
    EXPECT_GT(t.throttle.Keys(), 0u);
}

}  // namespace login_throttle_test
}  // namespace tenvar::middleware

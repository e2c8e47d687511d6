// Failed logins throttled per username and client address, and per address,
// on the server binary with LOGIN_FAILURES=3 (so an address's bound is 30).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/exposition.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace login_throttle_e2e_test {

// Throttle() passes this to the server, and the tests use it to count the failures they send, so
// the limit and the loops stay in step.
constexpr int kFailures = 3;
// Failures under every username at one address add up to this: 10 * 3 = 30.
constexpr int kAddressFailures = 10 * kFailures;
// Compared with the whole body, so the wording and spacing of the JSON both matter.
constexpr const char* kThrottled = R"({"error":"Too many failed logins"})";

// A login from the test, as sent by a proxy for `forwarded_for` when given.
HttpResponse Login(uint16_t port,
                   std::string_view username,
                   std::string_view password,
                   std::string_view forwarded_for = "") {
    HeaderList headers = {{"Content-Type", "application/json"}};
    // Without a value the header is left out, not sent blank, so the server has just the
    // connection's own address to go by.
    if (!forwarded_for.empty()) headers.emplace_back("X-Forwarded-For", forwarded_for);
    const std::string body = nlohmann::json{{"username", username}, {"password", password}}.dump();
    return HttpClient(port).Request("POST", "/tenvar/auth/login", body, headers);
}

// ASSERT_EQ needs a function returning void. When it fails it leaves this helper only, and the
// calling test goes on.
void Register(uint16_t port, std::string_view username, std::string_view password) {
    const std::string body = nlohmann::json{{"username", username}, {"password", password}}.dump();
    ASSERT_EQ(
        HttpClient(port).Request("POST", "/tenvar/auth/register", body, {{"Content-Type", "application/json"}}).status,
        200);
}

// Scrapes the metrics afresh on each call, from the admin port and not the one that takes logins.
// Output that can't be parsed fails the test here, so the -1 is only something to return.
double Metric(uint16_t admin_port, std::string_view name) {
    HttpResponse r = HttpClient(admin_port).Request("GET", "/metrics");
    std::optional<std::vector<MetricSample>> samples = ParseExposition(r.body);
    EXPECT_TRUE(samples) << r.body;
    return samples ? SampleValue(*samples, name) : -1;
}

// Uses EXPECT throughout, so one wrong reply reports every part that differs.
void ExpectThrottled(const HttpResponse& r) {
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_EQ(r.body, kThrottled);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // atoi gives 0 for text that doesn't start with a number, the empty string included, so the
    // lower bound of 1 also catches a header without seconds.
    const int retry_after = std::atoi(r.Header("Retry-After").c_str());
    EXPECT_GE(retry_after, 1) << r.Header("Retry-After");
    EXPECT_LE(retry_after, 15 * 60) << r.Header("Retry-After");
}

// The limit is set last and replaces any LOGIN_FAILURES in `more`, so a test that needs another
// limit can't go through this helper.
ServerProcess::Env Throttle(ServerProcess::Env more = {}) {
    more["LOGIN_FAILURES"] = std::to_string(kFailures);
    return more;
}

TEST(LoginThrottleE2eTest, RefusedAfterTheFailuresWithoutHashingThenEveryUsernameAtTheAddressBound) {
    ServerProcess server(Throttle());
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    Register(server.port, "ann", "right");
    for (int i = 0; i < kFailures; ++i) {
        HttpResponse r = Login(server.port, "ann", "wrong");
        // A wrong password is a 500 with a plain text body. The tests tell a login that was tried
        // (500) from one that was refused (429) by this status.
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "incorrect password") << "failure " << i;
    }
    // Read after the three failures, whose hashes are already counted, so any later rise would
    // come from the refused logins.
    const double hashes = Metric(server.admin_port, "tenvar_password_hash_duration_seconds_count");
    // Even the right password is refused, as the throttle decides before the password is looked
    // at.
    ExpectThrottled(Login(server.port, "ann", "right"));
    ExpectThrottled(Login(server.port, "ann", "wrong"));
    EXPECT_EQ(Metric(server.admin_port, "tenvar_password_hash_duration_seconds_count"), hashes) << "no hash spent";
    EXPECT_EQ(Metric(server.admin_port, "tenvar_login_throttled_total"), 2);
    EXPECT_EQ(server.child->Stdout().find("\nuser\n"), std::string::npos) << "no login went through";

    // Other usernames from the address go on until it has failed 30 times in all.
    for (int i = kFailures; i < kAddressFailures; ++i) {
        // Counting starts at 3 because ann's failures already belong to the address. The 27 names
        // nobody-3 to nobody-29 fail once each, so none comes near its own limit of 3.
        HttpResponse r = Login(server.port, "nobody-" + std::to_string(i), "pw");
        // Refused logins must not count as failures: with ann's two added, the address would reach
        // 30 before nobody-28, and that login would get a 429 here.
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "record not found") << "failure " << i;
    }
    // This name has no failures of its own, so only the address's bound can refuse it.
    ExpectThrottled(Login(server.port, "nobody-else", "pw"));
    EXPECT_EQ(Metric(server.admin_port, "tenvar_login_throttled_total"), 3);
}

// Guesses sent together all pass the check made on arrival; the one made when
// each hash gets a core counts the hashes still running once the pair has
// failed, so at most the first round of hashes (one per core) passes the bound.
TEST(LoginThrottleE2eTest, GuessesSentTogetherAreCheckedAgainWhenTheirHashStarts) {
    ServerProcess server(Throttle());
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    Register(server.port, "bea", "right");
    // Taken after registering, so the difference at the end covers the guesses alone.
    const double hashes_before = Metric(server.admin_port, "tenvar_password_hash_duration_seconds_count");
    // Below the address's bound of 30, so every refusal here comes from the limit on the pair.
    constexpr int kGuesses = 24;
    // Sized before the threads start: each writes its own element and nothing is reallocated, so
    // no lock is needed.
    std::vector<int> statuses(kGuesses);
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuesses; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below.
        guessers.emplace_back([&, i] { statuses[i] = Login(server.port, "bea", "wrong").status; });
    }
    for (std::thread& t : guessers) t.join();
    const auto hashed = std::count(statuses.begin(), statuses.end(), 500);
    // Any third outcome, such as another status, makes the sum fall short of 24.
    EXPECT_EQ(hashed + std::count(statuses.begin(), statuses.end(), 429), kGuesses);
    // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
    const auto cores = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    // With 8 cores at most 3 + 8 - 1 = 10 guesses may be hashed; with one core, exactly the limit
    // of 3.
    EXPECT_LE(hashed, kFailures + cores - 1);
    // Each 500 must have cost one hash and each 429 none.
    EXPECT_EQ(Metric(server.admin_port, "tenvar_password_hash_duration_seconds_count") - hashes_before, hashed);
}

TEST(LoginThrottleE2eTest, SuccessStartsThePairAfresh) {
    ServerProcess server(Throttle());
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    Register(server.port, "bob", "right");
    // Two rounds of two failures make four, over the limit of 3. If success didn't clear the
    // count, the second round's first failure would be the third and its next login would be
    // refused.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kFailures - 1; ++i) EXPECT_EQ(Login(server.port, "bob", "wrong").status, 500);
        HttpResponse r = Login(server.port, "bob", "right");
        EXPECT_EQ(r.status, 200) << "round " << round << ": " << r.body;
        EXPECT_NE(r.body.find("\"token\""), std::string::npos);
    }
    EXPECT_EQ(Metric(server.admin_port, "tenvar_login_throttled_total"), 0);
}

TEST(LoginThrottleE2eTest, BehindATrustedProxyForwardedAddressesCountApart) {
    ServerProcess server(Throttle({{"TRUSTED_PROXIES", "10.0.0.0/8, 127.0.0.1/32"}}));
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    for (int i = 0; i < kFailures; ++i) {
        EXPECT_EQ(Login(server.port, "ghost", "pw", "198.51.100.1, 203.0.113.1").body, "record not found");
    }
    ExpectThrottled(Login(server.port, "ghost", "pw", "203.0.113.1"));
    // Only the last entry, the one the proxy added, names the client.
    ExpectThrottled(Login(server.port, "ghost", "pw", "203.0.113.2, 203.0.113.1"));
    EXPECT_EQ(Login(server.port, "ghost", "pw", "203.0.113.1, 203.0.113.2").body, "record not found");
    EXPECT_EQ(Login(server.port, "ghost", "pw").body, "record not found") << "the proxy's own address";
}

TEST(LoginThrottleE2eTest, FromAnUntrustedPeerForwardedForIsIgnored) {
    ServerProcess server(Throttle());
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    for (int i = 0; i < kFailures; ++i) {
        // A new address each time: if the header were believed, each would have a single failure
        // and the logins below would not be refused.
        EXPECT_EQ(Login(server.port, "ghost", "pw", "203.0.113." + std::to_string(i)).body, "record not found");
    }
    ExpectThrottled(Login(server.port, "ghost", "pw", "203.0.113.99"));
    ExpectThrottled(Login(server.port, "ghost", "pw"));
}

TEST(LoginThrottleE2eTest, ZeroTurnsTheThrottleOff) {
    // Built without Throttle(), which would overwrite the 0 with 3.
    ServerProcess server(ServerProcess::Env{{"LOGIN_FAILURES", "0"}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    // Twelve failures of one pair, four times the limit the other tests set.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Login(server.port, "ghost", "pw").body, "record not found") << i;
}

TEST(LoginThrottleE2eTest, BadSettingsStopStartUpWithOneLine) {
    // Numbers that are no number, negative, too large or followed by a space, then a host name, an
    // IPv4 prefix over 32 and a list with empty entries after a good one.
    const std::pair<std::string, std::string> cases[] = {
        {"LOGIN_FAILURES", "ten"},        {"LOGIN_FAILURES", "-1"},         {"LOGIN_FAILURES", "1001"},
        {"LOGIN_FAILURES", "3 "},         {"TRUSTED_PROXIES", "localhost"}, {"TRUSTED_PROXIES", "127.0.0.1/33"},
        {"TRUSTED_PROXIES", "::1/128,,"},
    };
    for (const auto& [name, value] : cases) {
        std::string dir = MakeTempDir();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server starts.
        std::ofstream(dir + "/.env") << "SECRET_KEY=k\n";
        // No database: a bad setting stops start-up before one is needed.
        const std::map<std::string, std::string> env = {
            {"PATH", "/usr/bin:/bin"}, {"PORT", std::to_string(FreePort())}, {name, value}};
        // Started directly and not through ServerProcess, since this server is expected to exit
        // instead of coming up.
        ChildProcess child(ServerBinary(), dir, env);
        EXPECT_EQ(child.Wait(), 1) << name << "=" << value;
        const std::string err = child.Stderr();
        // rfind with position 0 matches only at the start. The value must be echoed as given, so
        // "3 " keeps its space.
        EXPECT_EQ(err.rfind("invalid " + name + ": " + value, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(child.Stdout(), "") << "stopped before touching the database";
    }
}

}  // namespace login_throttle_e2e_test
}  // namespace tenvar::testing

#include "main/login_throttle_env.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "main/env.hpp"

namespace tenvar::app {

namespace {

// Room for a mistyped or half-forgotten password, far too few for guessing one.
constexpr unsigned kDefaultLoginFailures = 10;
// Past this the throttle would stop no guesser; it also keeps an address's
// record (ten times this many failure times) small.
constexpr unsigned kMaxLoginFailures = 1000;

}  // namespace

Result<middleware::LoginThrottling> LoginThrottlingFromEnv() {
    unsigned failures = kDefaultLoginFailures;
    if (std::string_view text = EnvText("LOGIN_FAILURES"); !text.empty()) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), failures);
        if (ec != std::errc() || end != text.data() + text.size() || failures > kMaxLoginFailures) {
            return Fail("invalid LOGIN_FAILURES: " + std::string(text) + " (a whole number from 0 to " +
                        std::to_string(kMaxLoginFailures) + ")");
        }
    }
    const std::string_view ranges = EnvText("TRUSTED_PROXIES");
    Result<TrustedProxies> proxies = TrustedProxies::Parse(ranges);
    if (!proxies) return Fail("invalid TRUSTED_PROXIES: " + std::string(ranges) + ": " + proxies.error().text);

    middleware::LoginThrottling login;
    login.failures = failures;
    login.proxies = std::move(*proxies);
    return login;
}

}  // namespace tenvar::app

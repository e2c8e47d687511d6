#include "main/server_settings.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "main/bibtex_worker_env.hpp"
#include "main/database_env.hpp"
#include "main/env.hpp"
#include "main/login_throttle_env.hpp"
#include "main/ops_settings_env.hpp"
#include "main/request_limits_env.hpp"
#include "main/review_settings_env.hpp"
#include "main/scholar_settings_env.hpp"
#include "main/web_app_env.hpp"

namespace tenvar::app {

namespace {

// The highest TCP port.
constexpr unsigned long kMaxPort = 65535;

Result<std::optional<uint16_t>> PortFromEnv() {
    std::string text(EnvText("PORT"));
    if (text.empty()) return std::optional<uint16_t>();
    char* end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || n == 0 || n > kMaxPort) return Fail("invalid PORT: " + text);
    return std::optional<uint16_t>(static_cast<uint16_t>(n));
}

// Colours only where the terminal can show them and the user did not ask
// for none; whether standard output is a terminal at all the banner asks.
bool BannerColourFromEnv() { return EnvText("TERM") != "dumb" && EnvText("NO_COLOR") != "1"; }

// Keeps `result`'s value in `into`, or its error in `failure` unless an
// earlier one is there.
template <class T>
void Take(Result<T> result, T& into, std::optional<Error>& failure) {
    if (result) {
        into = std::move(*result);
    } else if (!failure) {
        failure = std::move(result.error());
    }
}

}  // namespace

SettingsRead ReadSettings() {
    SettingsRead read;
    Settings& s = read.settings;
    s.database = DatabaseConfigFromEnv();
    s.signing_key = EnvText("SECRET_KEY");
    s.scholar = ScholarSettingsFromEnv();
    s.banner_colour = BannerColourFromEnv();

    Take(ReviewSettingsFromEnv(), s.review, read.refused_before_database);
    Take(LoginThrottlingFromEnv(), s.login, read.refused_before_database);

    Take(WebAppSettingsFromEnv(), s.web_app, read.refused_after_database);
    Take(PortFromEnv(), s.port, read.refused_after_database);
    Take(OpsSettingsFromEnv(), s.ops, read.refused_after_database);
    Take(RequestLimitsFromEnv(), s.limits, read.refused_after_database);
    Take(BibtexWorkerSettingsFromEnv(), s.bibtex_workers, read.refused_after_database);
    return read;
}

}  // namespace tenvar::app

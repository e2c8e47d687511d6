#include "main/database_env.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "main/env.hpp"

namespace tenvar::app {

namespace {

// More connections than PostgreSQL would ever be configured to accept.
constexpr unsigned long kMaxConns = 1000;
// A day: any larger timeout is surely a typing error.
constexpr unsigned long kMaxTimeoutSeconds = 86400;

// Whole seconds; anything else is ignored like an unset value, which keeps `fallback`.
std::chrono::seconds Seconds(const char* name, std::chrono::seconds fallback) {
    std::string text(EnvText(name));
    if (text.empty()) return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || n > kMaxTimeoutSeconds) return fallback;
    return std::chrono::seconds(n);
}

}  // namespace

storage::Config DatabaseConfigFromEnv() {
    storage::Config config;
    config.Host = EnvText("DB_HOST");
    config.Port = EnvText("DB_PORT");
    config.Password = EnvText("DB_PASS");
    config.User = EnvText("DB_USER");
    config.SSLMode = EnvText("DB_SSLMODE");
    config.DBName = EnvText("DB_NAME");
    if (std::string max(EnvText("DB_MAX_CONNS")); !max.empty()) {
        char* end = nullptr;
        unsigned long n = std::strtoul(max.c_str(), &end, 10);
        if (*end == '\0' && n > 0 && n <= kMaxConns) config.MaxConns = n;
    }
    const std::string_view prepared = EnvText("DB_PREPARED_STATEMENTS");
    config.PreparedStatements = !(prepared == "off" || prepared == "false" || prepared == "0");
    config.ConnectTimeout = Seconds("DB_CONNECT_TIMEOUT", config.ConnectTimeout);
    config.StatementTimeout = Seconds("DB_STATEMENT_TIMEOUT", config.StatementTimeout);
    return config;
}

}  // namespace tenvar::app

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "main/app.hpp"
#include "main/login_throttle_env.hpp"
#include "main/request_limits_env.hpp"
#include "ops/graceful_stop.hpp"
#include "ops/monitor.hpp"
#include "ops/settings.hpp"
#include "ops/stop_signals.hpp"
#include "routes/app.hpp"
#include "services/review_settings.hpp"
#include "storage/postgres.hpp"
#include "support/dotenv.hpp"
#include "support/log.hpp"
#include "support/open_files.hpp"
#include "web/server.hpp"

using namespace tenvar;

namespace {

// glibc gives a worker thread's freed memory back to the kernel as soon as
// 128 KiB lie free at the top of its arena, and faults it in again on the
// next request: on a listing that churn cost more than building the JSON.
// Each arena keeps up to a few MiB instead; bodies up to the 4 MiB request
// limit stay out of mmap.
void KeepFreedMemoryForReuse() {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace

int main() {
    KeepFreedMemoryForReuse();
    RaiseOpenFileLimit();
    ops::StopSignals signals;  // before any thread starts
    if (Status loaded = LoadDotenv(".env"); !loaded) {
        LogLine(loaded.error().text);
        std::cerr << "fatal: " << loaded.error().text << '\n';
        return 2;
    }
    storage::Config config = app::ConfigFromEnv();
    if (auto review = services::ReviewSettingsFromEnv(); !review) {
        std::cerr << review.error().text << '\n';
        return 1;
    }
    Result<routes::LoginThrottling> login_throttling = app::LoginThrottlingFromEnv();
    if (!login_throttling) {
        std::cerr << login_throttling.error().text << '\n';
        return 1;
    }
    storage::NewConnection(config);
    if (const char* key = std::getenv("SECRET_KEY"); key == nullptr || *key == '\0') {
        std::cout << "warning: SECRET_KEY is empty: no access token will be issued or accepted" << std::endl;
    }
    if (Result<routes::WebAppSettings> web_app = routes::WebAppSettingsFromEnv(); !web_app) {
        std::cerr << web_app.error().text << '\n';
        return 1;
    }
    std::unique_ptr<web::App> application = app::BuildApp(std::move(*login_throttling));

    web::ServerOptions options;
    if (const char* port = std::getenv("PORT"); port != nullptr && *port != '\0') {
        char* end = nullptr;
        unsigned long n = std::strtoul(port, &end, 10);
        if (*end != '\0' || n == 0 || n > 65535) {
            std::cerr << "invalid PORT: " << port << '\n';
            return 1;
        }
        options.port = static_cast<uint16_t>(n);
    }
    Result<ops::OpsSettings> ops_settings = ops::OpsSettingsFromEnv();
    if (!ops_settings) {
        std::cerr << ops_settings.error().text << '\n';
        return 1;
    }
    options.workers = config.MaxConns;
    Result<web::RequestLimits> limits = app::RequestLimitsFromEnv();
    if (!limits) {
        std::cerr << limits.error().text << '\n';
        return 1;
    }
    options.limits = *limits;
    web::Server server(*application, options);
    std::optional<ops::Monitor> monitor;
    if (ops_settings->admin_port) monitor.emplace(server, config, ops_settings->admin_host, *ops_settings->admin_port);
    if (Status listening = monitor ? monitor->Listen() : Status{}; !listening) {
        std::cerr << listening.error().text << '\n';
        return 1;
    }
    if (Status listening = server.Listen(); !listening) {
        std::cerr << listening.error().text << '\n';
        return 1;
    }
    server.Start();
    if (monitor) monitor->Start();

    std::string_view signal = signals.Wait();
    if (!ops::StopGracefully(server, monitor ? &*monitor : nullptr, *ops_settings, signal)) {
        // A handler is stuck past the timeout: leave it to the kernel, which
        // closes its sockets and database connections with the process.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

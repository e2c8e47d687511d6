#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/request_limits.hpp"
#include "middleware/login_throttle.hpp"
#include "models/review_schedule.hpp"
#include "ops/settings.hpp"
#include "routes/app.hpp"
#include "search/settings.hpp"
#include "services/bibtex_worker.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// Every setting of the server, read once at start-up from the environment
// (with .env loaded into it). Each part goes as plain values to the room
// that uses it; nothing below main/ reads the environment.
struct Settings {
    storage::Config database;           // DB_*
    std::string signing_key;            // SECRET_KEY; empty: no token is issued or accepted
    models::ScheduleSettings review;    // REVIEW_RETENTION, REVIEW_MAX_INTERVAL
    middleware::LoginThrottling login;  // LOGIN_FAILURES, TRUSTED_PROXIES
    routes::WebAppSettings web_app;     // WEB_APP, WEB_APP_DIR
    search::ScholarSettings scholar;    // SCHOLAR_BASE_URL, SCHOLAR_TIMEOUT
    std::optional<uint16_t> port;       // PORT; none: the server's default
    ops::OpsSettings ops;               // ADMIN_PORT, ADMIN_HOST, SHUTDOWN_DELAY, SHUTDOWN_TIMEOUT
    http::RequestLimits
        limits;  // HEADER_TIMEOUT, BODY_MIN_RATE, BODY_MEMORY, SEND_TIMEOUT, SPOOL_DISK, SPOOL_MEMORY, TMPDIR
    services::BibtexWorkerSettings bibtex_workers;  // BIBTEX_WORKER_TIMEOUT
    bool banner_colour = true;                      // TERM=dumb or NO_COLOR=1 turn the start-up banner's colours off
};

// The settings, and the first value that can't be used, if any; the part it
// belongs to keeps its defaults. Start-up refuses REVIEW_*, LOGIN_FAILURES
// and TRUSTED_PROXIES before it opens the database, and WEB_APP, WEB_APP_DIR,
// PORT, the monitoring and stop settings, the request limits and
// BIBTEX_WORKER_TIMEOUT after the
// database's start-up lines, so each failure says which of the two it is.
struct SettingsRead {
    Settings settings;
    std::optional<Error> refused_before_database;
    std::optional<Error> refused_after_database;
};

// Reads every setting, in the order start-up reports them.
SettingsRead ReadSettings();

}  // namespace tenvar::app

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "codec/bibtex_reader.hpp"
#include "http/server.hpp"
#include "main/app.hpp"
#include "main/database.hpp"
#include "main/server_settings.hpp"
#include "ops/graceful_stop.hpp"
#include "ops/monitor.hpp"
#include "ops/stop_signals.hpp"
#include "search/scholar.hpp"
#include "services/bibtex_worker.hpp"
#include "storage/postgres.hpp"
#include "support/dotenv.hpp"
#include "support/log.hpp"
#include "support/open_files.hpp"
#include "support/time.hpp"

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

int main(int argc, char** argv) {
    // Started again by the server to read one BibTeX file: nothing of the
    // server's start-up (.env, settings, signals, threads) happens then.
    if (services::IsBibtexWorker(argc, argv)) services::RunBibtexWorker(argc, argv, codec::ReadBibtex);
    KeepFreedMemoryForReuse();
    RaiseOpenFileLimit();
    ops::StopSignals signals;  // before any thread starts
    if (Status loaded = LoadDotenv(".env"); !loaded) {
        LogLine(loaded.error().text);
        std::cerr << "fatal: " << loaded.error().text << '\n';
        return 2;
    }
    app::SettingsRead read = app::ReadSettings();
    const app::Settings& settings = read.settings;
    if (read.refused_before_database) {
        std::cerr << read.refused_before_database->text << '\n';
        return 1;
    }
    storage::Handle db = app::OpenDatabase(settings.database);
    if (settings.signing_key.empty()) {
        std::cout << "warning: SECRET_KEY is empty: no access token will be issued or accepted" << std::endl;
    }
    std::unique_ptr<web::App> application =
        app::BuildApp(db, settings, search::NewScholarClient(settings.scholar), Time::Now);
    if (read.refused_after_database) {
        std::cerr << read.refused_after_database->text << '\n';
        return 1;
    }

    http::ServerOptions options;
    if (settings.port) options.port = *settings.port;
    options.workers = settings.database.MaxConns;
    options.limits = settings.limits;
    options.limits.trusted_proxies = settings.login.proxies;
    options.banner_colour = settings.banner_colour;
    http::Server server(*application, options);
    std::optional<ops::Monitor> monitor;
    if (settings.ops.admin_port) {
        monitor.emplace(server, settings.database, settings.ops.admin_host, *settings.ops.admin_port);
    }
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
    if (!ops::StopGracefully(server, monitor ? &*monitor : nullptr, settings.ops, signal)) {
        // A handler is stuck past the timeout: leave it to the kernel, which
        // closes its sockets and database connections with the process.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

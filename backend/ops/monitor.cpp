/*
 * Serves the monitoring paths on a listener apart from the main server. The listener hands each
 * exchange to Impl::Serve, which answers metrics and errors directly but passes /livez and /readyz
 * on to callbacks that may answer later. Those callbacks share ownership of the exchange, which
 * keeps it alive until they are done.
 */
#include "ops/monitor.hpp"

#include <chrono>

#include "http/admin_server.hpp"
#include "metrics/metrics.hpp"
#include "ops/readiness.hpp"

namespace tenvar::ops {

namespace {

// An I/O thread that has not run a posted task by then counts as stuck.
constexpr std::chrono::milliseconds kTurnWithin{1000};

http::AdminAnswer Text(int status, std::string_view text) {
    http::AdminAnswer answer;
    answer.status = status;
    answer.body = std::string(text);
    return answer;
}

}  // namespace

// The listener's callback holds `this`, so an Impl must stay at one address; Monitor keeps it
// behind a unique_ptr.
struct Monitor::Impl {
    Impl(http::Server& s, const storage::Config& database, std::string host, uint16_t port)
        : server(s),
          listener(std::move(host), port, [this](auto exchange) { Serve(std::move(exchange)); }),
          readiness(database) {}

    void Serve(std::shared_ptr<http::AdminExchange> exchange) {
        std::string_view path = exchange->Path();
        // The path is checked before the method, so a POST to an unknown path gets 404, not 405.
        bool known = path == "/livez" || path == "/readyz" || path == "/metrics";
        if (!known) return exchange->Answer(Text(404, "Not Found"));
        if (exchange->Method() != "GET" && exchange->Method() != "HEAD") {
            return exchange->Answer(Text(405, "Method Not Allowed"));
        }
        if (path == "/livez") {
            // Two answers compete: this 503 after kTurnWithin, and the 200 from a task that the
            // main server has to run.
            exchange->AnswerUnlessSooner(kTurnWithin, Text(503, "I/O thread stuck"));
            return server.AwaitTurn([exchange] { exchange->Answer(Text(200, "ok")); });
        }
        if (path == "/readyz") {
            return readiness.Check([exchange](std::string_view reason) {
                exchange->Answer(reason.empty() ? Text(200, "ok") : Text(503, reason));
            });
        }
        // Only /metrics gets this far.
        http::AdminAnswer answer;
        answer.content_type = std::string(metrics::kExpositionContentType);
        answer.body = metrics::Exposition();
        exchange->Answer(std::move(answer));
    }

    // Not owned: the server must outlive the Monitor.
    http::Server& server;
    http::AdminServer listener;
    // After the listener: destroyed first, so its pending answers still find it.
    Readiness readiness;
};

Monitor::Monitor(http::Server& server, const storage::Config& database, std::string host, uint16_t port)
    : impl_(std::make_unique<Impl>(server, database, std::move(host), port)) {}

// After StopGracefully this is a second Stop, so the listener must accept repeated calls.
Monitor::~Monitor() { Stop(); }

Status Monitor::Listen() { return impl_->listener.Listen(); }
uint16_t Monitor::Port() const { return impl_->listener.Port(); }
void Monitor::Start() { impl_->listener.Start(); }
void Monitor::SetStopping() { impl_->readiness.SetStopping(); }
void Monitor::Stop() { impl_->listener.Stop(); }

}  // namespace tenvar::ops

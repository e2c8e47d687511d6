#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "http/client_budget.hpp"
#include "http/request_limits.hpp"
#include "http/spool.hpp"
#include "metrics/metrics.hpp"
#include "web/router.hpp"

namespace tenvar::http::detail {

class Session;
struct OffloadPools;

// What every connection of one server shares: the app and the limits, the
// memory and disk budgets, and the counts a stop waits on. It outlives the
// I/O contexts: sessions update it when they are destroyed.
struct ServerState {
    ServerState(const web::App& a, const RequestLimits& l, OffloadPools& p)
        : app(a), limits(l), pools(p), body_budget(l.body_memory), spool(l.spool_disk, l.spool_memory, l.spool_dir) {}

    const web::App& app;
    const RequestLimits& limits;
    OffloadPools& pools;
    std::atomic<std::size_t> connections{0};
    ClientBudget body_budget;  // BODY_MEMORY
    SpoolBudget spool;
    std::atomic<bool> stopping{false};  // Shutdown has begun: no new keep-alive

    // A request read and not yet answered on the wire.
    void BeginRequest() {
        metrics::RequestStarted();
        std::lock_guard lock(in_flight_mutex_);
        ++in_flight_;
    }
    void EndRequest() {
        metrics::RequestFinished();
        std::lock_guard lock(in_flight_mutex_);
        if (--in_flight_ == 0) in_flight_done_.notify_all();
    }
    // A request coroutine not yet returned.
    void BeginHandler() {
        std::lock_guard lock(in_flight_mutex_);
        ++handlers_;
    }
    void EndHandler() {
        std::lock_guard lock(in_flight_mutex_);
        if (--handlers_ == 0) in_flight_done_.notify_all();
    }

    // Every open session, so a stopping server can reach the idle ones.
    // Touched when a connection opens or closes, never per request.
    using Registration = std::list<std::weak_ptr<Session>>::iterator;
    Registration Remember(std::weak_ptr<Session> session);
    // Also counts the connection closed.
    void Forget(Registration at);
    // The sessions still open.
    std::vector<std::shared_ptr<Session>> OpenSessions();

    // Waits until no connection is open and no request is in flight, or the deadline.
    bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline);
    // Waits until no handler runs, or `timeout`.
    void WaitForHandlers(std::chrono::steady_clock::duration timeout);

  private:
    std::mutex in_flight_mutex_;
    std::condition_variable in_flight_done_;
    std::size_t in_flight_ = 0;
    std::size_t handlers_ = 0;
    std::mutex sessions_mutex_;
    std::list<std::weak_ptr<Session>> sessions_;
};

// A stopping server ends keep-alive with the answer being made.
inline bool CloseAfterAnswer(bool keep_alive, const ServerState& state) { return !keep_alive || state.stopping; }

}  // namespace tenvar::http::detail

/*
 * Keeps the registry of live sessions and the waits used when stopping. Both waits share one
 * condition variable, so each wakeup rechecks its own counts.
 */
#include "http/detail/server_state.hpp"

#include <utility>

namespace tenvar::http::detail {

ServerState::Registration ServerState::Remember(std::weak_ptr<Session> session) {
    std::lock_guard lock(sessions_mutex_);
    // List iterators survive other inserts and erases, so this one stays valid until Forget.
    return sessions_.insert(sessions_.end(), std::move(session));
}

void ServerState::Forget(Registration at) {
    {
        std::lock_guard lock(sessions_mutex_);
        sessions_.erase(at);
    }
    // A stopping server waits for its last connection.
    if (--connections == 0 && stopping) {
        // The count drops outside this mutex; locking before notifying keeps the wakeup from
        // falling between a waiter's check and its sleep.
        std::lock_guard lock(in_flight_mutex_);
        in_flight_done_.notify_all();
    }
}

std::vector<std::shared_ptr<Session>> ServerState::OpenSessions() {
    std::vector<std::shared_ptr<Session>> open;
    std::lock_guard lock(sessions_mutex_);
    for (const std::weak_ptr<Session>& weak : sessions_) {
        // A session already being destroyed fails to lock and is skipped.
        if (std::shared_ptr<Session> session = weak.lock()) open.push_back(std::move(session));
    }
    return open;
}

bool ServerState::WaitUntilIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(in_flight_mutex_);
    return in_flight_done_.wait_until(lock, deadline, [this] { return in_flight_ == 0 && connections == 0; });
}

void ServerState::WaitForHandlers(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(in_flight_mutex_);
    in_flight_done_.wait_for(lock, timeout, [this] { return handlers_ == 0; });
}

}  // namespace tenvar::http::detail

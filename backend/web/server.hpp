#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/error.hpp"
#include "web/router.hpp"

namespace tenvar::web {

struct ServerOptions {
    std::string host = "0.0.0.0";
    uint16_t port = 8080;        // 0 picks a free port (tests)
    std::size_t workers = 20;    // threads that run handlers; sized to the database pool
    std::size_t io_threads = 0;  // 0: one per core
    bool banner = true;
};

// Serves an App over HTTP/1.1: sockets on an I/O context that never blocks,
// handlers on a worker pool, answers posted back to their connection.
class Server {
  public:
    Server(const App& app, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; on failure, the address and the reason.
    Status Listen();
    uint16_t Port() const;
    // Serves on the calling thread (and the pools) until Stop().
    void Run();
    // Serves on background threads; returns at once.
    void Start();
    // The graceful stop: closes the listener, ends idle keep-alive
    // connections, answers every request already received (with
    // Connection: close) and, at `deadline`, cuts whatever is left. True when
    // no handler is still running afterwards.
    bool Shutdown(std::chrono::steady_clock::time_point deadline);
    // Shutdown with a short deadline unless it ran, then ends the threads.
    void Stop();

    // Calls `turned` once every I/O thread has run a task posted now, on the
    // last of them: a thread stuck in a handler never does.
    void AwaitTurn(std::function<void()> turned);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tenvar::web

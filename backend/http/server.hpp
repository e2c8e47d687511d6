#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/request_limits.hpp"
#include "support/error.hpp"
#include "web/router.hpp"

namespace tenvar::http {

struct ServerOptions {
    std::string host = "0.0.0.0";
    uint16_t port = 8080;        // 0 picks a free port (tests)
    std::size_t workers = 20;    // threads for foreign calls that block (the outbound search)
    std::size_t io_threads = 0;  // 0: one per core
    bool banner = true;
    bool banner_colour = true;  // false: never colours (TERM=dumb, NO_COLOR=1)
    RequestLimits limits;
};

// Serves an App over HTTP/1.1: one single-threaded I/O context per core; each
// request's handler runs as a coroutine on the thread that read it and yields
// to that thread's loop where it would block.
class Server {
  public:
    Server(const web::App& app, ServerOptions options);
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

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tenvar::http

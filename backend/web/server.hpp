#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/error.hpp"
#include "web/router.hpp"

namespace tenvar::web {

struct ServerOptions {
    std::string host = "0.0.0.0";
    uint16_t port = 8080;        // 0 picks a free port (tests)
    std::size_t workers = 20;    // threads for foreign calls that block (the outbound search)
    std::size_t io_threads = 0;  // 0: one per core
    bool banner = true;
};

// Serves an App over HTTP/1.1: one single-threaded I/O context per core; each
// request's handler runs as a coroutine on the thread that read it and yields
// to that thread's loop where it would block.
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
    // Serves on background threads; returns at once (tests).
    void Start();
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tenvar::web

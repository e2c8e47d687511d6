#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/server.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::ops {

// The monitoring listener: GET /livez, /readyz and /metrics on a port of
// its own, outside the main port's middleware; anything else is 404.
class Monitor {
  public:
    Monitor(http::Server& server, const storage::Config& database, std::string host, uint16_t port);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    Status Listen();
    uint16_t Port() const;
    void Start();
    // Readiness fails from now on ("stopping"); everything else still answers.
    void SetStopping();
    // Closes the listener.
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tenvar::ops

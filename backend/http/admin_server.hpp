#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tenvar::http {

struct AdminAnswer {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
};

// One request on the monitoring port. Answer may be called from any thread;
// the first answer counts, later ones are dropped.
class AdminExchange {
  public:
    virtual ~AdminExchange() = default;
    virtual std::string_view Method() const = 0;  // as sent
    virtual std::string_view Path() const = 0;    // without the query
    virtual void Answer(AdminAnswer answer) = 0;
    // Answers `fallback` unless an answer comes within `after`.
    virtual void AnswerUnlessSooner(std::chrono::milliseconds after, AdminAnswer fallback) = 0;
};

using AdminHandler = std::function<void(std::shared_ptr<AdminExchange>)>;

// A scraper or health checker keeps its connection between probes; one that
// says nothing for this long is gone.
inline constexpr std::chrono::milliseconds kAdminIdleTimeout = std::chrono::seconds(60);
// A monitoring request is one line and a few headers: one that has begun
// and is not complete this long after its first byte is stalling the port.
inline constexpr std::chrono::milliseconds kAdminHeadTimeout = std::chrono::seconds(10);
// An answer is a few KiB: a client that does not take it in this time is gone.
inline constexpr std::chrono::milliseconds kAdminWriteTimeout = std::chrono::seconds(10);

// How long the monitoring port waits on a client at each step.
struct AdminTimeouts {
    std::chrono::milliseconds idle = kAdminIdleTimeout;  // for the first byte of a request
    std::chrono::milliseconds head = kAdminHeadTimeout;  // from that byte to the end of the request
    std::chrono::milliseconds write = kAdminWriteTimeout;
};

// A small HTTP/1.1 listener of its own, on its own I/O thread, for health
// checks and metrics scrapes: it has none of the main port's middleware and
// still answers while the main port's threads are busy.
class AdminServer {
  public:
    AdminServer(std::string host, uint16_t port, AdminHandler handler, AdminTimeouts timeouts = {});
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    Status Listen();
    uint16_t Port() const;
    void Start();
    // Closes the listener and every connection; ends the thread.
    void Stop();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tenvar::http

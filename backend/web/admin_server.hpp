#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tenvar::web {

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

// A small HTTP/1.1 listener of its own, on its own I/O thread, for health
// checks and metrics scrapes: it has none of the main port's middleware and
// still answers while the main port's threads are busy.
class AdminServer {
  public:
    AdminServer(std::string host, uint16_t port, AdminHandler handler);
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

}  // namespace tenvar::web

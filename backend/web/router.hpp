#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_methods.hpp"
#include "web/context.hpp"

namespace tenvar::web {

class App;

// A route group: a path prefix for the entries registered through it.
class Router {
  public:
    Router(App& app, std::string prefix) : app_(&app), prefix_(std::move(prefix)) {}

    Router Group(std::string_view prefix) const { return Router(*app_, prefix_ + std::string(prefix)); }
    // Middleware for every request whose routing path begins with the prefix
    // (a plain prefix test: /tenvar's middleware also runs for /tenvarx).
    void Use(Handler handler) const;
    // A GET route also answers HEAD.
    void Get(std::string_view path, Handler handler) const;
    void Post(std::string_view path, Handler handler) const;
    void Put(std::string_view path, Handler handler) const;
    void Delete(std::string_view path, Handler handler) const;
    void Patch(std::string_view path, Handler handler) const;
    void Add(std::string_view method, std::string_view path, Handler handler) const;

    const std::string& Prefix() const { return prefix_; }

  private:
    App* app_;
    std::string prefix_;
};

// The one HTTP application: ordered entry lists per method, filled at start-up
// and only read afterwards.
class App {
  public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Application-wide middleware.
    void Use(Handler handler);
    Router Group(std::string_view prefix);

    // Runs the chain for one request and leaves the answer in c.response().
    // Unanswered requests and handed-back errors go through the default
    // error handler; a HEAD answer keeps its headers and loses its body.
    void Handle(Context& c) const;

    // Whether a route, not only middleware, stands for the request's method and
    // path. Middleware never blocks, so a request that no route answers can be
    // answered on the thread that read it.
    bool HasRoute(const Context& c) const;

    // Handlers registered: a middleware once, a GET route twice (GET and HEAD).
    std::size_t HandlerCount() const;

    // Every route (not middleware) as method and path as folded at
    // registration, ":name" parameters kept; methods in the Allow order.
    std::vector<std::pair<std::string, std::string>> Routes() const;

    struct Impl;

  private:
    friend class Router;
    friend class Context;
    void AddEntry(std::string_view method, bool middleware, std::string_view path, Handler handler);

    std::unique_ptr<Impl> impl_;
};

// The nine accepted methods, in the order the Allow header lists them.
inline constexpr const auto& kMethods = kHttpMethods;

}  // namespace tenvar::web

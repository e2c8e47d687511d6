#include "web/router.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>

#include "codec/text.hpp"
#include "metrics/metrics.hpp"
#include "web/target.hpp"

namespace tenvar::web {

namespace {

constexpr std::size_t kMethodCount = std::size(kMethods);

// The methods whose routes match a path, one bit per kMethods index.
using MethodSet = std::uint16_t;
static_assert(kMethodCount <= 16, "a method set holds one bit per method");
constexpr std::size_t kMethodSets = std::size_t{1} << kMethodCount;

constexpr MethodSet Bit(std::size_t method) { return static_cast<MethodSet>(1u << method); }
constexpr std::string_view kInternalErrorText = "Internal Server Error";
constexpr std::string_view kInvalidTargetText = "Bad Request: invalid target";

std::optional<std::size_t> MethodIndex(std::string_view method) {
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        if (kMethods[i] == method) return i;
    }
    return std::nullopt;
}

// One segment of a registered route path.
struct Segment {
    enum class Kind { kLiteral, kParam, kAnyRest, kNonEmptyRest };
    Kind kind = Kind::kLiteral;
    std::string text;  // literal (folded) or parameter name (as registered)
};

// One segment of a request's routing path, located by offset so that a
// parameter's value can be cut from the path as sent.
using PathPart = std::pair<std::size_t, std::size_t>;  // [begin, end)
using PathParts = std::pmr::vector<PathPart>;          // in the request's arena

void SplitPath(std::string_view routing_path, PathParts& parts) {
    parts.clear();
    if (routing_path == "/" || routing_path.empty()) return;
    std::size_t pos = routing_path.front() == '/' ? 1 : 0;
    while (true) {
        std::size_t slash = routing_path.find('/', pos);
        if (slash == std::string_view::npos) {
            parts.emplace_back(pos, routing_path.size());
            return;
        }
        parts.emplace_back(pos, slash);
        pos = slash + 1;
    }
}

std::vector<Segment> ParsePattern(std::string_view registered) {
    std::vector<Segment> segments;
    std::string folded = RoutingPath(registered);
    if (folded == "/") return segments;
    std::size_t pos = folded.front() == '/' ? 1 : 0;
    while (pos <= folded.size()) {
        std::size_t slash = folded.find('/', pos);
        if (slash == std::string::npos) slash = folded.size();
        std::string_view text = std::string_view(folded).substr(pos, slash - pos);
        Segment seg;
        if (text == "*") {
            seg.kind = Segment::Kind::kAnyRest;
        } else if (text == "+") {
            seg.kind = Segment::Kind::kNonEmptyRest;
        } else if (!text.empty() && text.front() == ':') {
            seg.kind = Segment::Kind::kParam;
            // Folding lower-cased the name; take it from the path as registered
            // (folding keeps every offset before the trailing slashes).
            seg.text = std::string(registered.substr(pos + 1, slash - pos - 1));
        } else {
            seg.kind = Segment::Kind::kLiteral;
            seg.text = std::string(text);
        }
        segments.push_back(std::move(seg));
        pos = slash + 1;
    }
    return segments;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Where a list's next middleware entry stands: past the end when none follows.
constexpr std::size_t kNoMiddleware = static_cast<std::size_t>(-1);

struct Entry {
    bool middleware = false;
    std::size_t next_middleware = kNoMiddleware;    // route: the next middleware entry after it
    std::string prefix;                             // middleware: folded group prefix ("" matches every path)
    std::string path;                               // route: folded registered path
    std::vector<Segment> segments;                  // route
    bool has_pattern = false;                       // route: a parameter or wildcard in it
    metrics::RouteId route_id = metrics::kNoRoute;  // route: its pattern, as metrics label it
    std::vector<Handler> handlers;
};

// Matches route segments from index `si` against path parts from index `pi`,
// binding parameters as it goes; backtracks over the wildcards.
bool MatchFrom(const std::vector<Segment>& segments,
               std::size_t si,
               const PathParts& parts,
               std::size_t pi,
               std::string_view routing_path,
               std::string_view sent_path,
               Params& params) {
    if (si == segments.size()) return pi == parts.size();
    const Segment& seg = segments[si];
    switch (seg.kind) {
        case Segment::Kind::kLiteral:
            if (pi == parts.size()) return false;
            if (routing_path.substr(parts[pi].first, parts[pi].second - parts[pi].first) != seg.text) return false;
            return MatchFrom(segments, si + 1, parts, pi + 1, routing_path, sent_path, params);
        case Segment::Kind::kParam: {
            if (pi == parts.size() || parts[pi].first == parts[pi].second) return false;
            params.emplace_back(seg.text,
                                std::string(sent_path.substr(parts[pi].first, parts[pi].second - parts[pi].first)));
            if (MatchFrom(segments, si + 1, parts, pi + 1, routing_path, sent_path, params)) return true;
            params.pop_back();
            return false;
        }
        case Segment::Kind::kAnyRest:
        case Segment::Kind::kNonEmptyRest: {
            bool non_empty = seg.kind == Segment::Kind::kNonEmptyRest;
            std::string name = non_empty ? "+" : "*";
            // Longest rest first, so a trailing wildcard takes everything.
            for (std::size_t take = parts.size() - pi + 1; take-- > 0;) {
                std::string value;
                if (take > 0) {
                    std::size_t begin = parts[pi].first;
                    std::size_t end = parts[pi + take - 1].second;
                    value = std::string(sent_path.substr(begin, end - begin));
                }
                if (non_empty && value.empty()) continue;
                params.emplace_back(name, std::move(value));
                if (MatchFrom(segments, si + 1, parts, pi + take, routing_path, sent_path, params)) return true;
                params.pop_back();
            }
            return false;
        }
    }
    return false;
}

bool MatchRoute(const Entry& entry,
                std::string_view routing_path,
                std::string_view sent_path,
                const PathParts& parts,
                Params& params) {
    if (!entry.has_pattern) return entry.path == routing_path;
    params.clear();
    return MatchFrom(entry.segments, 0, parts, 0, routing_path, sent_path, params);
}

// One route path, whatever the methods registered under it, and those methods.
struct RoutePath {
    std::string path;  // folded
    std::vector<Segment> segments;
    MethodSet methods = 0;
};

// The Allow header's value for every set of methods, so a 405 builds no list.
std::array<std::string, kMethodSets> AllowLists() {
    std::array<std::string, kMethodSets> lists;
    for (std::size_t set = 0; set < kMethodSets; ++set) {
        for (std::size_t m = 0; m < kMethodCount; ++m) {
            if ((set & Bit(m)) == 0) continue;
            if (!lists[set].empty()) lists[set] += ", ";
            lists[set] += kMethods[m];
        }
    }
    return lists;
}

void WriteStderrLine(std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

struct App::Impl {
    std::array<std::vector<Entry>, kMethodCount> lists;
    // Every route path once, for the question a request without a route of
    // its method asks (which methods have one?) in one pass instead of one
    // walk per method: the paths without parameters sorted for a binary
    // search, the patterns in registration order.
    std::vector<std::pair<std::string, MethodSet>> literal_paths;
    std::vector<RoutePath> pattern_paths;
    const std::array<std::string, kMethodSets> allow_lists = AllowLists();

    // A request is matched against many routes (its walk, the not-found
    // answer's Allow list, the metrics label): its path is split once.
    static bool Matches(const Entry& entry, const Context& c, Params& params) {
        // Every route is registered under "/": the asterisk form (and an
        // invalid target, whose routing path is empty) names none of them.
        if (!c.routing_path_.starts_with('/')) return false;
        if (entry.has_pattern && !c.path_split_) {
            SplitPath(c.routing_path_, c.path_parts_);
            c.path_split_ = true;
        }
        return MatchRoute(entry, c.routing_path_, c.path_, c.path_parts_, params);
    }

    // The methods with a route for the request's path; found once per request.
    MethodSet RouteMethods(const Context& c) const {
        if (c.route_methods_known_) return c.route_methods_;
        MethodSet set = 0;
        // Every route is registered under "/": the asterisk form (and an
        // invalid target, whose routing path is empty) names none of them.
        if (c.routing_path_.starts_with('/')) {
            auto literal = std::lower_bound(
                literal_paths.begin(), literal_paths.end(), c.routing_path_,
                [](const std::pair<std::string, MethodSet>& p, std::string_view path) { return p.first < path; });
            if (literal != literal_paths.end() && literal->first == std::string_view(c.routing_path_))
                set = literal->second;
            Params scratch;
            for (const RoutePath& pattern : pattern_paths) {
                if ((set & pattern.methods) == pattern.methods) continue;  // would add nothing
                if (!c.path_split_) {
                    SplitPath(c.routing_path_, c.path_parts_);
                    c.path_split_ = true;
                }
                scratch.clear();
                if (MatchFrom(pattern.segments, 0, c.path_parts_, 0, c.routing_path_, c.path_, scratch)) {
                    set |= pattern.methods;
                }
            }
        }
        c.route_methods_ = set;
        c.route_methods_known_ = true;
        return set;
    }

    void RememberPath(std::size_t method, const Entry& entry) {
        if (!entry.has_pattern) {
            auto at = std::lower_bound(
                literal_paths.begin(), literal_paths.end(), entry.path,
                [](const std::pair<std::string, MethodSet>& p, const std::string& path) { return p.first < path; });
            if (at == literal_paths.end() || at->first != entry.path) at = literal_paths.insert(at, {entry.path, 0});
            at->second |= Bit(method);
            return;
        }
        for (RoutePath& known : pattern_paths) {
            if (known.path == entry.path) {
                known.methods |= Bit(method);
                return;
            }
        }
        pattern_paths.push_back(RoutePath{entry.path, entry.segments, Bit(method)});
    }

    void Add(std::size_t method, bool middleware, std::string_view path, Handler handler) {
        std::vector<Entry>& list = lists[method];
        std::string folded = RoutingPath(path);
        if (middleware && folded == "/") folded.clear();  // app-wide, or a group on "/": every path
        if (!list.empty()) {
            Entry& last = list.back();
            if (last.middleware == middleware && (middleware ? last.prefix : last.path) == folded) {
                last.handlers.push_back(std::move(handler));
                return;
            }
        }
        Entry entry;
        entry.middleware = middleware;
        if (middleware) {
            entry.prefix = std::move(folded);
        } else {
            entry.segments = ParsePattern(path);
            for (const Segment& s : entry.segments) entry.has_pattern |= s.kind != Segment::Kind::kLiteral;
            entry.path = std::move(folded);
            entry.route_id = metrics::InternRoute(entry.path.empty() ? "/" : entry.path);
        }
        entry.handlers.push_back(std::move(handler));
        if (middleware) {
            // The routes since the last middleware entry lead to this one.
            for (std::size_t i = list.size(); i-- > 0 && !list[i].middleware;) list[i].next_middleware = list.size();
        } else {
            RememberPath(method, entry);
        }
        list.push_back(std::move(entry));
    }

    // Runs the next handler of the walk, or answers the end of the walk.
    Status Walk(Context& c) const {
        const std::vector<Entry>& list = lists[c.method_index_];
        if (c.next_entry_ > 0 && c.next_handler_ < list[c.current_entry_].handlers.size()) {
            return list[c.current_entry_].handlers[c.next_handler_++](c);
        }
        Params params;
        // Known to have no route of its method (the server asked before
        // running it): the walk only visits middleware.
        const bool routeless = c.route_methods_known_ && (c.route_methods_ & Bit(c.method_index_)) == 0;
        for (std::size_t i = c.next_entry_; i < list.size(); ++i) {
            const Entry& entry = list[i];
            if (entry.middleware) {
                if (!c.routing_path_.starts_with(entry.prefix)) continue;
            } else if (routeless) {
                if (entry.next_middleware == kNoMiddleware) break;
                i = entry.next_middleware - 1;
                continue;
            } else {
                if (!Matches(entry, c, params)) continue;
                c.matched_route_ = true;
                c.route_id_ = entry.route_id;
                c.params_ = std::move(params);
                params.clear();
            }
            c.current_entry_ = i;
            c.next_entry_ = i + 1;
            c.next_handler_ = 1;
            return entry.handlers.front()(c);
        }
        return EndOfWalk(c);
    }

    // The first route of the method, not middleware, that matches the path.
    const Entry* FirstRoute(std::size_t method, const Context& c) const {
        Params scratch;
        for (const Entry& entry : lists[method]) {
            if (!entry.middleware && Matches(entry, c, scratch)) return &entry;
        }
        return nullptr;
    }
    bool HasRoute(std::size_t method, const Context& c) const { return (RouteMethods(c) & Bit(method)) != 0; }

    Status EndOfWalk(Context& c) const {
        c.walk_ended_ = true;
        if (!c.matched_route_) {
            MethodSet others = RouteMethods(c) & static_cast<MethodSet>(~Bit(c.method_index_));
            if (others != 0) {
                c.Set("Allow", allow_lists[others]);
                return Fail(Error::Http(405, "Method Not Allowed"));
            }
        }
        return Fail(Error::Http(404, "Cannot " + c.request_.method + " " + codec::EscapeHtml(c.path_)));
    }
};

void Router::Use(Handler handler) const { app_->AddEntry("", true, prefix_, std::move(handler)); }

void Router::Get(std::string_view path, Handler handler) const { Add("GET", path, std::move(handler)); }

void Router::Post(std::string_view path, Handler handler) const { Add("POST", path, std::move(handler)); }

void Router::Put(std::string_view path, Handler handler) const { Add("PUT", path, std::move(handler)); }

void Router::Delete(std::string_view path, Handler handler) const { Add("DELETE", path, std::move(handler)); }

void Router::Patch(std::string_view path, Handler handler) const { Add("PATCH", path, std::move(handler)); }

void Router::Add(std::string_view method, std::string_view path, Handler handler) const {
    std::string full = prefix_ + std::string(path);
    if (method == "GET") app_->AddEntry("HEAD", false, full, handler);
    app_->AddEntry(method, false, full, std::move(handler));
}

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() = default;

void App::Use(Handler handler) { AddEntry("", true, "", std::move(handler)); }

Router App::Group(std::string_view prefix) { return Router(*this, std::string(prefix)); }

void App::AddEntry(std::string_view method, bool middleware, std::string_view path, Handler handler) {
    if (middleware) {
        for (std::size_t m = 0; m < kMethodCount; ++m) impl_->Add(m, true, path, handler);
        return;
    }
    if (std::optional<std::size_t> m = MethodIndex(method)) impl_->Add(*m, false, path, std::move(handler));
}

bool App::HasRoute(const Context& c) const {
    std::optional<std::size_t> method = MethodIndex(c.request_.method);
    return method && impl_->HasRoute(*method, c);
}

void App::Handle(Context& c) const {
    std::optional<std::size_t> method = MethodIndex(c.request_.method);
    Status result;
    if (!method) {
        result = Fail(Error::Http(400, "Invalid http method"));
    } else if (!c.target_valid_) {
        // The server refuses such a target before it gets here; a caller
        // that skipped that check still gets no middleware and no route.
        result = Fail(Error::Http(400, std::string(kInvalidTargetText)));
    } else {
        c.method_index_ = *method;
        c.current_entry_ = 0;
        c.next_handler_ = 0;
        c.next_entry_ = 0;
        c.matched_route_ = false;
        c.walk_ended_ = false;
        c.route_id_ = metrics::kNoRoute;
        try {
            result = impl_->Walk(c);
        } catch (const std::exception& e) {
            WriteStderrLine("panic in handler for " + c.request_.method + " " + std::string(c.path_) + ": " + e.what());
            result = Fail(Error::Http(500, std::string(kInternalErrorText)));
        } catch (...) {
            WriteStderrLine("panic in handler for " + c.request_.method + " " + std::string(c.path_));
            result = Fail(Error::Http(500, std::string(kInternalErrorText)));
        }
    }
    if (!result) DefaultErrorHandler(c, result.error());
    if (c.request_.method == "HEAD") {
        // The headers of the GET answer, its length included; no body.
        c.Set("Content-Length", std::to_string(c.dropped_ + c.response_.body.size()));
        c.response_.body.clear();
    }
}

std::size_t App::HandlerCount() const {
    // A middleware entry stands in every method's list but was registered once.
    std::size_t count = 0;
    for (std::size_t m = 0; m < kMethodCount; ++m) {
        for (const Entry& entry : impl_->lists[m]) {
            if (!entry.middleware || m == 0) count += entry.handlers.size();
        }
    }
    return count;
}

std::vector<std::pair<std::string, std::string>> App::Routes() const {
    std::vector<std::pair<std::string, std::string>> routes;
    for (std::size_t m = 0; m < kMethodCount; ++m) {
        for (const Entry& entry : impl_->lists[m]) {
            if (!entry.middleware) routes.emplace_back(kMethods[m], entry.path);
        }
    }
    return routes;
}

tenvar::Status Context::Next() { return app_.impl_->Walk(*this); }

metrics::RouteId Context::RoutePattern() const {
    if (matched_route_ || walk_ended_) return route_id_;
    // Answered by middleware (the token guard, say) before the walk came to
    // a route: the route that would have matched.
    const Entry* route = app_.impl_->FirstRoute(method_index_, *this);
    return route ? route->route_id : metrics::kNoRoute;
}

void DefaultErrorHandler(Context& c, const Error& error) {
    c.Status(error.status != 0 ? error.status : 500);
    c.Set("Content-Type", "text/plain; charset=utf-8");
    c.SendString(error.text);
}

}  // namespace tenvar::web

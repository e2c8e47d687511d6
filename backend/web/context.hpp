#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/metrics.hpp"
#include "models/describe.hpp"
#include "support/arena.hpp"
#include "support/error.hpp"

namespace tenvar::web {

class App;
class Context;

// A middleware or route handler. It either answers (and returns success) or
// hands an error back, which the default error handler turns into the answer.
using Handler = std::function<Status(Context&)>;

// Texts and header lists of a request and its answer. Inside a Context they
// take their memory from its arena, so a request costs no allocation per
// header; made elsewhere (a refusal, a test) they use the heap. A copy always
// uses the heap, so a copied answer may outlive its context; a move keeps the
// memory it came from.
using Text = std::pmr::string;
using HeaderList = std::pmr::vector<std::pair<Text, Text>>;

struct Request {
    Request() = default;
    explicit Request(std::pmr::memory_resource* memory) : target(memory), headers(memory) {}
    Request(std::string method, std::string_view target, HeaderList headers = {}, std::string body = {})
        : method(std::move(method)), target(target), headers(std::move(headers)), body(std::move(body)) {}

    std::string method;     // upper case, one of the nine accepted methods
    Text target;            // as sent: path and query
    HeaderList headers;     // names as sent
    std::string body;       // as received
    std::string peer{};     // the client's address as the socket sees it (a proxy's, behind one)
    unsigned version = 11;  // HTTP version: 10 or 11
};

struct Response {
    Response() = default;
    explicit Response(std::pmr::memory_resource* memory) : headers(memory) {}
    Response(int status, HeaderList headers, std::string body)
        : status(status), headers(std::move(headers)), body(std::move(body)) {}

    int status = 200;
    HeaderList headers;  // without Content-Length and Date, which the server adds
    std::string body;
};

// An answer up to this size is held and goes out whole, with Content-Length;
// a larger one is handed to the connection in chunks of about this size as it
// is written, so a request holds no more than this of its answer whatever the
// data's size.
inline constexpr std::size_t kMaxHeldAnswer = std::size_t{1} << 20;

// Bytes of an answer its handler writes between two turns it gives the other
// requests of its I/O thread: small enough that they wait about as long as a
// few small answers take, large enough that a small answer never yields.
inline constexpr std::size_t kBytesPerTurn = std::size_t{256} << 10;

// The connection an answer is streamed to once it outgrows kMaxHeldAnswer;
// the server gives one to each request it runs as a coroutine.
class AnswerChannel {
  public:
    virtual ~AnswerChannel() = default;
    // Hands `piece` over as the answer's next part, the first time after the
    // status line and the headers of `head` (in chunks to an HTTP/1.1
    // request). Returns at once: what the client has not taken yet is
    // spooled, so the handler goes on at its own pace whatever the client
    // does. False when the connection failed or the spool is full: the
    // handler stops and the answer is cut.
    virtual bool SendChunk(const Response& head, std::string_view piece) = 0;
};

// One request on its way through the handler chain, and the answer it builds.
class Context {
  public:
    // Takes the request's fields into the context's own memory.
    Context(const App& app, const Request& request);
    // Builds the request in place, in the context's own memory: `fill` sets
    // its fields.
    template <class Fill>
    requires std::invocable<Fill&, Request&> Context(const App& app, Fill&& fill) : app_(app) {
        fill(request_);
        SplitTarget();
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The request.
    std::string_view Method() const { return request_.method; }
    std::string_view Path() const { return path_; }  // as sent, without the query
    // What middleware prefixes and routes match: the path folded to lower
    // case, trailing slashes removed.
    std::string_view RoutingPath() const { return routing_path_; }
    std::string_view OriginalURL() const { return request_.target; }
    std::string_view Get(std::string_view header) const;  // "" when absent; names compare case-insensitively
    std::string_view Body() const { return request_.body; }
    // The value of a path parameter, as sent (not decoded); "" when not bound.
    std::string_view Params(std::string_view name) const;
    // The first value of a query-string key, URL-decoded; "" when absent.
    std::string Query(std::string_view key) const;
    const Request& request() const { return request_; }

    // Who sent the request, as the token guard found when it let the request
    // through: the username the token names (which may be ""), or the
    // failure that says why the handlers cannot act for anyone. A request
    // the guard has not passed reads as one without a token (invalid input).
    void SetVerifiedCaller(Result<std::string> caller) { caller_ = std::move(caller); }
    const Result<std::string>& VerifiedCaller() const;

    // The answer.
    // Ignored once the answer has started: its status line is sent.
    Context& Status(int code) {
        if (!started_) response_.status = code;
        return *this;
    }
    int StatusCode() const { return response_.status; }
    // Replaces the header's earlier value.
    void Set(std::string_view header, std::string_view value);
    // Adds a value to a comma-separated header such as Vary, unless present.
    void Vary(std::string_view value);
    std::string_view GetResponseHeader(std::string_view header) const;
    // Replaces the body; the content type stays as set (text/plain by default).
    void SendString(std::string body) { ReplaceBody(std::move(body)); }
    // Replaces the body with JSON text and sets Content-Type application/json.
    tenvar::Status JSON(std::string json);
    // Sets status, plain-text body and "text/plain; charset=utf-8".
    tenvar::Status SendText(int code, std::string text);
    // The {"error": text} and {"message": text} answers.
    tenvar::Status Error(int code, std::string_view text);
    tenvar::Status Message(int code, std::string_view text);

    // A body written in pieces, for answers that grow with the data.
    // BeginBody sets the status and the content type and empties the body;
    // Write appends a piece. Up to kMaxHeldAnswer the body is only held, so
    // the handler may still answer otherwise (an error found before the
    // end); beyond it the answer starts: the held bytes go to the channel,
    // after the status line and headers (chunked transfer-encoding, or for
    // HTTP/1.0 a Content-Length once the handler is done).
    // A HEAD answer never starts: its bytes are counted for Content-Length
    // and dropped. Write fails once the connection cannot take the answer
    // (the client is gone, or its spool is full); the handler stops.
    void BeginBody(int code, std::string_view content_type);
    tenvar::Status Write(std::string_view piece);
    // The answer has begun to go to the channel: it can only go on.
    bool AnswerStarted() const { return started_; }
    // A started answer that cannot be completed (the handler answered anew
    // or failed after it started, or the client went away): the connection
    // ends without the last chunk, so the client sees it truncated.
    bool AnswerCut() const { return cut_; }
    // Bytes of the body written and dropped (a HEAD answer), not in body.
    std::size_t DroppedBodyBytes() const { return dropped_; }
    void Attach(AnswerChannel* channel) { channel_ = channel; }

    // Decodes the body into a record by the request's content type.
    tenvar::Status BodyParser(void* record, const models::RecordInfo& info) const;
    template <class T>
    tenvar::Status BodyParser(T& record) const {
        return BodyParser(&record, models::Describe<T>());
    }

    // Hands the request to the next matching entry of the chain.
    tenvar::Status Next();

    // After Handle: the index of the method in kMethods, and the pattern of
    // the route that matched (kNoRoute when none did), for metrics labels.
    std::size_t MethodIndex() const { return method_index_; }
    metrics::RouteId RoutePattern() const;

    Response& response() { return response_; }
    const Response& response() const { return response_; }

  private:
    friend class App;

    // Every replacement of the body passes here: before the answer started
    // it replaces what was held, after it the answer can only be cut.
    void ReplaceBody(std::string body);
    // Finds path, query and routing path in the request's target.
    void SplitTarget();

    const App& app_;
    // Holds the request's head, the texts found in it and the answer's
    // headers: a typical request needs nothing beyond the inline part.
    Arena<2048> arena_;
    Request request_{arena_.Resource()};
    // The target's parts as ParseTarget splits it; a target the
    // server does not accept (IsAcceptedTarget) routes nowhere:
    // App::Handle refuses it.
    bool target_valid_ = false;
    std::string_view path_;                 // as sent, without the query: within the target
    std::string_view query_;                // as sent, after the '?': within the target
    Text routing_path_{arena_.Resource()};  // lower case, trailing slashes removed; "" for an invalid target
    // The routing path's segments as [begin, end) offsets, split once on the
    // first route match and kept for the others.
    mutable std::pmr::vector<std::pair<std::size_t, std::size_t>> path_parts_{arena_.Resource()};
    mutable bool path_split_ = false;
    // The methods whose routes match the path, one bit per kMethods index:
    // found once and kept for the request's later questions (has it a route,
    // what does the not-found walk skip, what does Allow list).
    mutable std::uint16_t route_methods_ = 0;
    mutable bool route_methods_known_ = false;
    std::vector<std::pair<std::string, std::string>> params_;
    std::optional<Result<std::string>> caller_;  // set by the token guard
    Response response_{arena_.Resource()};
    // Where the walk of the method's entry list stands: the entry whose
    // handlers run now and the next of its handlers, then the next entry.
    std::size_t method_index_ = 0;
    std::size_t current_entry_ = 0;
    std::size_t next_handler_ = 0;
    std::size_t next_entry_ = 0;
    bool matched_route_ = false;
    bool walk_ended_ = false;
    metrics::RouteId route_id_ = metrics::kNoRoute;
    AnswerChannel* channel_ = nullptr;  // null: the body is held whole
    bool started_ = false;
    bool cut_ = false;
    std::size_t dropped_ = 0;
    std::size_t since_turn_ = 0;  // bytes written since the handler last gave its thread a turn
};

// The default error handler: the error's HTTP status or 500, its text as a
// plain-text body; headers set earlier stay.
void DefaultErrorHandler(Context& c, const Error& error);

}  // namespace tenvar::web

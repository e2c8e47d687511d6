// The one place that speaks the wire protocol (Boost.Beast over Asio).
#include "web/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // Boost 1.74's Asio misses it under C++20
#include <vector>

#include "metrics/metrics.hpp"
#include "web/body_budget.hpp"
#include "web/detail/coroutine.hpp"
#include "web/detail/path.hpp"
#include "web/read_clock.hpp"
#include "web/request_metrics.hpp"
#include "web/spool.hpp"

namespace tenvar::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The request line and the headers must fit in the read buffer, and so must
// a chunked body's chunk-size lines with their extensions, and its trailers:
// the buffer holds no more than this besides the part of a declared body
// still to come, which the body's share of BODY_MEMORY already holds.
constexpr std::size_t kMaxHeaderBytes = 4096;
// Larger bodies are refused before they are read.
constexpr std::uint64_t kMaxBodyBytes = 4 << 20;
// Connections served at once; one more is refused with 503.
constexpr std::size_t kMaxConnections = 262'144;
// How long Stop() waits for answers still being written to slow clients.
constexpr auto kStopGrace = std::chrono::seconds(5);
// How long cut connections get to unwind on their threads once Shutdown's
// deadline has passed: only socket calls that fail at once remain by then.
constexpr auto kCutGrace = std::chrono::seconds(1);
// How long to wait before accepting again after accept failed (out of file
// descriptors, say): retrying at once would spin a core until one frees up.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// How long a closing connection's unread input is still drained.
constexpr auto kLingerGrace = std::chrono::seconds(2);
constexpr std::size_t kDrainChunk = 16384;
// Password hashes run one per core; more threads would only queue on them.
constexpr std::size_t kMaxCpuThreads = 64;

constexpr std::string_view kServerName = "tenvar";
constexpr std::string_view kServerVersion = "v0.1.0";
constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

void WriteAllStdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once per second per I/O thread.
std::string_view HttpDate() {
    thread_local std::time_t cached_second = -1;
    thread_local char cached[64];
    thread_local std::size_t cached_len = 0;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        cached_len = std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached_second = now;
    }
    return {cached, cached_len};
}

bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

// How an answer's body follows its headers.
enum class Framing {
    kWhole,    // in the same buffer, with Content-Length
    kChunked,  // sent apart, in chunks
    kSpooled,  // sent apart, with the Content-Length given
};

// Status line, headers and body in one buffer. A Content-Length already in the
// headers (a HEAD answer carrying its GET length) is kept. Framed otherwise,
// the status line and headers only, announcing a body of `length` bytes or
// one sent in chunks.
std::string Serialize(const Response& response,
                      bool close,
                      Framing framing = Framing::kWhole,
                      std::uint64_t length = 0) {
    std::string out;
    out.reserve(160 + response.body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    beast::string_view beast_reason = http::obsolete_reason(static_cast<http::status>(response.status));
    std::string_view reason(beast_reason.data(), beast_reason.size());
    out += reason == "<unknown-status>" ? std::string_view("Unknown Status Code") : reason;
    out += "\r\nDate: ";
    out += HttpDate();
    out += "\r\n";
    bool has_type = false;
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
        if (detail::EqualsIgnoreCase(name, "Date") || detail::EqualsIgnoreCase(name, "Connection")) continue;
        if (detail::EqualsIgnoreCase(name, "Content-Length")) {
            if (!BodyAllowed(response.status)) continue;
            has_length = true;
        }
        has_type = has_type || detail::EqualsIgnoreCase(name, "Content-Type");
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    bool body = BodyAllowed(response.status);
    if (!has_type && body) {
        out += "Content-Type: ";
        out += kDefaultContentType;
        out += "\r\n";
    }
    if (framing == Framing::kChunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length && body) {
        out += "Content-Length: ";
        out += std::to_string(framing == Framing::kSpooled ? length : response.body.size());
        out += "\r\n";
    }
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (body && framing == Framing::kWhole) out += response.body;
    return out;
}

// The line that opens a chunk of `size` bytes.
std::string ChunkSizeLine(std::size_t size) {
    char digits[2 * sizeof size + 1];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
    std::string line(digits, end);
    line += "\r\n";
    return line;
}

constexpr std::string_view kChunkEnd = "\r\n";
// A chunk's size line, its data and its end, and the last chunk after them.
constexpr std::size_t kMaxOfferParts = 4;
constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string PlainAnswer(int status,
                        std::string_view text,
                        bool close,
                        std::string_view content_type = kDefaultContentType,
                        HeaderList extra = {}) {
    Response response;
    response.status = status;
    response.headers = std::move(extra);
    response.headers.emplace_back("Content-Type", std::string(content_type));
    response.body = std::string(text);
    return Serialize(response, close);
}

bool IsAcceptedMethod(std::string_view method) {
    for (std::string_view m : kMethods) {
        if (m == method) return true;
    }
    return false;
}

// Transfer-Encoding must end in chunked, and never come with Content-Length:
// anything else lets a proxy and this server disagree on where a request ends.
bool IsSmuggling(const http::request_parser<http::string_body>::value_type& req) {
    auto te = req.find(http::field::transfer_encoding);
    if (te == req.end()) return false;
    if (req.find(http::field::content_length) != req.end()) return true;
    std::string_view value(te->value().data(), te->value().size());
    std::size_t comma = value.rfind(',');
    std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    return !detail::EqualsIgnoreCase(last, "chunked");
}

class Session;

}  // namespace

struct Server::Impl {
    Impl(const App& a, ServerOptions o)
        : app(a),
          options(std::move(o)),
          ios(MakeIoContexts(options)),
          pools(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxCpuThreads),
                options.workers ? options.workers : 1) {}

    static std::vector<std::unique_ptr<asio::io_context>> MakeIoContexts(const ServerOptions& options) {
        std::size_t n =
            options.io_threads != 0 ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::unique_ptr<asio::io_context>> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_unique<asio::io_context>(1));
        return out;
    }

    const App& app;
    ServerOptions options;
    // Counters outlive the I/O context: sessions update them when destroyed.
    std::atomic<std::size_t> connections{0};
    BodyBudget body_budget{options.limits.body_memory};
    SpoolDisk spool_disk{options.limits.spool_disk, options.limits.spool_dir};
    std::mutex in_flight_mutex;
    std::condition_variable in_flight_done;
    std::size_t in_flight = 0;          // requests read and not yet answered on the wire
    std::size_t handlers = 0;           // request coroutines not yet returned
    std::atomic<bool> stopping{false};  // Shutdown has begun: no new keep-alive
    bool stopped = false;               // Stop has torn the threads down

    // Every open session, so a stopping server can reach the idle ones.
    // Touched when a connection opens or closes, never per request.
    std::mutex sessions_mutex;
    std::list<std::weak_ptr<Session>> sessions;

    // One single-threaded I/O context per thread, each connection on one of
    // them: its handlers never race, so no strand and no shared queue lock.
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::size_t next_io = 0;  // round robin over ios, used by the accept loop only
    detail::OffloadPools pools;
    tcp::acceptor acceptor{*ios.front()};
    asio::steady_timer accept_retry{*ios.front()};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> io_threads;
    bool running = false;
    std::thread::id run_thread;  // the caller of Run(), serving the first I/O context
    bool banner_printed = false;

    void BeginRequest() {
        metrics::RequestStarted();
        std::lock_guard lock(in_flight_mutex);
        ++in_flight;
    }
    void EndRequest() {
        metrics::RequestFinished();
        std::lock_guard lock(in_flight_mutex);
        if (--in_flight == 0) in_flight_done.notify_all();
    }
    void BeginHandler() {
        std::lock_guard lock(in_flight_mutex);
        ++handlers;
    }
    void EndHandler() {
        std::lock_guard lock(in_flight_mutex);
        if (--handlers == 0) in_flight_done.notify_all();
    }

    std::list<std::weak_ptr<Session>>::iterator Remember(std::weak_ptr<Session> session) {
        std::lock_guard lock(sessions_mutex);
        return sessions.insert(sessions.end(), std::move(session));
    }
    void Forget(std::list<std::weak_ptr<Session>>::iterator at) {
        {
            std::lock_guard lock(sessions_mutex);
            sessions.erase(at);
        }
        // A stopping server waits for its last connection.
        if (--connections == 0 && stopping) {
            std::lock_guard lock(in_flight_mutex);
            in_flight_done.notify_all();
        }
    }
    // Waits until no connection is open and no request is in flight, or the deadline.
    bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(in_flight_mutex);
        return in_flight_done.wait_until(lock, deadline, [this] { return in_flight == 0 && connections == 0; });
    }
    // Runs `step` on each open session's own I/O thread.
    void ForEachSession(void (Session::*step)());

    void Accept();
    void PrintBanner();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Server::Impl& server) : socket_(std::move(socket)), server_(server) {
        ++server_.connections;
        metrics::ConnectionOpened();
    }
    ~Session() {
        if (answering_) server_.EndRequest();
        metrics::ConnectionClosed();
        server_.Forget(registration_);
    }

    tcp::socket::executor_type Executor() { return socket_.get_executor(); }

    void Start() {
        // Writes are tried at once and finished asynchronously when the
        // socket is full; the reads are asynchronous anyway.
        beast::error_code ignored;
        socket_.non_blocking(true, ignored);
        tcp::endpoint remote = socket_.remote_endpoint(ignored);
        if (!ignored) peer_ = remote.address().to_string();
        registration_ = server_.Remember(weak_from_this());
        ReadHeader();
    }

    // The server is stopping: a connection that waits for a next request
    // ends now. Ending only the reading side lets bytes already received
    // still be read and answered; an idle connection reads end of stream at
    // once and closes. Runs on the session's I/O thread, where the socket is
    // closed, so the descriptor is still this session's.
    void EndIfIdle() {
        if (awaiting_request_ && socket_.is_open()) ::shutdown(socket_.native_handle(), SHUT_RD);
    }

    // The stop's deadline has passed: whatever the connection is doing fails
    // at once, and it closes through its usual error paths.
    void Cut() {
        if (socket_.is_open()) ::shutdown(socket_.native_handle(), SHUT_RDWR);
    }

  private:
    // Between requests the connection only waits: no clock runs until the
    // next request's first byte.
    void ReadHeader() {
        awaiting_request_ = buffer_.size() == 0;
        if (awaiting_request_ && server_.stopping) ::shutdown(socket_.native_handle(), SHUT_RD);
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxBodyBytes);
        body_lease_.Release();  // the last request's body is done with
        // A body read in large pieces may have grown the buffer: the room
        // goes with the body's share of the budget.
        if (buffer_.capacity() > kMaxHeaderBytes) buffer_.shrink_to_fit();
        BoundBuffer();
        timed_out_ = false;
        if (buffer_.size() > 0) return ReadHead();  // pipelined: it has begun
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Close();
            self->ReadHead();
        });
    }

    void ReadHead() {
        awaiting_request_ = false;  // its first byte is here: a stop lets it finish
        clock_.HeadStarted(ReadClock::Clock::now());
        ArmDeadline();
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t header_bytes) {
                                    self->OnHeader(ec, header_bytes);
                                });
    }

    void OnHeader(beast::error_code ec, std::size_t header_bytes) {
        if (timed_out_) return Refuse(408, "Request Timeout");
        if (ec) return OnReadError(ec);
        // The parser bounds the request line and the header fields each on
        // their own; together they must fit as well.
        if (header_bytes > kMaxHeaderBytes) return Refuse(431, "Request Header Fields Too Large");
        if (IsSmuggling(parser_->get())) return Refuse(400, "Bad Request: invalid Transfer-Encoding");
        // Without a body the request is complete: reading on would only post
        // the completion through the queue once more.
        if (parser_->is_done()) return OnRead({});
        // A declared length is held in full before a byte of it is read: the
        // parser reserves it at once.
        if (!HoldBody()) return RefuseBusy();
        clock_.BodyStarted(ReadClock::Clock::now());
        ArmDeadline();
        ReadBody();
    }

    // Beast reads into the buffer until the parser can go on, and fails with
    // buffer_overflow (answered 400) once the buffer cannot grow: so a line
    // that never ends, in the head, a chunk-size line or the trailers, takes
    // no more than this. The parser moves body bytes out of the buffer as
    // they come, so besides a declared body's rest it holds only the head,
    // one chunk-size line or the trailers, and the start of a next request.
    void BoundBuffer() {
        std::size_t bound = kMaxHeaderBytes;
        if (parser_->is_header_done()) bound += parser_->content_length_remaining().value_or(0);
        buffer_.max_size(std::max(bound, buffer_.size()));
    }

    // The body comes in pieces, so that its pace and its memory are checked
    // as it arrives.
    void ReadBody() {
        BoundBuffer();
        http::async_read_some(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) { self->OnBody(ec, bytes); });
    }

    void OnBody(beast::error_code ec, std::size_t bytes) {
        if (timed_out_) return Refuse(408, "Request Timeout");
        if (ec) return OnReadError(ec);
        clock_.BodyArrived(bytes, ReadClock::Clock::now());
        if (!HoldBody()) return RefuseBusy();
        if (parser_->is_done()) return OnRead({});
        ReadBody();
    }

    // Takes the body's memory from the server's budget: its declared length,
    // or what a chunked body has grown to.
    bool HoldBody() {
        std::uint64_t bytes =
            std::max<std::uint64_t>(parser_->content_length().value_or(0), parser_->get().body().capacity());
        return body_lease_.Hold(server_.body_budget, bytes);
    }

    void RefuseBusy() { Refuse(503, "Service Unavailable", {{"Retry-After", "1"}}); }

    // The timer runs while a request is being read; when it fires, the
    // deadline may have moved on (a body earns time as it arrives), or no
    // request may be being read. It is left to run out rather than cancelled
    // when a request has been read, and only set again when a deadline comes
    // before the one it waits for: a keep-alive connection then costs no
    // timer work per request.
    void ArmDeadline() {
        ReadClock::Clock::time_point deadline = clock_.Deadline();
        if (deadline == ReadClock::Clock::time_point::max()) return;
        if (timer_armed_ && timer_expiry_ <= deadline) return;
        timer_armed_ = true;
        timer_expiry_ = deadline;
        read_timer_.expires_at(deadline);  // a later wait still pending ends as aborted
        read_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec) return;  // replaced by an earlier one, or the connection closed
            self->timer_armed_ = false;
            if (ReadClock::Clock::now() < self->clock_.Deadline()) return self->ArmDeadline();
            // The pending read ends with operation_aborted and its handler answers.
            self->timed_out_ = true;
            beast::error_code ignored;
            self->socket_.cancel(ignored);
        });
    }

    void StopReading() { clock_.Stop(); }

    void OnRead(beast::error_code ec) {
        if (ec) return OnReadError(ec);
        StopReading();
        const metrics::Clock::time_point read_at = metrics::Clock::now();
        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        keep_alive_ = message.keep_alive();

        Request request;
        request.method = std::string(message.method_string());
        if (!IsAcceptedMethod(request.method)) {
            metrics::CountRefused(400);
            return Write(PlainAnswer(400, "Invalid http method", CloseAfterAnswer()), CloseAfterAnswer());
        }
        request.target = std::string(message.target());
        if (!detail::IsAcceptedTarget(request.method, request.target)) {
            metrics::CountRefused(400);
            return Write(PlainAnswer(400, "Bad Request: invalid target", true), true);
        }
        request.version = message.version();
        request.peer = peer_;
        request.headers.reserve(16);
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = std::move(message.body());

        answering_ = true;
        server_.BeginRequest();
        // Shared, as the coroutine body that holds it must be copyable.
        auto context = std::make_shared<Context>(server_.app, std::move(request));
        if (!server_.app.HasRoute(*context)) {
            // Only middleware and the not-found answer run: nothing waits, so
            // no coroutine is needed.
            server_.app.Handle(*context);
            CountAnswered(*context, read_at);
            bool close = CloseAfterAnswer();
            return Write(Serialize(context->response(), close), close);
        }
        // The handler runs here, on this I/O thread, as a coroutine: where it
        // waits (a statement, a password hash, the outbound search) the thread
        // serves other connections meanwhile.
        auto handler = std::make_shared<detail::Coroutine>(
            socket_.get_executor(), server_.pools,
            [self = shared_from_this(), context = std::move(context), read_at]() mutable {
                // HTTP/1.0 knows no chunks: its answer is spooled whole and
                // goes with its length.
                Channel channel(*self, context->request().version >= 11);
                context->Attach(&channel);
                self->server_.app.Handle(*context);
                context->Attach(nullptr);
                CountAnswered(*context, read_at);
                self->close_after_ = self->CloseAfterAnswer() || channel.close_announced;
                bool cut = context->AnswerCut();
                if (!cut && context->AnswerStarted()) cut = !channel.Finish(*context);
                self->cut_ = cut;
                if (cut) {
                    LogCutAnswer(*context);
                } else if (!context->AnswerStarted()) {
                    self->answer_ = Serialize(context->response(), self->close_after_);
                }
                context.reset();
            },
            [self = shared_from_this()] {
                self->server_.EndHandler();
                self->producing_ = false;
                if (self->cut_ || self->send_failed_) return self->Abandon();
                self->Send(false);
            });
        server_.BeginHandler();
        sent_ = 0;
        producing_ = true;
        handler->Start();
    }

    // A stopping server ends keep-alive with the answer being made.
    bool CloseAfterAnswer() const { return !keep_alive_ || server_.stopping; }

    // Streams an answer from inside the request's coroutine. Each chunk goes
    // to the socket as far as the socket takes it at once; the rest is
    // spooled and sent as the client reads, while the handler goes on at the
    // database's pace: a client that stops reading holds neither the request
    // nor its database connection, only the spool, until the send deadline.
    // An HTTP/1.0 answer is spooled whole, as its length goes first.
    class Channel final : public AnswerChannel {
      public:
        Channel(Session& session, bool chunked) : session_(session), chunked_(chunked) {}

        bool SendChunk(const Response& head, std::string_view piece) override {
            if (session_.send_failed_) return false;
            if (!chunked_) return session_.SpoolBytes({piece});
            std::string prefix;
            if (!head_sent_) {
                close_announced = session_.CloseAfterAnswer();
                prefix = Serialize(head, close_announced, Framing::kChunked);
                head_sent_ = true;
            }
            prefix += ChunkSizeLine(piece.size());
            return session_.Offer({prefix, piece, kChunkEnd});
        }

        // After the handler, of a started answer not cut: the rest of the
        // body as the last chunk and the end, or the head with the length
        // and the rest. False when the connection cannot take it.
        bool Finish(const Context& c) {
            const std::string& rest = c.response().body;
            if (!chunked_) {
                if (!session_.SpoolBytes({rest})) return false;
                session_.answer_ =
                    Serialize(c.response(), session_.close_after_, Framing::kSpooled, session_.spool_->Total());
                return true;
            }
            if (rest.empty()) return session_.Offer({kLastChunk});
            return session_.Offer({ChunkSizeLine(rest.size()), rest, kChunkEnd, kLastChunk});
        }

        bool close_announced = false;  // the headers said Connection: close

      private:
        Session& session_;
        const bool chunked_;
        bool head_sent_ = false;
    };

    // A started answer that cannot be completed: one line on standard
    // output, as a failed statement gets, and the connection ends.
    static void LogCutAnswer(const Context& c) {
        std::string line = "answer cut short: ";
        line += c.Method();
        line += ' ';
        line += c.Path();
        line += '\n';
        WriteAllStdout(line);
    }

    // Ends the connection without the rest of the answer.
    void Abandon() {
        answer_.clear();
        answer_.shrink_to_fit();
        spool_.reset();
        if (answering_) {
            answering_ = false;
            server_.EndRequest();
        }
        Close();
    }

    void OnReadError(beast::error_code ec) {
        StopReading();
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == http::error::partial_message) {
            return Close();
        }
        if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
        if (ec == http::error::body_limit) return Refuse(413, "Request Entity Too Large");
        if (ec.category() != http::make_error_code(http::error::bad_target).category()) {
            return Close();  // a socket failure: nobody to answer
        }
        return Refuse(400, ec.message());
    }

    // Answers a request that is not read to its end, and closes.
    void Refuse(int status, std::string_view text, HeaderList headers = {}) {
        metrics::CountRefused(status);
        StopReading();
        parser_.reset();
        body_lease_.Release();
        Write(PlainAnswer(status, text, true, kDefaultContentType, std::move(headers)), true);
    }

    void Write(std::string answer, bool close) {
        answer_ = std::move(answer);
        sent_ = 0;
        close_after_ = close;
        Send(false);
    }

    // Adds bytes of a streamed answer to its spool, made for the first.
    // False, the connection failing, when the spool cannot take them.
    bool SpoolBytes(std::initializer_list<std::string_view> parts) {
        if (send_failed_) return false;
        if (!spool_) spool_ = std::make_unique<Spool>(server_.spool_disk);
        for (std::string_view part : parts) {
            Spool::Added added = spool_->Add(part);
            if (added == Spool::Added::kHeld) continue;
            if (added == Spool::Added::kDiskFull) metrics::CountSpoolOverflow();
            SendFailed();
            return false;
        }
        return true;
    }

    // Hands bytes of a streamed answer to the connection: what the socket
    // takes at once goes now when nothing waits before them, the rest is
    // spooled and sent as the client reads. A client that keeps up never
    // fills the spool. False once the connection has failed.
    bool Offer(std::initializer_list<std::string_view> parts) {
        if (send_failed_) return false;
        std::size_t written = 0;
        if (!writing_ && sent_ == answer_.size() && (!spool_ || spool_->Pending() == 0)) {
            std::array<asio::const_buffer, kMaxOfferParts> buffers{};
            std::size_t count = 0;
            for (std::string_view part : parts) buffers.at(count++) = asio::buffer(part.data(), part.size());
            beast::error_code ec;
            written = socket_.write_some(buffers, ec);
            if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
                SendFailed();
                return false;
            }
        }
        for (std::string_view part : parts) {
            std::size_t gone = std::min(written, part.size());
            written -= gone;
            part.remove_prefix(gone);
            if (!part.empty() && !SpoolBytes({part})) return false;
        }
        Send(false);
        return !send_failed_;
    }

    // Sends what is ready: answer_ from sent_ on, then the spool. The socket
    // is tried at once: most answers fit in its buffer and are done right
    // here, with no trip through the loop's queue. When it is full, the rest
    // waits until the client takes more, within the send deadline. The
    // answer ends once all of it is sent and the handler is done.
    void Send(bool after_wait) {
        if (writing_ || send_failed_) return;
        bool progressed = false;
        for (;;) {
            std::string_view next;
            if (sent_ < answer_.size()) {
                next = std::string_view(answer_).substr(sent_);
            } else if (spool_) {
                Result<std::string_view> spooled = spool_->Next();
                if (!spooled) return SendFailed();
                next = *spooled;
            }
            if (next.empty()) {
                if (!producing_) FinishAnswer();
                return;
            }
            beast::error_code ec;
            std::size_t n = socket_.write_some(asio::buffer(next.data(), next.size()), ec);
            if (n > 0) {
                progressed = true;
                if (sent_ < answer_.size()) {
                    sent_ += n;
                } else {
                    spool_->Consume(n);
                }
            }
            if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return SendFailed();
            if (n < next.size()) break;  // the socket is full
        }
        // The client is timed from its last byte taken, or from when the
        // answer began to wait for it.
        if (progressed || !after_wait) waiting_since_ = std::chrono::steady_clock::now();
        writing_ = true;
        ArmSendDeadline();
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
            self->writing_ = false;
            if (self->send_failed_) return;
            if (ec) return self->SendFailed();
            self->Send(true);
        });
    }

    // Runs while an answer waits for its client. Like the read timer, it is
    // set once and, when it fires, set again from the client's last byte
    // taken if that came since: a client that keeps reading costs no timer
    // work per write.
    void ArmSendDeadline() {
        const std::chrono::milliseconds timeout = server_.options.limits.send_timeout;
        if (timeout.count() == 0 || send_timer_armed_) return;
        if (!send_timer_) send_timer_.emplace(socket_.get_executor());
        send_timer_armed_ = true;
        send_timer_->expires_at(waiting_since_ + timeout);
        send_timer_->async_wait([self = shared_from_this(), timeout](beast::error_code ec) {
            self->send_timer_armed_ = false;
            if (ec || !self->writing_ || self->send_failed_) return;
            if (std::chrono::steady_clock::now() < self->waiting_since_ + timeout) return self->ArmSendDeadline();
            metrics::CountSendTimeout();
            self->SendFailed();
        });
    }

    // The connection cannot take the answer: it failed, its client took
    // nothing for the send timeout, or the spool is full. The spool goes and
    // the connection ends at once; a handler still running finds out at its
    // next chunk, and the answer is abandoned when it returns.
    void SendFailed() {
        send_failed_ = true;
        spool_.reset();
        if (producing_) return Close();
        Abandon();
    }

    void FinishAnswer() {
        answer_.clear();
        answer_.shrink_to_fit();
        spool_.reset();
        if (answering_) {
            answering_ = false;
            server_.EndRequest();
        }
        if (close_after_) return Linger();
        ReadHeader();
    }

    // Ends our side, then reads and drops what the client still sends until it
    // closes too (or a short grace ends): closing with unread bytes would send
    // a reset that can destroy the answer before the client reads it.
    void Linger() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        buffer_.clear();
        buffer_.shrink_to_fit();
        body_lease_.Release();
        drain_ = std::make_unique<char[]>(kDrainChunk);
        linger_timer_.emplace(socket_.get_executor());
        linger_timer_->expires_after(kLingerGrace);
        linger_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->Close();
        });
        Drain();
    }

    void Drain() {
        socket_.async_read_some(asio::buffer(drain_.get(), kDrainChunk),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec) return self->Drain();
                                    if (self->linger_timer_) self->linger_timer_->cancel();
                                    self->Close();
                                });
    }

    void Close() {
        read_timer_.cancel();  // its wait holds the session
        timer_armed_ = false;
        if (send_timer_) send_timer_->cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    Server::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    ReadClock clock_{server_.options.limits};
    asio::steady_timer read_timer_{socket_.get_executor()};
    bool timer_armed_ = false;  // a wait of read_timer_ is pending, for timer_expiry_
    ReadClock::Clock::time_point timer_expiry_;
    BodyBudget::Lease body_lease_;
    std::string answer_;                            // sent first: a whole answer, or a spooled one's head
    std::size_t sent_ = 0;                          // of answer_
    std::unique_ptr<Spool> spool_;                  // a streamed answer's bytes not sent yet
    bool producing_ = false;                        // the handler runs and may add to the spool
    bool writing_ = false;                          // waiting for the socket to take more
    bool send_failed_ = false;                      // the answer cannot be sent: the connection ends
    std::optional<asio::steady_timer> send_timer_;  // made for the first answer that waits
    bool send_timer_armed_ = false;
    std::chrono::steady_clock::time_point waiting_since_;  // the client's last byte taken
    std::optional<asio::steady_timer> linger_timer_;
    std::unique_ptr<char[]> drain_;  // only while lingering: idle sessions stay small
    bool keep_alive_ = true;
    bool close_after_ = false;
    bool cut_ = false;        // the streamed answer cannot be completed
    bool answering_ = false;  // counted in the server's in-flight requests
    bool timed_out_ = false;  // the request being read had its time: answer 408
    // Waiting for the first byte of a next request. Written by whichever
    // thread starts the read, read by the I/O thread when the server stops.
    std::atomic<bool> awaiting_request_{false};
    std::list<std::weak_ptr<Session>>::iterator registration_;
    std::string peer_;  // the client's address, for the login throttle
};

// Answers a connection beyond the limit and closes it.
void RefuseConnection(tcp::socket socket) {
    auto sock = std::make_shared<tcp::socket>(std::move(socket));
    auto answer = std::make_shared<std::string>(PlainAnswer(
        503, "The connection cannot be served because Server.Concurrency limit exceeded", true, "text/plain"));
    asio::async_write(*sock, asio::buffer(*answer), [sock, answer](beast::error_code, std::size_t) {
        beast::error_code ignored;
        sock->shutdown(tcp::socket::shutdown_send, ignored);
        sock->close(ignored);
    });
}

}  // namespace

void Server::Impl::ForEachSession(void (Session::*step)()) {
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(sessions_mutex);
        for (const std::weak_ptr<Session>& weak : sessions) {
            if (std::shared_ptr<Session> session = weak.lock()) open.push_back(std::move(session));
        }
    }
    // Dropping the last reference of a session locks sessions_mutex: done
    // outside it, on the session's thread.
    for (std::shared_ptr<Session>& session : open) {
        tcp::socket::executor_type ex = session->Executor();
        asio::post(ex, [session = std::move(session), step] { ((*session).*step)(); });
    }
}

void Server::Impl::Accept() {
    asio::io_context& target = *ios[next_io++ % ios.size()];
    acceptor.async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            accept_retry.expires_after(kAcceptRetry);
            accept_retry.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec) Accept();
            });
            return;
        }
        metrics::ConnectionAccepted();
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (connections.load() >= kMaxConnections) {
            RefuseConnection(std::move(socket));
        } else {
            std::make_shared<Session>(std::move(socket), *this)->Start();
        }
        Accept();
    });
}

void Server::Impl::PrintBanner() {
    if (!options.banner || banner_printed) return;
    banner_printed = true;
    const char* term = std::getenv("TERM");
    const char* no_color = std::getenv("NO_COLOR");
    bool colour = ::isatty(STDOUT_FILENO) && !(term && std::string_view(term) == "dumb") &&
                  !(no_color && std::string_view(no_color) == "1");
    std::string port = std::to_string(acceptor.local_endpoint().port());
    std::string handlers = std::to_string(app.HandlerCount());
    std::string pid = std::to_string(::getpid());

    auto dots = [](std::string_view label, std::string_view value, std::size_t width) {
        std::string line(label);
        line += ' ';
        std::size_t used = label.size() + 1 + value.size() + 1;
        line.append(used < width ? width - used : 3, '.');
        line += ' ';
        line += value;
        return line;
    };
    constexpr std::size_t kColumn = 28;
    std::vector<std::string> lines = {
        std::string(kServerName) + " " + std::string(kServerVersion),
        "http://127.0.0.1:" + port,
        "(bound on host " + options.host + " and port " + port + ")",
        "",
        dots("Handlers", handlers, kColumn) + "  " + dots("Processes", "1", kColumn),
        dots("Prefork", "Disabled", kColumn) + "  " + dots("PID", pid, kColumn),
    };
    std::size_t inner = 0;
    for (const std::string& l : lines) inner = std::max(inner, l.size());
    inner += 4;

    std::string_view frame_on = colour ? "\x1b[90m" : "";
    std::string_view name_on = colour ? "\x1b[1;36m" : "";
    std::string_view off = colour ? "\x1b[0m" : "";
    auto horizontal = [&](std::string_view left, std::string_view right) {
        std::string s(frame_on);
        s += left;
        for (std::size_t i = 0; i < inner; ++i) s += "─";
        s += right;
        s += off;
        s += '\n';
        return s;
    };
    std::string out = "\n";
    out += horizontal("┌", "┐");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        std::size_t left = (inner - l.size()) / 2;
        std::size_t right = inner - l.size() - left;
        out += frame_on;
        out += "│";
        out += off;
        out.append(left, ' ');
        if (i == 0) out += name_on;
        out += l;
        if (i == 0) out += off;
        out.append(right, ' ');
        out += frame_on;
        out += "│";
        out += off;
        out += '\n';
    }
    out += horizontal("└", "┘");
    WriteAllStdout(out);
}

Server::Server(const App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}

Server::~Server() { Stop(); }

Status Server::Listen() {
    std::string address = impl_->options.host + ":" + std::to_string(impl_->options.port);
    auto fail = [&](const beast::error_code& ec) { return Fail("listen tcp " + address + ": " + ec.message()); };
    beast::error_code ec;
    asio::ip::address ip = asio::ip::make_address_v4(impl_->options.host, ec);
    if (ec) return fail(ec);
    tcp::endpoint endpoint(ip, impl_->options.port);
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail(ec);
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail(ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
        acceptor.close();
        return fail(ec);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close();
        return fail(ec);
    }
    impl_->PrintBanner();
    impl_->Accept();
    return {};
}

uint16_t Server::Port() const {
    beast::error_code ec;
    tcp::endpoint endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void Server::Start() {
    Impl& s = *impl_;
    if (s.running) return;
    s.running = true;
    for (auto& io : s.ios) s.work.push_back(asio::make_work_guard(*io));
    for (auto& io : s.ios) s.io_threads.emplace_back([&io] { io->run(); });
}

void Server::Run() {
    Impl& s = *impl_;
    if (s.running) return;
    s.running = true;
    for (auto& io : s.ios) s.work.push_back(asio::make_work_guard(*io));
    for (std::size_t i = 1; i < s.ios.size(); ++i) s.io_threads.emplace_back([&s, i] { s.ios[i]->run(); });
    s.run_thread = std::this_thread::get_id();
    s.ios.front()->run();
}

bool Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
    Impl& s = *impl_;
    s.stopping = true;
    // Stop taking connections; answers already being made still go out.
    asio::dispatch(*s.ios.front(), [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        s.accept_retry.cancel();
    });
    if (!s.running) return true;
    s.ForEachSession(&Session::EndIfIdle);
    if (s.WaitUntilIdle(deadline)) return true;
    s.ForEachSession(&Session::Cut);
    return s.WaitUntilIdle(std::chrono::steady_clock::now() + kCutGrace);
}

void Server::AwaitTurn(std::function<void()> turned) {
    Impl& s = *impl_;
    auto left = std::make_shared<std::atomic<std::size_t>>(s.ios.size());
    auto done = std::make_shared<std::function<void()>>(std::move(turned));
    for (auto& io : s.ios) {
        asio::post(*io, [left, done] {
            if (--*left == 0) (*done)();
        });
    }
}

void Server::Stop() {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    if (!s.stopping) Shutdown(std::chrono::steady_clock::now() + kStopGrace);
    if (s.running) {
        // A handler still waiting (on the database, say) is let finish, as its
        // loop must keep running for it: a coroutine left suspended when the
        // loops stop could never end cleanly. Bounded, so a statement that
        // never returns cannot hold the process.
        bool on_io_thread = s.run_thread == std::this_thread::get_id() ||
                            std::any_of(s.io_threads.begin(), s.io_threads.end(),
                                        [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        std::unique_lock lock(s.in_flight_mutex);
        if (!on_io_thread) {
            s.in_flight_done.wait_for(lock, kStopGrace, [&s] { return s.handlers == 0; });
        }
    }
    s.work.clear();
    for (auto& io : s.ios) io->stop();
    for (std::thread& t : s.io_threads) {
        if (t.get_id() != std::this_thread::get_id()) t.join();
    }
    s.io_threads.clear();
    s.pools.cpu.join();
    s.pools.blocking.join();
}

}  // namespace tenvar::web

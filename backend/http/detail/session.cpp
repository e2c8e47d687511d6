// One connection of the main port: reads requests with Beast, runs each
// handler as a coroutine on the connection's I/O thread, and hands the
// answers to its AnswerStream. One job, kept whole though longer than most
// files: it is one state machine whose every step's completion starts the
// next (read a request, run it, answer it, read again or linger), so its
// steps call each other and would only be split by indirect calls on the
// request path.
#include "http/detail/session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "codec/text.hpp"
#include "http/detail/answer_stream.hpp"
#include "http/detail/charged_body.hpp"
#include "http/detail/coroutine.hpp"
#include "http/detail/server_state.hpp"
#include "http/detail/wire.hpp"
#include "http/read_clock.hpp"
#include "metrics/metrics.hpp"
#include "support/arena.hpp"
#include "support/ip_address.hpp"
#include "support/log.hpp"
#include "web/request_metrics.hpp"
#include "web/target.hpp"

namespace tenvar::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The request line and the headers must fit in the read buffer, and so must
// a chunked body's chunk-size lines with their extensions, and its trailers:
// the buffer holds no more than this, as body bytes go on into the body.
constexpr std::size_t kMaxHeaderBytes = 4096;
// Where a trusted proxy names the client a request's bytes are charged to.
constexpr std::string_view kForwardedFor = "X-Forwarded-For";
// Connections served at once; one more is refused with 503.
constexpr std::size_t kMaxConnections = 262'144;
// How long a closing connection's unread input is still drained.
constexpr auto kLingerGrace = std::chrono::seconds(2);
constexpr std::size_t kDrainChunk = 16384;
// Memory for a request head's fields, taken when its first byte comes and
// given back once the head is in its context: enough for a usual head, and
// idle connections hold none.
constexpr std::size_t kFieldsBytes = 1024;

bool IsAcceptedMethod(std::string_view method) {
    for (std::string_view m : web::kMethods) {
        if (m == method) return true;
    }
    return false;
}

// The parser keeps the head's fields in the arena of the request's reading.
using FieldAllocator = std::pmr::polymorphic_allocator<char>;
using RequestParser = bhttp::request_parser<ChargedBody, FieldAllocator>;
using RequestMessage = RequestParser::value_type;

// What reading one request takes, made when its first byte comes and gone
// once the request is in its context: idle connections hold none of it, and
// the head's fields cost no allocation each.
struct RequestReading {
    Arena<kFieldsBytes> fields;  // before the parser, which goes first
    RequestParser parser{std::piecewise_construct, std::make_tuple(),
                         std::make_tuple(FieldAllocator(fields.Resource()))};
};

// Transfer-Encoding must end in chunked, and never come with Content-Length:
// anything else lets a proxy and this server disagree on where a request ends.
bool IsSmuggling(const RequestMessage& req) {
    auto te = req.find(bhttp::field::transfer_encoding);
    if (te == req.end()) return false;
    if (req.find(bhttp::field::content_length) != req.end()) return true;
    std::string_view value(te->value().data(), te->value().size());
    std::size_t comma = value.rfind(',');
    std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    return !codec::EqualsIgnoreCase(last, "chunked");
}

// A started answer that cannot be completed: one line on standard output, as
// a failed statement gets, and the connection ends.
void LogCutAnswer(const web::Context& c) {
    std::string line = "answer cut short: ";
    line += c.Method();
    line += ' ';
    line += c.Path();
    line += '\n';
    WriteStdout(line);
    // The connection ends right after, with no answer to cork: the line goes first.
    FlushStdout();
}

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

class Session final : public std::enable_shared_from_this<Session>, private StreamOwner {
  public:
    Session(tcp::socket socket, ServerState& state) : socket_(std::move(socket)), state_(state) {
        ++state_.connections;
        metrics::ConnectionOpened();
    }
    ~Session() {
        if (answering_) state_.EndRequest();
        metrics::ConnectionClosed();
        state_.Forget(registration_);
    }

    tcp::socket::executor_type Executor() { return socket_.get_executor(); }

    void Start() {
        // Writes are tried at once and finished asynchronously when the
        // socket is full; the reads are asynchronous anyway.
        beast::error_code ignored;
        socket_.non_blocking(true, ignored);
        tcp::endpoint remote = socket_.remote_endpoint(ignored);
        if (!ignored) {
            peer_ = remote.address().to_string();
            if (std::optional<IpAddress> address = IpAddress::Parse(peer_)) peer_address_ = *address;
        }
        registration_ = state_.Remember(weak_from_this());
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
        if (awaiting_request_ && state_.stopping) ::shutdown(socket_.native_handle(), SHUT_RD);
        reading_.reset();
        body_lease_.Release();  // the last request's body is done with
        if (buffer_.capacity() > kMaxHeaderBytes) buffer_.shrink_to_fit();
        BoundBuffer();
        timed_out_ = false;
        if (buffer_.size() > 0) return ReadHead();  // pipelined: it has begun
        if (buffer_.capacity() > 0) return AwaitNextRequest();
        // A new connection takes no buffer until its first byte.
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Close();
            self->ReadHead();
        });
    }

    // A connection that has served a request keeps its buffer anyway, so it
    // waits by reading into it: a read that finds the socket drained is only
    // queued, where a wait would re-arm the descriptor with a system call.
    void AwaitNextRequest() {
        std::size_t room = std::min(std::max<std::size_t>(512, buffer_.capacity()), buffer_.max_size());
        socket_.async_read_some(buffer_.prepare(room),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    if (ec) return self->Close();
                                    self->buffer_.commit(bytes);
                                    self->ReadHead();
                                });
    }

    void ReadHead() {
        reading_ = std::make_unique<RequestReading>();
        reading_->parser.header_limit(kMaxHeaderBytes);
        reading_->parser.body_limit(kMaxBodyBytes);
        awaiting_request_ = false;  // its first byte is here: a stop lets it finish
        clock_.HeadStarted(ReadClock::Clock::now());
        ArmDeadline();
        bhttp::async_read_header(socket_, buffer_, reading_->parser,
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
        if (IsSmuggling(reading_->parser.get())) return Refuse(400, "Bad Request: invalid Transfer-Encoding");
        client_ = ClientOf(peer_address_, ForwardedFor(), state_.limits.trusted_proxies);
        // Without a body the request is complete: reading on would only post
        // the completion through the queue once more.
        if (reading_->parser.is_done()) return OnRead({});
        // The body is charged to its client as its bytes arrive, never for
        // the length its head declares.
        body_lease_.Bind(state_.body_budget, client_);
        reading_->parser.get().body().lease = &body_lease_;
        clock_.BodyStarted(ReadClock::Clock::now());
        ArmDeadline();
        ReadBody();
    }

    // The last entry of the head's last X-Forwarded-For field, if any.
    std::optional<std::string_view> ForwardedFor() const {
        if (state_.limits.trusted_proxies.Empty()) return std::nullopt;
        std::optional<std::string_view> last;
        for (const auto& field : reading_->parser.get()) {
            const beast::string_view name = field.name_string();
            if (codec::EqualsIgnoreCase({name.data(), name.size()}, kForwardedFor)) {
                last = std::string_view(field.value().data(), field.value().size());
            }
        }
        if (!last) return std::nullopt;
        return LastListEntry(*last);
    }

    // Beast reads into the buffer until the parser can go on, and fails with
    // buffer_overflow (answered 400) once the buffer cannot grow: so a line
    // that never ends, in the head, a chunk-size line or the trailers, takes
    // no more than this. The parser moves body bytes out of the buffer as
    // they come, so it holds only the head, one chunk-size line or the
    // trailers, the body bytes of one read, and the start of a next request.
    void BoundBuffer() { buffer_.max_size(std::max(kMaxHeaderBytes, buffer_.size())); }

    // The body comes in pieces, so that its pace and its memory are checked
    // as it arrives.
    void ReadBody() {
        BoundBuffer();
        bhttp::async_read_some(
            socket_, buffer_, reading_->parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) { self->OnBody(ec, bytes); });
    }

    void OnBody(beast::error_code ec, std::size_t bytes) {
        if (timed_out_) return Refuse(408, "Request Timeout");
        // The body could not grow within BODY_MEMORY or its client's share.
        if (ec && reading_->parser.get().body().refused) return RefuseBusy();
        if (ec) return OnReadError(ec);
        clock_.BodyArrived(bytes, ReadClock::Clock::now());
        if (reading_->parser.is_done()) return OnRead({});
        ReadBody();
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
        // The request goes into its context, in the context's own memory;
        // the parser's message, whose fields live in the reading's memory, is gone
        // and that memory given back before the handler runs.
        enum class Refused { kNo, kMethod, kTarget } refused = Refused::kNo;
        // Shared, as the coroutine body that holds it must be copyable.
        std::shared_ptr<web::Context> context;
        {
            RequestMessage message = reading_->parser.release();
            keep_alive_ = message.keep_alive();
            const beast::string_view method = message.method_string();
            const beast::string_view target = message.target();
            if (!IsAcceptedMethod({method.data(), method.size()})) {
                refused = Refused::kMethod;
            } else if (!web::IsAcceptedTarget({method.data(), method.size()}, {target.data(), target.size()})) {
                refused = Refused::kTarget;
            } else {
                context = std::make_shared<web::Context>(state_.app, [&](web::Request& request) {
                    request.method.assign(method.data(), method.size());
                    request.target.assign(target.data(), target.size());
                    request.version = message.version();
                    request.peer = peer_;
                    std::size_t fields = 0;
                    for ([[maybe_unused]] const auto& field : message) ++fields;
                    request.headers.reserve(fields);
                    for (const auto& field : message) {
                        const beast::string_view name = field.name_string();
                        const beast::string_view value = field.value();
                        request.headers.emplace_back(std::string_view(name.data(), name.size()),
                                                     std::string_view(value.data(), value.size()));
                    }
                    request.body = std::move(message.body().text);
                });
            }
        }
        reading_.reset();  // the head is in its context now
        if (refused == Refused::kMethod) {
            metrics::CountRefused(400);
            return Write(PlainAnswer(400, "Invalid http method", CloseAfterAnswer()), CloseAfterAnswer());
        }
        if (refused == Refused::kTarget) {
            metrics::CountRefused(400);
            return Write(PlainAnswer(400, "Bad Request: invalid target", true), true);
        }

        answering_ = true;
        state_.BeginRequest();
        stream_.SetClient(client_);
        if (!state_.app.HasRoute(*context)) {
            // Only middleware and the not-found answer run: nothing waits, so
            // no coroutine is needed.
            state_.app.Handle(*context);
            web::CountAnswered(*context, read_at);
            bool close = CloseAfterAnswer();
            return Write(Serialize(context->response(), close), close);
        }
        // The handler runs here, on this I/O thread, as a coroutine: where it
        // waits (a statement, a password hash, the outbound search) the thread
        // serves other connections meanwhile.
        auto handler = std::make_shared<Coroutine>(
            socket_.get_executor(), state_.pools,
            [self = shared_from_this(), context = std::move(context), read_at]() mutable {
                // HTTP/1.0 knows no chunks: its answer is spooled whole and
                // goes with its length.
                StreamChannel channel(self->stream_, context->request().version >= 11, self->keep_alive_, self->state_);
                context->Attach(&channel);
                self->state_.app.Handle(*context);
                context->Attach(nullptr);
                web::CountAnswered(*context, read_at);
                self->close_after_ = self->CloseAfterAnswer() || channel.close_announced;
                bool cut = context->AnswerCut();
                if (!cut && context->AnswerStarted()) cut = !channel.Finish(*context, self->close_after_);
                self->cut_ = cut;
                if (cut) {
                    LogCutAnswer(*context);
                } else if (!context->AnswerStarted()) {
                    self->stream_.SetHead(Serialize(context->response(), self->close_after_));
                }
                context.reset();
            },
            [self = shared_from_this()] {
                self->state_.EndHandler();
                self->stream_.Produced();
                if (self->cut_ || self->stream_.Failed()) return self->Abandon();
                if (self->stream_.Send()) self->FinishAnswer();
            });
        state_.BeginHandler();
        stream_.Begin();
        handler->Start();
    }

    bool CloseAfterAnswer() const { return detail::CloseAfterAnswer(keep_alive_, state_); }

    // Ends the connection without the rest of the answer.
    void Abandon() {
        stream_.Clear();
        if (answering_) {
            answering_ = false;
            state_.EndRequest();
        }
        Close();
    }

    void OnReadError(beast::error_code ec) {
        StopReading();
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == bhttp::error::partial_message) {
            return Close();
        }
        if (ec == bhttp::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
        if (ec == bhttp::error::body_limit) return Refuse(413, "Request Entity Too Large");
        if (ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
            return Close();  // a socket failure: nobody to answer
        }
        return Refuse(400, ec.message());
    }

    // Answers a request that is not read to its end, and closes.
    void Refuse(int status, std::string_view text, web::HeaderList headers = {}) {
        metrics::CountRefused(status);
        StopReading();
        reading_.reset();
        body_lease_.Release();
        Write(PlainAnswer(status, text, true, kDefaultContentType, std::move(headers)), true);
    }

    void Write(std::string answer, bool close) {
        stream_.Put(std::move(answer));
        close_after_ = close;
        if (stream_.Send()) FinishAnswer();
    }

    // StreamOwner: how an answer that waited for its client ended.
    void AnswerSent() override { FinishAnswer(); }
    void AnswerFailed() override {
        if (stream_.Producing()) return Close();
        Abandon();
    }
    std::shared_ptr<void> Keep() override { return shared_from_this(); }

    void FinishAnswer() {
        stream_.Clear();
        if (answering_) {
            answering_ = false;
            state_.EndRequest();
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
        stream_.CancelDeadline();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    ServerState& state_;
    beast::flat_buffer buffer_;
    std::unique_ptr<RequestReading> reading_;  // while a request is being read
    ReadClock clock_{state_.limits};
    asio::steady_timer read_timer_{socket_.get_executor()};
    bool timer_armed_ = false;  // a wait of read_timer_ is pending, for timer_expiry_
    ReadClock::Clock::time_point timer_expiry_;
    ClientBudget::Lease body_lease_;  // the body being read, charged to client_
    AnswerStream stream_{socket_, state_.spool, state_.limits.send_timeout, *this};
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
    ServerState::Registration registration_;
    std::string peer_;  // the client's address, for the login throttle
    IpAddress peer_address_;
    IpAddress client_;  // the request's client (the peer, or a trusted proxy's X-Forwarded-For): what it holds is
                        // charged to it
};

namespace {

// Runs `step` on each open session's own I/O thread.
void ForEachSession(ServerState& state, void (Session::*step)()) {
    // Dropping the last reference of a session locks the registry: done
    // outside it, on the session's thread.
    for (std::shared_ptr<Session>& session : state.OpenSessions()) {
        tcp::socket::executor_type ex = session->Executor();
        asio::post(ex, [session = std::move(session), step] { ((*session).*step)(); });
    }
}

}  // namespace

void Serve(tcp::socket socket, ServerState& state) {
    metrics::ConnectionAccepted();
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (state.connections.load() >= kMaxConnections) {
        RefuseConnection(std::move(socket));
    } else {
        std::make_shared<Session>(std::move(socket), state)->Start();
    }
}

void EndIdleSessions(ServerState& state) { ForEachSession(state, &Session::EndIfIdle); }

void CutSessions(ServerState& state) { ForEachSession(state, &Session::Cut); }

}  // namespace tenvar::http::detail

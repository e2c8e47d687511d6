// The monitoring port's wire protocol (Boost.Beast over Asio).
#include "http/admin_server.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>  // Boost 1.74's Asio misses it under C++20

#include "http/detail/listener.hpp"
#include "web/target.hpp"

namespace tenvar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Monitoring requests are one line and a few headers, without a body.
constexpr std::size_t kMaxHeaderBytes = 4096;
constexpr std::uint64_t kMaxBodyBytes = 4096;
// Monitoring needs few connections; more are closed at once, so the port
// stays cheap however it is hit.
constexpr std::size_t kMaxConnections = 64;
// The wait for a request's first byte reads this much at most; the parser
// takes the rest of the request from there.
constexpr std::size_t kFirstReadBytes = 512;

class AdminSession;

}  // namespace

struct AdminServer::Impl : std::enable_shared_from_this<AdminServer::Impl> {
    Impl(std::string h, uint16_t p, AdminHandler hd, AdminTimeouts t)
        : host(std::move(h)), port(p), handler(std::move(hd)), timeouts(t) {}

    std::string host;
    uint16_t port;
    AdminHandler handler;
    AdminTimeouts timeouts;
    asio::io_context io{1};
    detail::Listener listener{io};
    // Open sessions, owned here and touched on the I/O thread only.
    std::unordered_set<std::shared_ptr<AdminSession>> sessions;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
};

namespace {

class AdminSession : public std::enable_shared_from_this<AdminSession> {
  public:
    AdminSession(tcp::socket socket, AdminServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

    // Waits up to the idle timeout for a request to begin, then up to the
    // head timeout for the rest of it.
    void Read() {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxBodyBytes);
        if (buffer_.size() > 0) return ReadRequest();  // pipelined: the next request has begun
        stream_.expires_after(server_.timeouts.idle);
        stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    if (ec) return self->Close();
                                    self->buffer_.commit(bytes);
                                    self->ReadRequest();
                                });
    }

    void ReadRequest() {
        stream_.expires_after(server_.timeouts.head);
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    // Answers of an earlier request (a late fallback, say) are dropped.
    void Deliver(uint64_t request, AdminAnswer answer) {
        if (request != request_ || answered_) return;
        answered_ = true;
        fallback_.reset();
        bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(answer.status), 11};
        response.set(bhttp::field::content_type, answer.content_type);
        response.content_length(answer.body.size());
        if (!head_) response.body() = std::move(answer.body);
        response.keep_alive(keep_alive_);
        response_ = std::move(response);
        stream_.expires_after(server_.timeouts.write);
        bhttp::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->keep_alive_) return self->Close();
            self->Read();
        });
    }

    void Fallback(uint64_t request, std::chrono::milliseconds after, AdminAnswer answer) {
        if (request != request_ || answered_) return;
        fallback_.emplace(stream_.get_executor());
        fallback_->expires_after(after);
        fallback_->async_wait([self = shared_from_this(), request, answer = std::move(answer)](beast::error_code ec) {
            if (!ec) self->Deliver(request, answer);
        });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        fallback_.reset();
        server_.sessions.erase(shared_from_this());
    }

  private:
    void OnRead(beast::error_code ec);

    beast::tcp_stream stream_;
    AdminServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bhttp::response<bhttp::string_body> response_;
    std::optional<asio::steady_timer> fallback_;
    uint64_t request_ = 0;
    bool answered_ = false;
    bool keep_alive_ = true;
    bool head_ = false;
};

class Exchange final : public AdminExchange {
  public:
    Exchange(std::weak_ptr<AdminServer::Impl> server,
             std::weak_ptr<AdminSession> session,
             uint64_t request,
             std::string method,
             std::string path)
        : server_(std::move(server)),
          session_(std::move(session)),
          request_(request),
          method_(std::move(method)),
          path_(std::move(path)) {}

    std::string_view Method() const override { return method_; }
    std::string_view Path() const override { return path_; }

    void Answer(AdminAnswer answer) override {
        OnSession([request = request_, answer = std::move(answer)](AdminSession& s) mutable {
            s.Deliver(request, std::move(answer));
        });
    }

    void AnswerUnlessSooner(std::chrono::milliseconds after, AdminAnswer fallback) override {
        OnSession([request = request_, after, fallback = std::move(fallback)](AdminSession& s) mutable {
            s.Fallback(request, after, std::move(fallback));
        });
    }

  private:
    // Runs `step` on the I/O thread if the server and the session still exist.
    template <class Step>
    void OnSession(Step step) {
        std::shared_ptr<AdminServer::Impl> server = server_.lock();
        if (!server) return;
        asio::post(server->io, [session = session_, step = std::move(step)]() mutable {
            if (std::shared_ptr<AdminSession> s = session.lock()) step(*s);
        });
    }

    std::weak_ptr<AdminServer::Impl> server_;
    std::weak_ptr<AdminSession> session_;
    uint64_t request_;
    std::string method_;
    std::string path_;
};

void AdminSession::OnRead(beast::error_code ec) {
    if (ec) return Close();
    bhttp::request<bhttp::string_body> message = parser_->release();
    parser_.reset();
    stream_.expires_never();
    ++request_;
    answered_ = false;
    keep_alive_ = message.keep_alive();
    head_ = message.method() == bhttp::verb::head;
    // Read as the main port reads a target; one in no accepted form keeps
    // its text as the path, which names nothing here (404).
    std::string_view target(message.target().data(), message.target().size());
    web::Target parts = web::ParseTarget(target);
    std::string path(parts.form == web::Target::Form::kInvalid ? target : parts.path);
    auto exchange = std::make_shared<Exchange>(server_.weak_from_this(), weak_from_this(), request_,
                                               std::string(message.method_string()), std::move(path));
    server_.handler(std::move(exchange));
}

}  // namespace

AdminServer::AdminServer(std::string host, uint16_t port, AdminHandler handler, AdminTimeouts timeouts)
    : impl_(std::make_shared<Impl>(std::move(host), port, std::move(handler), timeouts)) {}

AdminServer::~AdminServer() { Stop(); }

Status AdminServer::Listen() {
    Impl& s = *impl_;
    if (Status listening = s.listener.Listen(s.host, s.port); !listening) return listening;
    s.listener.Accept({&s.io}, [&s](detail::Listener::Socket socket) {
        if (s.sessions.size() >= kMaxConnections) return;  // the socket closes as it goes
        auto session = std::make_shared<AdminSession>(std::move(socket), s);
        s.sessions.insert(session);
        session->Read();
    });
    return {};
}

uint16_t AdminServer::Port() const { return impl_->listener.Port(); }

void AdminServer::Start() {
    Impl& s = *impl_;
    if (s.thread.joinable()) return;
    s.work.emplace(asio::make_work_guard(s.io));
    s.thread = std::thread([&s] { s.io.run(); });
}

void AdminServer::Stop() {
    Impl& s = *impl_;
    asio::post(s.io, [&s] {
        s.listener.Close();
        auto open = s.sessions;
        for (const auto& session : open) session->Close();
        s.work.reset();
    });
    if (s.thread.joinable()) {
        s.thread.join();
    }
}

}  // namespace tenvar::http

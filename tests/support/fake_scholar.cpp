/*
 * Runs a small HTTP server on the loopback address, inside the test's own process. The constructor
 * opens a stop pipe and a listening socket and starts the acceptor thread, which starts one thread
 * per connection. Each of those loops in Serve: read a request, record it, copy the current
 * settings, answer. The setters and Requests share the settings and the record with these threads
 * under one mutex. Threads wait for their sockets in WaitFor, which also watches the stop pipe;
 * the destructor writes to that pipe and then joins them.
 */
#include "support/fake_scholar.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tenvar::testing {

namespace {

// Owns one descriptor, with -1 for none. A move leaves -1 in the source, so a descriptor is closed
// once; declaring the moves also rules out copies.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Without this test a self-move would close the descriptor and leave -1 behind.
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { Reset(); }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// perror reads errno, so call this straight after the failed call. It ends the whole test process,
// not just one test.
[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::abort();
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// The result points into the caller's text and is valid no longer than that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == wanted) return value;
    }
    return std::nullopt;
}

// The members above the mutex are set up by the constructor and not changed by the threads, which
// therefore read them without a lock. The mutex guards those below it. The threads hold a plain
// pointer to this object, so it must outlive them.
struct FakeScholar::State {
    UniqueFd listener;
    UniqueFd stop_read, stop_write;  // readable once the server stops
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    std::vector<RecordedRequest> requests;
    Mode mode = Mode::kAnswer;
    int status = 200;
    std::string body;
    bool close_delimited = false;
    int redirects = 0;

    // Waits until fd is ready for `events`; false once the server stops.
    bool WaitFor(int fd, short events) const {
        // The byte in the stop pipe is never read, so the pipe stays readable and a single write
        // wakes each thread, including one that starts waiting later.
        pollfd fds[2] = {{fd, events, 0}, {stop_read.Get(), POLLIN, 0}};
        while (true) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            // The stop pipe is looked at first, so a connection with data always ready still ends.
            if (fds[1].revents != 0) return false;
            // Hang-ups and errors set revents as well. True can therefore mean that the next call
            // on fd fails, and callers check its result.
            if (fds[0].revents != 0) return true;
        }
    }

    bool SendAll(int fd, std::string_view data) const {
        while (!data.empty()) {
            if (!WaitFor(fd, POLLOUT)) return false;
            // With MSG_NOSIGNAL a client that has gone gives an error here instead of a SIGPIPE,
            // which would kill the test process.
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            // send may take part of the data; the next round goes on with the rest.
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one request head into `request`, keeping bytes past it in `buffer`.
    bool ReadRequest(int fd, std::string& buffer, RecordedRequest& request) const {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!WaitFor(fd, POLLIN)) return false;
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string_view head(buffer.data(), end);
        buffer.erase(0, end + 4);  // a GET carries no body
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        // The target lies between the first and the last space. In "GET /hop/2 HTTP/1.1" these are
        // at 3 and 10, which gives the six characters "/hop/2". With a single space both positions
        // are equal and the request is refused, which closes the connection.
        std::size_t first = request_line.find(' ');
        std::size_t last = request_line.rfind(' ');
        if (first == std::string_view::npos || last <= first) return false;
        request.target = std::string(request_line.substr(first + 1, last - first - 1));
        // Each round drops the line just handled and its line break. The head was cut before the
        // blank line, so its last header has no break after it: line_end becomes npos and the loop
        // ends once that header is stored.
        while (line_end != std::string_view::npos) {
            head.remove_prefix(line_end + 2);
            line_end = head.find("\r\n");
            std::string_view line = head.substr(0, line_end);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            request.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                         std::string(Trim(line.substr(colon + 1))));
        }
        return true;
    }

    // Holds the connection until the server stops or the client goes away.
    void Hold(int fd) const {
        char chunk[512];
        // Incoming bytes are read and thrown away. Left unread, they would keep the socket
        // readable and hide the client's close, which shows as a recv of 0.
        while (WaitFor(fd, POLLIN)) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) return;
        }
    }

    // Owns the socket, so each return closes the connection. Going round the loop keeps it open
    // for the next request.
    void Serve(UniqueFd socket) {
        const int fd = socket.Get();
        std::string buffer;
        while (true) {
            RecordedRequest request;
            if (!ReadRequest(fd, buffer, request)) return;
            Mode mode_now;
            int status_now, redirects_now;
            std::string body_now;
            bool close_now;
            {
                // The settings are copied together, so one answer never mixes old and new ones,
                // and the lock is free again while sending. The request is recorded before its
                // answer goes out, so a test that has the answer also finds the request in
                // Requests.
                std::lock_guard lock(mutex);
                requests.push_back(request);
                mode_now = mode;
                status_now = status;
                body_now = body;
                close_now = close_delimited;
                redirects_now = redirects;
            }
            if (mode_now == Mode::kNeverAnswer) return Hold(fd);
            if (mode_now == Mode::kCloseWithoutAnswer) return;

            int hop = 0;
            if (request.target.starts_with("/hop/")) hop = std::atoi(request.target.c_str() + 5);
            std::string head;
            // With a count of 2, "/" counts as hop 0 and is sent to /hop/1, /hop/1 to /hop/2, and
            // /hop/2 gets the real answer since 2 < 2 is false. A negative count always redirects.
            // This comes before the body is cut, so kCutBody leaves the redirects whole.
            if (redirects_now < 0 || hop < redirects_now) {
                head =
                    "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(hop + 1) + "\r\nContent-Length: 0\r\n\r\n";
                if (!SendAll(fd, head)) return;
                continue;
            }
            head = "HTTP/1.1 " + std::to_string(status_now) + " " + Reason(status_now) +
                   "\r\nContent-Type: text/html; charset=utf-8\r\n";
            if (close_now) {
                head += "Connection: close\r\n\r\n";
            } else {
                head += "Content-Length: " + std::to_string(body_now.size()) + "\r\n\r\n";
            }
            std::string_view sent = body_now;
            // The length above was taken from the whole body: of 10 bytes, 10 are announced and 5
            // sent. The close after sending is what shows the client that the rest won't come.
            if (mode_now == Mode::kCutBody) sent = sent.substr(0, sent.size() / 2);
            head += sent;
            if (!SendAll(fd, head)) return;
            if (close_now || mode_now == Mode::kCutBody) return;
        }
    }

    void Accept() {
        while (WaitFor(listener.Get(), POLLIN)) {
            int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;  // answers go out at once, not after the client's delayed ACK
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Finished threads stay in the list until the destructor joins them, so it grows by
            // one for each connection.
            std::lock_guard lock(mutex);
            connections.emplace_back([this, fd] { Serve(UniqueFd(fd)); });
        }
    }
};

// The acceptor starts last, when the pipe, the listener and the port are in place. As the socket
// already listens by then, a client may connect as soon as the constructor returns.
FakeScholar::FakeScholar() : state_(std::make_unique<State>()) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Die("fake scholar: pipe");
    state_->stop_read = UniqueFd(pipe_fds[0]);
    state_->stop_write = UniqueFd(pipe_fds[1]);

    state_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state_->listener.Get() < 0) Die("fake scholar: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(state_->listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Die("fake scholar: bind");
    }
    if (::listen(state_->listener.Get(), 64) != 0) Die("fake scholar: listen");
    socklen_t length = sizeof address;
    // Port 0 in bind lets the system choose, so the real number has to be read back, in network
    // byte order.
    if (::getsockname(state_->listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Die("fake scholar: getsockname");
    }
    state_->port = ntohs(address.sin_port);
    state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

FakeScholar::~FakeScholar() {
    char byte = 1;
    // Any byte will do, as what counts is that the pipe becomes readable. This must come before
    // the joins, which would otherwise wait for threads that nobody woke.
    while (::write(state_->stop_write.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    state_->acceptor.join();
    // No new connection threads can appear once the acceptor has ended.
    for (std::thread& connection : state_->connections) connection.join();
}

std::uint16_t FakeScholar::Port() const { return state_->port; }

std::string FakeScholar::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Counts from the next request recorded. A connection already held by kNeverAnswer stays held,
// whatever mode is set later.
void FakeScholar::SetMode(Mode mode) {
    std::lock_guard lock(state_->mutex);
    state_->mode = mode;
}

// Both change under one lock, so no request gets the new status with the old body.
void FakeScholar::SetAnswer(int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    state_->body = std::move(body);
}

void FakeScholar::SetCloseDelimited(bool close_delimited) {
    std::lock_guard lock(state_->mutex);
    state_->close_delimited = close_delimited;
}

void FakeScholar::SetRedirects(int count) {
    std::lock_guard lock(state_->mutex);
    state_->redirects = count;
}

// Returns a copy, since connection threads may append to the list while the test looks at it.
std::vector<RecordedRequest> FakeScholar::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tenvar::testing

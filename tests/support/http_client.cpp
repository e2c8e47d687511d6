/*
 * Talks HTTP/1.1 to a loopback server over a blocking socket, writing requests as text and parsing
 * the answers by hand. Request builds a message, sends it with SendRaw and reads the answer with
 * ReadResponse. Received bytes are collected in pending_ by Fill; readers take what belongs to
 * them and leave the rest for the next answer. While there is no connection fd_ is -1, and
 * Disconnect empties pending_ too, so bytes of an old connection can't run into a new one.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tenvar::testing {

namespace {

// Bounds a read on a broken server; never reached by a working one.
constexpr int kReadTimeoutSeconds = 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) return value;
    }
    return {};
}

int HttpResponse::CountHeader(std::string_view name) const {
    int n = 0;
    for (const auto& [key, value] : headers) n += SameName(key, name) ? 1 : 0;
    return n;
}

// A failed Connect isn't reported here: fd_ stays -1, and Request or SendRaw tries again.
HttpClient::HttpClient(uint16_t port) : port_(port), read_timeout_(kReadTimeoutSeconds) { Connect(); }

HttpClient::~HttpClient() { Disconnect(); }

bool HttpClient::Connect() {
    Disconnect();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    // Set on each new socket, so a limit from SetReadTimeout survives a reconnect. To the kernel,
    // zero means no limit at all.
    timeval tv{static_cast<time_t>(read_timeout_.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Disconnect();
        return false;
    }
    return true;
}

void HttpClient::Disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool HttpClient::SendRaw(std::string_view bytes) {
    if (fd_ < 0 && !Connect()) return false;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, which Request
        // needs for its second try; a SIGPIPE would end the process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HttpClient::Fill() {
    if (fd_ < 0) return false;
    char buf[16384];
    while (true) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream, an error and a read timeout all give false, and callers can't tell them
        // apart. The socket stays open.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
}

// Reads the head first, then picks how the body ends, in this order: no body at all, chunks,
// Content-Length, close of the connection.
std::optional<HttpResponse> HttpClient::ReadResponse(bool head) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill()) return std::nullopt;
    }
    std::string_view head_text = std::string_view(pending_).substr(0, end);
    HttpResponse response;
    std::size_t line_end = head_text.find("\r\n");
    std::string_view status_line = head_text.substr(0, line_end);
    std::size_t sp = status_line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 are "200". Text that
    // isn't a number gives 0.
    response.status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
    while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head_text.find("\r\n", start);
        std::string_view line =
            head_text.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    }
    // Must wait until here: head_text and the pieces cut from it point into pending_. The headers
    // in the response are copies.
    pending_.erase(0, end + 4);

    // Such an answer may still carry a Content-Length. Reading that many bytes would wait for a
    // body that never comes.
    bool no_body = head || response.status < 200 || response.status == 204 || response.status == 304;
    std::string length = response.Header("Content-Length");
    if (no_body) {
        // nothing to read
    } else if (SameName(response.Header("Transfer-Encoding"), "chunked")) {
        // Chunks until the zero-size one; an answer cut before it is no answer.
        for (;;) {
            std::size_t line_end;
            while ((line_end = pending_.find("\r\n")) == std::string::npos) {
                if (!Fill()) return std::nullopt;
            }
            // The size is hexadecimal, and strtoul stops at the first other character. For "1a"
            // the size is 26 and line_end 2, so the chunk needs 2 + 2 + 26 + 2 = 32 bytes, with
            // both line breaks. The final "0" chunk needs 5 and is consumed as well, so the next
            // answer starts clean.
            std::size_t size = std::strtoul(pending_.substr(0, line_end).c_str(), nullptr, 16);
            while (pending_.size() < line_end + 2 + size + 2) {
                if (!Fill()) return std::nullopt;
            }
            response.body.append(pending_, line_end + 2, size);
            pending_.erase(0, line_end + 2 + size + 2);
            if (size == 0) break;
        }
    } else if (!length.empty()) {
        std::size_t n = std::strtoul(length.c_str(), nullptr, 10);
        // Bytes past the announced length stay in pending_ for the next answer.
        while (pending_.size() < n) {
            if (!Fill()) return std::nullopt;
        }
        response.body = pending_.substr(0, n);
        pending_.erase(0, n);
    } else {
        // With no length given, whatever arrives until Fill fails is the body. The connection
        // can't be used after that, hence the Disconnect.
        while (Fill()) {
        }
        response.body = std::move(pending_);
        pending_.clear();
        Disconnect();
    }
    return response;
}

// A read timeout ends the loop too; what has arrived by then is returned.
std::string HttpClient::ReadUntilClose() {
    while (Fill()) {
    }
    std::string all = std::move(pending_);
    Disconnect();
    return all;
}

bool HttpClient::ServerClosed() {
    if (!pending_.empty()) return false;
    if (fd_ < 0) return true;
    char c;
    // Finding out takes a real read, which may block up to the read timeout. A byte that arrives
    // goes into pending_, so the next reader still gets it. Running into the timeout counts as
    // still open, a reset as closed.
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 1) {
        pending_.push_back(c);
        return false;
    }
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

void HttpClient::SetReadTimeout(std::chrono::seconds limit) {
    read_timeout_ = limit;
    timeval tv{static_cast<time_t>(limit.count()), 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool HttpClient::WaitReadable(std::chrono::milliseconds limit) {
    // Bytes already received wouldn't show up in poll, so they are checked first. No connection
    // counts as closed.
    if (!pending_.empty() || fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

HttpResponse HttpClient::Request(std::string_view method,
                                 std::string_view target,
                                 std::string_view body,
                                 const HeaderList& headers) {
    std::string req;
    req.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // A length or transfer encoding given by the caller replaces the computed one, so a test can
    // send chunks or a length that doesn't match.
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        has_length = has_length || SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding");
        req.append(name).append(": ").append(value).append("\r\n");
    }
    // A POST without a body sends "Content-Length: 0"; a GET without one sends no length.
    if (!has_length && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")) {
        req.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    req.append("\r\n").append(body);

    if (fd_ < 0) Connect();
    std::optional<HttpResponse> response;
    if (SendRaw(req)) response = ReadResponse(method == "HEAD");
    // Any failed first try leads here, a read timeout included, and the whole request is sent
    // again whatever its method.
    if (!response) {
        // The server may have closed an idle connection: one fresh try.
        if (Connect() && SendRaw(req)) response = ReadResponse(method == "HEAD");
    }
    if (!response) return HttpResponse{};
    // Dropping the connection now makes the next Request open a new one instead of writing to a
    // socket the server is closing.
    if (SameName(response->Header("Connection"), "close")) Disconnect();
    return *response;
}

}  // namespace tenvar::testing

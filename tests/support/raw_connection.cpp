/*
 * Speaks raw TCP to a server on loopback and takes HTTP answers apart without an HTTP client. A
 * RawConnection owns one socket, and fd_ is -1 whenever it has none, which the sending and reading
 * loops check first. Reads go through poll, so a silent server costs a bounded wait.
 * ParseWireAnswer is separate from the socket: it works on bytes already collected, such as those
 * from ReadUntilClose, and tells a body cut short from a whole one.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tenvar::testing {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True when `fd` has something to read (or an end) within `limit`.
bool Readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

RawConnection::RawConnection(uint16_t port, int receive_buffer, std::string_view source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    // Set before connecting, so the window offered to the server is small from the start.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // inet_pton needs a terminated string, which a string_view does not promise. The port in
        // `from` stays 0, so the system picks the source port.
        if (::inet_pton(AF_INET, std::string(source).c_str(), &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            Close();
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1, so the constructor reports failure through Connected()
    // and does not throw.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close harmless: the destructor calls it again after ReadUntilClose has closed
    // the socket.
    fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
        // test binary. send may take only part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

// `pattern` must not be empty: the block would never grow, and the offset below would divide by
// zero.
std::size_t RawConnection::Flood(std::string_view pattern, std::size_t limit) {
    std::string block;
    while (block.size() < (std::size_t{256} << 10)) block += pattern;
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < limit) {
        pollfd p{fd_, POLLIN | POLLOUT, 0};
        // Anything to read ends the flood even while there is still room to write, and so do ten
        // seconds without either.
        if (::poll(&p, 1, 10'000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) break;
        // Resumes mid-pattern after a partial send: with a pattern of 10 bytes and 23 sent, the
        // next byte is at offset 3. The offset is less than one pattern, so holding `want` one
        // pattern short of the block keeps the read inside it.
        std::size_t offset = sent % pattern.size();
        std::size_t want = std::min(block.size() - pattern.size(), limit - sent);
        // Must not block, or the loop could not get back to poll to notice the server's answer.
        ssize_t n = ::send(fd_, block.data() + offset, want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

std::string RawConnection::ReadSome(std::size_t max, std::chrono::milliseconds limit) {
    std::string out;
    char buf[65536];
    // Whatever has arrived, up to `max`, after waiting for its first byte.
    while (fd_ >= 0 && out.size() < max && Readable(fd_, out.empty() ? limit : std::chrono::milliseconds(0))) {
        ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, max - out.size()), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the server's close and a negative value an error; what was read before either is
        // still returned.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> RawConnection::ReadUntilClose(std::chrono::milliseconds limit) {
    std::string all;
    char buf[65536];
    while (fd_ >= 0) {
        // The limit starts anew at each wait, so a server that keeps sending can hold this call
        // longer than `limit` in total.
        if (!Readable(fd_, limit)) return std::nullopt;
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;  // the end, or a reset: either way the server is done
        all.append(buf, static_cast<std::size_t>(n));
    }
    Close();
    return all;
}

std::optional<WireAnswer> ParseWireAnswer(std::string_view bytes) {
    std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view head = bytes.substr(0, end);
    bytes.remove_prefix(end + 4);
    WireAnswer answer;
    HttpResponse& r = answer.response;
    std::size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    std::size_t sp = status_line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    // For "HTTP/1.1 200 OK" the first space is at 8, and the three characters after it give 200.
    r.status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
    // line_end is the break before the next header, so a head with only a status line skips the
    // loop. The last header has no break after it, and npos then takes the rest of the head.
    while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    }
    if (r.Header("Transfer-Encoding") == "chunked") {
        for (;;) {
            std::size_t size_end = bytes.find("\r\n");
            // Running out of bytes inside the framing returns the chunks decoded so far, with
            // `complete` still false.
            if (size_end == std::string_view::npos) return answer;
            std::size_t size = std::strtoul(std::string(bytes.substr(0, size_end)).c_str(), nullptr, 16);
            // The chunk "5\r\nhello\r\n" has size_end 1 and needs 1 + 2 + 5 + 2 = 10 bytes. The
            // closing "0\r\n\r\n" passes the same test with 5.
            if (bytes.size() < size_end + 2 + size + 2) return answer;
            r.body.append(bytes.substr(size_end + 2, size));
            bytes.remove_prefix(size_end + 2 + size + 2);
            if (size == 0) break;
        }
        answer.complete = true;
    } else if (std::string length = r.Header("Content-Length"); !length.empty()) {
        std::size_t n = std::strtoul(length.c_str(), nullptr, 10);
        // substr stops at the end of the input, so a short body is kept as it is and only
        // `complete` tells; bytes beyond the length are dropped.
        r.body = std::string(bytes.substr(0, n));
        answer.complete = bytes.size() >= n;
    } else {
        // With neither header the body runs to the close, so `bytes` should hold everything the
        // server sent.
        r.body = std::string(bytes);
        answer.complete = true;
    }
    return answer;
}

}  // namespace tenvar::testing

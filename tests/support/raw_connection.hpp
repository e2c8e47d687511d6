#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace tenvar::testing {

// A loopback connection for tests that look at the bytes on the wire and
// behave as no ordinary client does: one that floods the server, or one that
// stops reading (a small receive buffer keeps the server's bytes out of it).
class RawConnection {
  public:
    // `receive_buffer` 0 keeps the system's. `source`, a loopback address
    // such as 127.0.0.2, is the address the server sees the connection come
    // from; empty: the system's choice (127.0.0.1).
    explicit RawConnection(uint16_t port, int receive_buffer = 0, std::string_view source = {});
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Sends all of `bytes`; false when the connection fails.
    bool Send(std::string_view bytes);
    // Sends `pattern` over and over, `limit` bytes at most, until the server
    // sends something (or fails the connection); returns the bytes sent.
    std::size_t Flood(std::string_view pattern, std::size_t limit);
    // Reads at most `max` bytes of what has arrived, waiting for the first
    // up to `limit`; "" when nothing came in time or the server closed.
    std::string ReadSome(std::size_t max, std::chrono::milliseconds limit);
    // Everything until the server closes; nullopt when it has not closed
    // within `limit` of its last byte.
    std::optional<std::string> ReadUntilClose(std::chrono::milliseconds limit);
    void Close();

  private:
    int fd_ = -1;
};

// An answer as it came over the wire.
struct WireAnswer {
    HttpResponse response;  // the body without its chunk framing
    bool complete = false;  // the body ended as its framing said (the last chunk came, or Content-Length bytes)
};

// Parses one answer from the start of `bytes`; nullopt when no whole head is there.
std::optional<WireAnswer> ParseWireAnswer(std::string_view bytes);

}  // namespace tenvar::testing

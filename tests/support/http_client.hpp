#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tenvar::testing {

// Headers as a client sends and receives them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    HeaderList headers;  // as received, in order
    std::string body;

    // The first value of a header ("" when absent); names compare case-insensitively.
    std::string Header(std::string_view name) const;
    // How many times a header was sent.
    int CountHeader(std::string_view name) const;
};

// A blocking HTTP/1.1 client over one loopback connection, for tests. It
// reconnects when the server closed the previous connection. Reads give up
// after a generous bound so a broken server fails a test instead of hanging it.
class HttpClient {
  public:
    explicit HttpClient(uint16_t port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request (Host and Content-Length added) and reads its answer.
    // A failure to connect or read gives status 0.
    HttpResponse Request(std::string_view method,
                         std::string_view target,
                         std::string_view body = {},
                         const HeaderList& headers = {});

    // Raw mode: bytes exactly as given.
    bool SendRaw(std::string_view bytes);
    // Reads one complete answer; nullopt if the connection closes first.
    // `head` says the answer is to a HEAD request and has no body.
    std::optional<HttpResponse> ReadResponse(bool head = false);
    // Everything the server sends until it closes the connection.
    std::string ReadUntilClose();
    // True when the server has closed the connection (reads end of stream).
    bool ServerClosed();
    // How long a read waits for the server before the request fails (20 s).
    void SetReadTimeout(std::chrono::seconds limit);
    // True when the server has sent something (or closed) within `limit`.
    bool WaitReadable(std::chrono::milliseconds limit);

  private:
    bool Connect();
    void Disconnect();
    // Reads more bytes into pending_; false at end of stream or on error.
    bool Fill();

    uint16_t port_;
    int fd_ = -1;
    std::chrono::seconds read_timeout_;
    std::string pending_;  // received and not yet consumed
};

}  // namespace tenvar::testing

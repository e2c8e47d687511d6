#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tenvar::testing {

struct RecordedRequest {
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header with that name (compared case-insensitively).
    std::optional<std::string> Header(std::string_view name) const;
};

// A stand-in for the scholarly search service on 127.0.0.1, port chosen by
// the system. A small HTTP/1.1 server of its own, one thread per connection,
// keep-alive honoured. Destruction unblocks and joins every thread, whatever
// the mode, so a test never hangs on it.
class FakeScholar {
  public:
    enum class Mode {
        kAnswer,              // answer with the configured status and body
        kNeverAnswer,         // read the request, then hold the connection open
        kCloseWithoutAnswer,  // read the request, then close
        kCutBody,             // announce the whole body, send half of it, then close
    };

    FakeScholar();
    ~FakeScholar();
    FakeScholar(const FakeScholar&) = delete;
    FakeScholar& operator=(const FakeScholar&) = delete;

    std::uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>"

    void SetMode(Mode mode);
    void SetAnswer(int status, std::string body);
    // Sends the body without Content-Length and ends it by closing.
    void SetCloseDelimited(bool close_delimited);
    // The first `count` answers of every chain are 302s: a request for
    // anything but /hop/<k> starts a chain, and /hop/<k> is its k-th hop.
    // A count of -1 redirects for ever.
    void SetRedirects(int count);

    std::vector<RecordedRequest> Requests() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tenvar::testing

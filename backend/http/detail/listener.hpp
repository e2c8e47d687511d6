#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>  // Boost 1.74's Asio misses it under C++20
#include <vector>

#include "support/error.hpp"

namespace tenvar::http::detail {

// A listening socket and its accept loop, for both the main and the
// monitoring port. Used from its home loop's thread only (Listen before that
// loop runs).
class Listener {
  public:
    using Socket = boost::asio::ip::tcp::socket;
    // Takes each accepted connection.
    using Accepted = std::function<void(Socket)>;

    // Accepts on `home`'s loop.
    explicit Listener(boost::asio::io_context& home);

    // Binds host:port (an IPv4 address; port 0 picks a free one) and
    // listens; on failure "listen tcp host:port: reason", and nothing open.
    Status Listen(const std::string& host, std::uint16_t port);
    // The bound port; 0 when not listening.
    std::uint16_t Port() const;

    // Accepts until Close(), each connection on the next of `loops` in turn,
    // and hands it to `accepted`.
    void Accept(std::vector<boost::asio::io_context*> loops, Accepted accepted);
    // No more connections; those accepted are not touched.
    void Close();

  private:
    void AcceptNext();

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::vector<boost::asio::io_context*> loops_;
    std::size_t next_loop_ = 0;  // round robin over loops_
    Accepted accepted_;
};

}  // namespace tenvar::http::detail

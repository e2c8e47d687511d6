/*
 * Opens a TCP listening socket and deals the connections it accepts out to several I/O loops.
 * Accept stores the loops and the callback, then AcceptNext keeps one accept pending and starts
 * the next from its completion, or from the retry timer after an error. Close breaks that chain.
 */
#include "http/detail/listener.hpp"

#include <chrono>

namespace tenvar::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long to wait before accepting again after accept failed (out of file
// descriptors, say): retrying at once would spin a core until one frees up.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

}  // namespace

Listener::Listener(asio::io_context& home) : acceptor_(home), retry_(home) {}

Status Listener::Listen(const std::string& host, std::uint16_t port) {
    std::string address = host + ":" + std::to_string(port);
    boost::system::error_code ec;
    asio::ip::address ip = asio::ip::make_address_v4(host, ec);
    if (ec) return Fail("listen tcp " + address + ": " + ec.message());
    tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only while ec is clear, so ec keeps the first failure for the message.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        return Fail("listen tcp " + address + ": " + ec.message());
    }
    return {};
}

std::uint16_t Listener::Port() const {
    boost::system::error_code ec;
    tcp::endpoint endpoint = acceptor_.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void Listener::Accept(std::vector<asio::io_context*> loops, Accepted accepted) {
    loops_ = std::move(loops);
    accepted_ = std::move(accepted);
    AcceptNext();
}

void Listener::AcceptNext() {
    // With three loops the picks run 0, 1, 2, 0, and a failed accept uses up its turn too. An
    // empty loops_ would divide by zero.
    asio::io_context& target = *loops_[next_loop_++ % loops_.size()];
    acceptor_.async_accept(target, [this](boost::system::error_code ec, tcp::socket socket) {
        // The is_open() test catches a completion already queued when Close() ran, which carries
        // no abort code.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            retry_.expires_after(kAcceptRetry);
            retry_.async_wait([this](boost::system::error_code wait_ec) {
                if (!wait_ec) AcceptNext();
            });
            return;
        }
        accepted_(std::move(socket));
        AcceptNext();
    });
}

void Listener::Close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
}

}  // namespace tenvar::http::detail

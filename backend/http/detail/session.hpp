#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <utility>  // Boost 1.74's Asio misses it under C++20

namespace tenvar::http::detail {

struct ServerState;

// Serves an accepted connection on its I/O thread until it closes; beyond
// the connection limit, answers 503 and closes it.
void Serve(boost::asio::ip::tcp::socket socket, ServerState& state);

// The server is stopping: each open connection that waits for a next request
// ends, on its own I/O thread.
void EndIdleSessions(ServerState& state);
// The stop's deadline has passed: each open connection fails whatever it is
// doing, and closes through its usual error paths.
void CutSessions(ServerState& state);

}  // namespace tenvar::http::detail

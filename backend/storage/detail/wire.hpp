#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/detail/connection.hpp"
#include "storage/detail/pq.hpp"
#include "support/coroutine.hpp"

namespace tenvar::storage::detail {

// libpq in non-blocking mode. Inside a request's coroutine a wait yields the
// I/O thread until the socket is ready; elsewhere (start-up, tests calling
// stores directly) it blocks the calling thread in poll().

// Waits until the socket of a connection being opened can be read (or
// written); false when it cannot be waited on or the deadline passed first.
// Its descriptor may still change, so the wait keeps no watch of it.
bool WaitSocket(PGconn* conn, bool writable, coro::Deadline deadline = coro::kNoDeadline);
// The same for an established connection, whose socket stays watched by the
// loop between waits (see coro::Watch).
bool WaitSocket(Connection& conn, bool writable);
// Sends everything libpq has buffered; false when the connection failed.
bool Flush(Connection& conn);
// The next result of the command being read; null after the last one (or on
// a failed connection, which PQerrorMessage then tells).
ResultPtr NextResult(Connection& conn);
// The first result of a command, with the rest of its results read and dropped.
ResultPtr CommandResult(Connection& conn);
// Opens a connection in non-blocking mode; the connection (failed or not), or
// null when libpq could not allocate one. `timed_out` tells that the deadline
// passed before the connection was made.
ConnPtr Connect(const std::vector<const char*>& keys,
                const std::vector<const char*>& values,
                coro::Deadline deadline,
                bool& timed_out);

}  // namespace tenvar::storage::detail

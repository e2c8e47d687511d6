#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/detail/pq.hpp"
#include "support/coroutine.hpp"

namespace tenvar::storage::detail {

// libpq in non-blocking mode. Inside a request's coroutine a wait yields the
// I/O thread until the socket is ready; elsewhere (start-up, tests calling
// stores directly) it blocks the calling thread in poll().

// An established connection may pass a slot where its socket's watch is kept
// between waits (see coro::Watch); without one, each wait takes the socket
// up and drops it again.
using WatchSlot = std::unique_ptr<coro::Watch>*;

// Waits until the connection's socket can be read (or written); false when it
// cannot be waited on or the deadline passed first.
bool WaitSocket(PGconn* conn, bool writable, coro::Deadline deadline = coro::kNoDeadline, WatchSlot watch = nullptr);
// Sends everything libpq has buffered; false when the connection failed.
bool Flush(PGconn* conn, WatchSlot watch = nullptr);
// The next result of the command being read; null after the last one (or on
// a failed connection, which PQerrorMessage then tells).
ResultPtr NextResult(PGconn* conn, WatchSlot watch = nullptr);
// The first result of a command, with the rest of its results read and dropped.
ResultPtr CommandResult(PGconn* conn, WatchSlot watch = nullptr);
// Opens a connection in non-blocking mode; the connection (failed or not), or
// null when libpq could not allocate one. `timed_out` tells that the deadline
// passed before the connection was made.
ConnPtr Connect(const std::vector<const char*>& keys,
                const std::vector<const char*>& values,
                coro::Deadline deadline,
                bool& timed_out);

}  // namespace tenvar::storage::detail

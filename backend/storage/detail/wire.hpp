#pragma once

#include <chrono>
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

// What the waits of one connection's statements share: the kept watch, and
// the moment by which the statement being read must have its result. A
// server that is stopped or unreachable never ends a statement itself, so
// the client gives up at the deadline; once it has, the connection is in the
// middle of a statement nobody reads and every later wait on it fails at once.
struct Waits {
    WatchSlot watch = nullptr;
    std::chrono::steady_clock::duration limit{0};  // how long a result may take; zero for as long as it takes
    coro::Deadline deadline = coro::kNoDeadline;
    bool expired = false;  // a wait ran out at the deadline

    // Starts the limit's count at `from` (no deadline without a limit).
    void Arm(std::chrono::steady_clock::time_point from) {
        deadline = limit.count() > 0 ? from + limit : coro::kNoDeadline;
    }
};

// Waits until the connection's socket can be read (or written); false when it
// cannot be waited on or the deadline passed first.
bool WaitSocket(PGconn* conn, bool writable, coro::Deadline deadline = coro::kNoDeadline, WatchSlot watch = nullptr);
// Sends everything libpq has buffered; false when the connection failed or
// the deadline of `waits` passed.
bool Flush(PGconn* conn, Waits* waits = nullptr);
// The next result of the command being read; null after the last one (or on
// a failed connection, which PQerrorMessage then tells, or once the deadline
// of `waits` passed, which marks it expired).
ResultPtr NextResult(PGconn* conn, Waits* waits = nullptr);
// The first result of a command, with the rest of its results read and dropped.
ResultPtr CommandResult(PGconn* conn, Waits* waits = nullptr);
// Opens a connection in non-blocking mode; the connection (failed or not), or
// null when libpq could not allocate one. `timed_out` tells that the deadline
// passed before the connection was made.
ConnPtr Connect(const std::vector<const char*>& keys,
                const std::vector<const char*>& values,
                coro::Deadline deadline,
                bool& timed_out);

}  // namespace tenvar::storage::detail

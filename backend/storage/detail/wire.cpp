#include "storage/detail/wire.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "support/coroutine.hpp"

namespace tenvar::storage::detail {

bool WaitSocket(PGconn* conn, bool writable, coro::Deadline deadline, WatchSlot watch) {
    int fd = PQsocket(conn);
    if (fd < 0) return false;
    if (coro::Suspendable* co = coro::Current()) {
        return watch ? co->WaitReady(fd, writable, deadline, *watch) : co->WaitReady(fd, writable, deadline);
    }
    pollfd watched{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    int n;
    do {
        int timeout = -1;
        if (deadline != coro::kNoDeadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
        }
        n = ::poll(&watched, 1, timeout);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

namespace {

// Waits on the socket within the deadline of `waits`; false when the wait
// failed, and then `waits` tells whether it was the deadline.
bool Await(PGconn* conn, bool writable, Waits* waits) {
    if (waits == nullptr) return WaitSocket(conn, writable);
    if (WaitSocket(conn, writable, waits->deadline, waits->watch)) return true;
    if (std::chrono::steady_clock::now() >= waits->deadline) waits->expired = true;
    return false;
}

}  // namespace

bool Flush(PGconn* conn, Waits* waits) {
    if (waits && waits->expired) return false;
    for (;;) {
        int pending = PQflush(conn);
        if (pending == 0) return true;
        if (pending < 0 || !Await(conn, true, waits)) return false;
        // The server may answer while we still send: read it so it never
        // blocks on a full socket waiting for us.
        if (PQconsumeInput(conn) == 0) return false;
    }
}

ResultPtr NextResult(PGconn* conn, Waits* waits) {
    if (waits && waits->expired) return nullptr;
    while (PQisBusy(conn)) {
        // A failed read leaves libpq's error set; PQgetResult reports it
        // without waiting any longer.
        if (!Await(conn, false, waits)) {
            // On a connection that is still up PQgetResult would wait for the
            // result itself, blocking the thread without a deadline.
            if (waits && waits->expired) return nullptr;
            break;
        }
        if (PQconsumeInput(conn) == 0) break;
    }
    return ResultPtr(PQgetResult(conn));
}

ResultPtr CommandResult(PGconn* conn, Waits* waits) {
    ResultPtr first = NextResult(conn, waits);
    if (!first) return first;
    while (ResultPtr extra = NextResult(conn, waits)) {
    }
    return first;
}

ConnPtr Connect(const std::vector<const char*>& keys,
                const std::vector<const char*>& values,
                coro::Deadline deadline,
                bool& timed_out) {
    timed_out = false;
    ConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) return conn;
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
        if (state == PGRES_POLLING_OK || state == PGRES_POLLING_FAILED) break;
        if (!WaitSocket(conn.get(), state == PGRES_POLLING_WRITING, deadline)) {
            timed_out = std::chrono::steady_clock::now() >= deadline;
            break;
        }
        state = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) == CONNECTION_OK) PQsetnonblocking(conn.get(), 1);
    return conn;
}

}  // namespace tenvar::storage::detail

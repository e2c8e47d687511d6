/*
 * Tells whether PostgreSQL answers within a deadline, by stepping libpq's asynchronous calls and
 * waiting on the socket in between. Answers takes the kept connection or has Connect open one,
 * then has Ask send the query and read the reply. Both do their waiting through WaitFor, on one
 * absolute deadline, so a second try gets just the time the first left over.
 */
#include "storage/probe.hpp"

#include <poll.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "storage/detail/pq.hpp"

namespace tenvar::storage {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connection's socket is ready for `events` or the deadline.
bool WaitFor(PGconn* conn, short events, Clock::time_point deadline) {
    // Asked for anew on each call, because libpq may change the socket while it connects.
    int fd = PQsocket(conn);
    if (fd < 0) return false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        // The cast drops the fraction: with 2.7 ms left it gives 2, and a poll of 3 does not time
        // out short of the deadline.
        int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        // An error or hangup on the socket also counts as ready; the libpq call that follows
        // reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

struct Probe::Impl {
    std::vector<std::pair<std::string, std::string>> params;
    detail::ConnPtr conn;

    // Connects without blocking past the deadline (libpq's own connect
    // timeout counts whole seconds, and at least two).
    bool Connect(Clock::time_point deadline) {
        std::vector<const char*> keys;
        std::vector<const char*> values;
        for (const auto& [k, v] : params) {
            if (v.empty()) continue;  // libpq's default applies
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn.reset(PQconnectStartParams(keys.data(), values.data(), 0));
        if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) return false;
        for (;;) {
            switch (PQconnectPoll(conn.get())) {
                case PGRES_POLLING_OK:
                    return true;
                case PGRES_POLLING_READING:
                    if (!WaitFor(conn.get(), POLLIN, deadline)) return false;
                    break;
                case PGRES_POLLING_WRITING:
                    if (!WaitFor(conn.get(), POLLOUT, deadline)) return false;
                    break;
                default:
                    return false;
            }
        }
    }

    bool Ask(Clock::time_point deadline) {
        if (PQsendQuery(conn.get(), "SELECT 1") != 1) return false;
        bool answered = false;
        for (;;) {
            while (PQisBusy(conn.get())) {
                if (!WaitFor(conn.get(), POLLIN, deadline) || PQconsumeInput(conn.get()) != 1) return false;
            }
            // libpq takes no new query until PQgetResult has returned null, so the loop reads on
            // to the end to leave the connection usable for the next check.
            detail::ResultPtr result(PQgetResult(conn.get()));
            if (!result) return answered;
            answered = PQresultStatus(result.get()) == PGRES_TUPLES_OK;
        }
    }
};

Probe::Probe(const Config& config) : impl_(std::make_unique<Impl>()) {
    impl_->params = {{"host", config.Host},         {"port", config.Port},     {"user", config.User},
                     {"password", config.Password}, {"dbname", config.DBName}, {"sslmode", config.SSLMode}};
}

Probe::~Probe() = default;

bool Probe::Answers(Clock::time_point deadline) {
    Impl& p = *impl_;
    bool fresh = false;
    if (!p.conn || PQstatus(p.conn.get()) != CONNECTION_OK) {
        if (!p.Connect(deadline)) {
            p.conn.reset();
            return false;
        }
        // A failure on a connection opened just now is final: only a kept one earns a second try.
        fresh = true;
    }
    if (p.Ask(deadline)) return true;
    p.conn.reset();
    // A kept connection may have died quietly (a restarted server): one more
    // try on a new one, within the same deadline.
    return !fresh && p.Connect(deadline) && p.Ask(deadline);
}

}  // namespace tenvar::storage

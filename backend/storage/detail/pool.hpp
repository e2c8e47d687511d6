#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/detail/pq.hpp"
#include "storage/detail/prepared.hpp"
#include "storage/detail/wire.hpp"
#include "support/coroutine.hpp"
#include "support/error.hpp"

namespace tenvar::storage::detail {

// One PostgreSQL connection (non-blocking) and what it has prepared.
struct Connection {
    ConnPtr pg;
    PreparedStatements prepared;
    // libpq leaves single-row mode set after a streamed query has ended. The
    // next query resets it, except the first query of a pipeline, whose rows
    // would come one result each.
    bool single_row_left = false;
    // The socket's registration with the I/O loop that last waited on it;
    // declared after pg so that it goes before the socket closes.
    std::unique_ptr<coro::Watch> watch;
};

// A bounded set of PostgreSQL connections. A statement waits for a free slot
// (a request's coroutine yields its thread meanwhile, plain code blocks);
// connections are opened when needed, kept for reuse, and a broken one is
// dropped so the next use opens a fresh one.
class Pool {
  public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    // A connection on loan; it goes back to the pool when the lease ends,
    // unless it was marked broken or a wait for a result ran out on it: then
    // the server is asked to cancel what still runs there, and the
    // connection is closed.
    class Lease {
      public:
        Lease(Pool* pool, std::unique_ptr<Connection> conn);
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        PGconn* get() const { return conn_->pg.get(); }
        PreparedStatements& prepared() const { return conn_->prepared; }
        Connection& connection() const { return *conn_; }
        // For every wait on the connection while on loan; the deadline is
        // armed by each statement.
        Waits* waits() { return &waits_; }
        void MarkBroken() { broken_ = true; }

      private:
        Pool* pool_;
        std::unique_ptr<Connection> conn_;
        Waits waits_;
        bool broken_ = false;
    };

    // Zero: no limit of our own.
    struct Timeouts {
        std::chrono::seconds connect{0};    // opening a connection
        std::chrono::seconds free_slot{0};  // waiting for a connection while all are in use
        // A statement's result, from when it is sent; also the most that
        // getting a connection may take in all, a free slot and opening one
        // counted together, whatever `connect` allows.
        std::chrono::seconds result{0};
    };

    Pool(Params params, std::size_t max_conns, Timeouts timeouts);
    ~Pool();

    // The connection-level failure names host, user and database, never the password.
    Result<Lease> Acquire();

  private:
    // Someone waiting for a slot. A slot given up is handed to the first
    // waiter directly, with the idle connection if there is one.
    struct Waiter {
        bool granted = false;
        std::unique_ptr<Connection> conn;
        std::function<void()> wake;  // resumes a coroutine; empty for a blocked thread
        const void* loop = nullptr;  // the coroutine's I/O loop
        bool passed_over = false;    // a later waiter was served first once
    };

    void Release(std::unique_ptr<Connection> conn, bool broken);
    // Takes an idle connection, or null when there is none; under mutex_.
    std::unique_ptr<Connection> TakeIdle();
    // Takes the waiter a released connection goes to; under mutex_, with waiters.
    Waiter* NextWaiter(const void* loop);
    // Opens a connection, given up on at the connect timeout or at `latest`,
    // whichever comes first.
    Result<std::unique_ptr<Connection>> Connect(coro::Deadline latest) const;

    Params params_;
    std::size_t max_conns_;
    Timeouts timeouts_;
    std::mutex mutex_;
    std::condition_variable granted_;
    std::size_t in_use_ = 0;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::deque<Waiter*> waiters_;
};

}  // namespace tenvar::storage::detail

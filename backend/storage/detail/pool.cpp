#include "storage/detail/pool.hpp"

#include <algorithm>

#include "metrics/metrics.hpp"
#include "storage/detail/cancel.hpp"
#include "storage/detail/wire.hpp"
#include "support/coroutine.hpp"

namespace tenvar::storage::detail {

namespace {

std::string Param(const Pool::Params& params, std::string_view key) {
    for (const auto& [k, v] : params) {
        if (k == key) return v;
    }
    return "";
}

std::string TrimmedMessage(const PGconn* conn) {
    std::string text = conn ? PQerrorMessage(conn) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The rows are read in these output forms, whatever the database or server
// has configured as its own.
constexpr const char* kSessionSettings = "SET DateStyle TO ISO; SET bytea_output TO hex";

bool Usable(const std::unique_ptr<Connection>& conn) {
    return conn && PQstatus(conn->pg.get()) == CONNECTION_OK && PQtransactionStatus(conn->pg.get()) == PQTRANS_IDLE;
}

}  // namespace

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {
    waits_.watch = &conn_->watch;
    waits_.limit = pool_->timeouts_.result;
}

Pool::Lease::~Lease() {
    if (!pool_ || !conn_) return;
    // The statement given up on may still run, or wait to run, on the server.
    if (waits_.expired) CancelInBackground(conn_->pg.get());
    pool_->Release(std::move(conn_), broken_ || waits_.expired);
}

Pool::Pool(Params params, std::size_t max_conns, Timeouts timeouts)
    : params_(std::move(params)), max_conns_(max_conns ? max_conns : 1), timeouts_(timeouts) {}

Pool::~Pool() { metrics::PoolClosed(idle_.size()); }

Result<Pool::Lease> Pool::Acquire() {
    const metrics::Clock::time_point asked = metrics::Clock::now();
    // A connection given up on is replaced by opening a new one, which to a
    // server that no longer answers would take the whole connect timeout:
    // the caller waits no longer for that than for a statement's result.
    const coro::Deadline latest =
        timeouts_.result.count() > 0 ? std::chrono::steady_clock::now() + timeouts_.result : coro::kNoDeadline;
    std::unique_ptr<Connection> conn;
    {
        std::unique_lock lock(mutex_);
        if (in_use_ < max_conns_ && waiters_.empty()) {
            ++in_use_;
            conn = TakeIdle();
            metrics::PoolTaken(conn != nullptr);
        } else {
            coro::Deadline deadline = timeouts_.free_slot.count() > 0
                                          ? std::chrono::steady_clock::now() + timeouts_.free_slot
                                          : coro::kNoDeadline;
            Waiter waiter;
            coro::Suspendable* co = coro::Current();
            if (co) {
                waiter.wake = co->Waker();
                waiter.loop = co->Loop();
            }
            waiters_.push_back(&waiter);
            if (co) {
                lock.unlock();
                co->Suspend(deadline);
                lock.lock();
            } else {
                granted_.wait_until(lock, deadline, [&] { return waiter.granted; });
            }
            if (!waiter.granted) {
                // The slot may still come to this waiter, so it leaves the queue under the lock.
                std::erase(waiters_, &waiter);
                return Fail(Error{
                    "timeout: no free database connection within " + std::to_string(timeouts_.free_slot.count()) + "s",
                    0, Error::Kind::kConnection});
            }
            conn = std::move(waiter.conn);
        }
    }
    metrics::ObservePoolWait(metrics::Clock::now() - asked);
    if (conn && PQstatus(conn->pg.get()) == CONNECTION_OK) return Lease(this, std::move(conn));
    conn.reset();
    Result<std::unique_ptr<Connection>> fresh = Connect(latest);
    if (!fresh) {
        Release(nullptr, true);
        return Fail(fresh.error());
    }
    return Lease(this, std::move(*fresh));
}

// The most recently used idle connection whose socket the calling
// coroutine's loop already watches, else the most recently used one.
std::unique_ptr<Connection> Pool::TakeIdle() {
    if (idle_.empty()) return nullptr;
    auto at = idle_.end() - 1;
    if (coro::Suspendable* co = coro::Current()) {
        const void* loop = co->Loop();
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->watch && (*it)->watch->Loop() == loop) {
                at = std::prev(it.base());
                break;
            }
        }
    }
    std::unique_ptr<Connection> conn = std::move(*at);
    idle_.erase(at);
    return conn;
}

// The first waiter on the loop that watches the connection, so that its
// socket need not move to another loop; those passed over come first next
// time, so nobody waits behind more than one extra hand-over.
Pool::Waiter* Pool::NextWaiter(const void* loop) {
    auto at = waiters_.begin();
    if (loop != nullptr && !waiters_.front()->passed_over) {
        auto same = std::find_if(waiters_.begin(), waiters_.end(), [loop](const Waiter* w) { return w->loop == loop; });
        if (same != waiters_.end()) {
            for (auto it = waiters_.begin(); it != same; ++it) (*it)->passed_over = true;
            at = same;
        }
    }
    Waiter* next = *at;
    waiters_.erase(at);
    return next;
}

void Pool::Release(std::unique_ptr<Connection> conn, bool broken) {
    if (broken || !Usable(conn)) conn.reset();  // closed here, outside the lock
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            --in_use_;
            metrics::PoolReturned(conn != nullptr);
            if (conn) idle_.push_back(std::move(conn));
            return;
        }
        // The slot passes on as it is: in_use_ stays.
        Waiter* next = NextWaiter(conn && conn->watch ? conn->watch->Loop() : nullptr);
        next->granted = true;
        if (conn) {
            next->conn = std::move(conn);
        } else if (!idle_.empty()) {
            next->conn = std::move(idle_.back());
            idle_.pop_back();
            metrics::PoolIdleTaken();
        }
        wake = next->wake;
    }
    if (wake) {
        wake();
    } else {
        granted_.notify_all();
    }
}

Result<std::unique_ptr<Connection>> Pool::Connect(coro::Deadline latest) const {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : params_) {
        if (v.empty()) continue;  // libpq's default applies
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    auto conn = std::make_unique<Connection>();
    coro::Deadline deadline = latest;
    if (timeouts_.connect.count() > 0)
        deadline = std::min(deadline, std::chrono::steady_clock::now() + timeouts_.connect);
    bool timed_out = false;
    conn->pg = detail::Connect(keys, values, deadline, timed_out);
    PGconn* pg = conn->pg.get();
    auto failed = [&](const std::string& reason) {
        metrics::CountConnectionFailure();
        return Fail(Error{"failed to connect to `host=" + Param(params_, "host") + " user=" + Param(params_, "user") +
                              " database=" + Param(params_, "dbname") + "`: " + reason,
                          0, Error::Kind::kConnection});
    };
    if (!pg || PQstatus(pg) != CONNECTION_OK) return failed(timed_out ? "timeout expired" : TrimmedMessage(pg));
    ResultPtr set;
    // The session settings are part of opening: a server that stops answering
    // right after the handshake is given up on at the same deadline.
    Waits waits;
    waits.deadline = deadline;
    if (PQsendQuery(pg, kSessionSettings) == 1 && Flush(pg, &waits)) {
        set = NextResult(pg, &waits);
        while (ResultPtr extra = NextResult(pg, &waits)) {
            if (PQresultStatus(extra.get()) != PGRES_COMMAND_OK) set = std::move(extra);
        }
    }
    if (waits.expired) return failed("timeout expired");
    if (!set || PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
        return Fail(Error{"failed to prepare the session: " + TrimmedMessage(pg), 0, Error::Kind::kConnection});
    }
    return conn;
}

}  // namespace tenvar::storage::detail

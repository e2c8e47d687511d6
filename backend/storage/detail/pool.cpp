#include "storage/detail/pool.hpp"

#include "metrics/metrics.hpp"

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

}  // namespace

Pool::Lease::~Lease() {
    if (pool_ && conn_) pool_->Release(std::move(conn_), broken_);
}

Pool::Pool(Params params, std::size_t max_conns) : params_(std::move(params)), max_conns_(max_conns ? max_conns : 1) {}

Pool::~Pool() { metrics::PoolClosed(idle_.size()); }

Result<Pool::Lease> Pool::Acquire() {
    const metrics::Clock::time_point asked = metrics::Clock::now();
    ConnPtr conn;
    {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [&] { return in_use_ < max_conns_; });
        ++in_use_;
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        }
        metrics::PoolTaken(conn != nullptr);
    }
    metrics::ObservePoolWait(metrics::Clock::now() - asked);
    if (conn && PQstatus(conn.get()) == CONNECTION_OK) return Lease(this, std::move(conn));
    Result<ConnPtr> fresh = Connect();
    if (!fresh) {
        Release(nullptr, true);
        return Fail(fresh.error());
    }
    return Lease(this, std::move(*fresh));
}

void Pool::Release(ConnPtr conn, bool broken) {
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        --in_use_;
        if (conn && !broken && PQstatus(conn.get()) == CONNECTION_OK &&
            PQtransactionStatus(conn.get()) == PQTRANS_IDLE) {
            idle_.push_back(std::move(conn));
            kept = true;
        }
        metrics::PoolReturned(kept);
    }
    free_.notify_one();
    // A dropped connection is closed here, outside the lock.
}

Result<ConnPtr> Pool::Connect() const {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : params_) {
        if (v.empty()) continue;  // libpq's default applies
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    ConnPtr conn(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        Error error{"failed to connect to `host=" + Param(params_, "host") + " user=" + Param(params_, "user") +
                        " database=" + Param(params_, "dbname") + "`: " + TrimmedMessage(conn.get()),
                    0, Error::Kind::kConnection};
        metrics::CountConnectionFailure();
        return Fail(std::move(error));
    }
    ResultPtr set(PQexec(conn.get(), kSessionSettings));
    if (!set || PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
        return Fail(Error{"failed to prepare the session: " + TrimmedMessage(conn.get()), 0, Error::Kind::kConnection});
    }
    return conn;
}

}  // namespace tenvar::storage::detail

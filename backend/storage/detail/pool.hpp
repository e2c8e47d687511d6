#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/detail/pq.hpp"
#include "support/error.hpp"

namespace tenvar::storage::detail {

// A bounded set of PostgreSQL connections. A statement waits for a free slot;
// connections are opened when needed, kept for reuse, and a broken one is
// dropped so the next use opens a fresh one.
class Pool {
  public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    // A connection on loan; it goes back to the pool when the lease ends,
    // unless it was marked broken.
    class Lease {
      public:
        Lease(Pool* pool, ConnPtr conn) : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        PGconn* get() const { return conn_.get(); }
        void MarkBroken() { broken_ = true; }

      private:
        Pool* pool_;
        ConnPtr conn_;
        bool broken_ = false;
    };

    Pool(Params params, std::size_t max_conns);
    ~Pool();

    // The connection-level failure names host, user and database, never the password.
    Result<Lease> Acquire();

  private:
    void Release(ConnPtr conn, bool broken);
    Result<ConnPtr> Connect() const;

    Params params_;
    std::size_t max_conns_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::size_t in_use_ = 0;
    std::vector<ConnPtr> idle_;
};

}  // namespace tenvar::storage::detail

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "support/ip_address.hpp"

namespace tenvar::http {

// Bytes held across all connections (request bodies in memory, spooled
// answers on disk), bounded so that many clients at once cannot exhaust the
// machine, and each client within a fixed share of the bound so that one
// client cannot take it all from the others. A client is an IPv4 address or
// an IPv6 /64: one subscriber holds a whole /64. Taking and giving back lock
// a small mutex, once per growth of a holding, never per byte.
class ClientBudget {
  public:
    // A client may hold this part of the limit: enough for several of the
    // largest bodies at the default BODY_MEMORY, and eight clients are
    // needed to take it all.
    static constexpr std::uint64_t kShareDivisor = 8;
    // A client is charged at least about this much while it holds anything
    // (a body's first buffer, a spool file's first block), so the clients
    // tracked at once are bounded by the limit over this.
    static constexpr std::uint64_t kClientGrain = 4096;
    // Tracked at least, whatever the limit: a few more than the shares.
    static constexpr std::uint64_t kMinClients = 64;

    explicit ClientBudget(std::uint64_t limit);
    ClientBudget(const ClientBudget&) = delete;
    ClientBudget& operator=(const ClientBudget&) = delete;

    std::uint64_t Limit() const { return limit_; }
    std::uint64_t Share() const { return share_; }
    std::uint64_t InUse() const { return in_use_.load(std::memory_order_relaxed); }
    std::uint64_t InUseBy(const IpAddress& client) const;
    // Clients holding anything.
    std::size_t Clients() const;

    // False, taking nothing, when `bytes` more would pass the limit or the
    // client's share, or the client is new and as many are tracked as the
    // limit allows.
    bool Take(const IpAddress& client, std::uint64_t bytes);
    void Give(const IpAddress& client, std::uint64_t bytes);

    // What one holder (one body, one spool) has of the budget, charged to its
    // client; given back when released or destroyed.
    class Lease {
      public:
        Lease() = default;
        ~Lease() { Release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // What is held from now on is charged to `client` in `budget`;
        // what was held before is given back.
        void Bind(ClientBudget& budget, const IpAddress& client);
        // Holds `bytes` in all (never less than already held); false,
        // holding what it held, when that would pass the budget's limit or
        // the client's share, or when the lease is bound to no budget.
        bool Hold(std::uint64_t bytes);
        // Gives back what it holds beyond `bytes`.
        void Keep(std::uint64_t bytes);
        // Gives back all it holds; it stays bound.
        void Release() { Keep(0); }
        std::uint64_t held() const { return held_; }

      private:
        ClientBudget* budget_ = nullptr;
        IpAddress client_;
        std::uint64_t held_ = 0;
    };

  private:
    struct KeyHash {
        std::size_t operator()(const IpAddress& key) const;
    };

    const std::uint64_t limit_;
    const std::uint64_t share_;
    const std::size_t max_clients_;
    std::atomic<std::uint64_t> in_use_{0};  // written under mutex_, read without
    mutable std::mutex mutex_;
    std::unordered_map<IpAddress, std::uint64_t, KeyHash> held_;  // no entry holds zero
};

// Bytes held across all connections with no share per client (the spools'
// memory): a lock-free counter.
class ByteBudget {
  public:
    explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    std::uint64_t InUse() const { return in_use_.load(std::memory_order_relaxed); }
    // False, taking nothing, when `bytes` more would pass the limit.
    bool Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

  private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> in_use_{0};
};

}  // namespace tenvar::http

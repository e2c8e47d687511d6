#pragma once

#include <atomic>
#include <cstdint>

namespace tenvar::http {

// The bytes of request bodies held in memory across all connections, bounded
// so that many large uploads at once cannot exhaust the machine.
class BodyBudget {
  public:
    explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    std::uint64_t InUse() const { return in_use_.load(std::memory_order_relaxed); }

    // The share of one body; given back when released or destroyed.
    class Lease {
      public:
        Lease() = default;
        ~Lease() { Release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Holds `bytes` in all (never less than already held); false, holding
        // what it held, when that would pass the budget's limit.
        bool Hold(BodyBudget& budget, std::uint64_t bytes);
        void Release();
        std::uint64_t held() const { return held_; }

      private:
        BodyBudget* budget_ = nullptr;
        std::uint64_t held_ = 0;
    };

  private:
    bool TryTake(std::uint64_t bytes);
    void Give(std::uint64_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

    const std::uint64_t limit_;
    std::atomic<std::uint64_t> in_use_{0};
};

}  // namespace tenvar::http

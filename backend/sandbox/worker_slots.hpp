#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "support/coroutine.hpp"

namespace tenvar::sandbox {

// A bound on the workers running at once: a worker starts with a slot and
// gives it back when it has ended; the rest wait in turn. Inside a coroutine
// a wait yields its I/O thread; outside one it blocks.
class WorkerSlots {
  public:
    // Holds a slot until it goes.
    class Slot {
      public:
        Slot() = default;
        explicit Slot(WorkerSlots* owner) : owner_(owner) {}
        ~Slot() {
            if (owner_ != nullptr) owner_->Release();
        }
        Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;

        explicit operator bool() const { return owner_ != nullptr; }

      private:
        WorkerSlots* owner_ = nullptr;
    };

    // `count` slots; 0 takes one per core.
    explicit WorkerSlots(std::size_t count);
    WorkerSlots(const WorkerSlots&) = delete;
    WorkerSlots& operator=(const WorkerSlots&) = delete;

    // A slot, once one is free, in the order asked; an empty one when none
    // came free before `deadline`.
    Slot Take(coro::Deadline deadline);

    std::size_t Count() const { return count_; }

  private:
    struct Waiter {
        std::function<void()> wake;  // empty outside a coroutine: the condition variable wakes it
        bool granted = false;
    };

    void Release();

    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable granted_;
    std::size_t in_use_ = 0;
    std::deque<Waiter*> waiters_;
};

}  // namespace tenvar::sandbox

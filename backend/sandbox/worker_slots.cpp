#include "sandbox/worker_slots.hpp"

#include <algorithm>
#include <thread>

namespace tenvar::sandbox {

WorkerSlots::WorkerSlots(std::size_t count)
    : count_(count > 0 ? count : std::max(1u, std::thread::hardware_concurrency())) {}

WorkerSlots::Slot WorkerSlots::Take(coro::Deadline deadline) {
    std::unique_lock lock(mutex_);
    if (in_use_ < count_ && waiters_.empty()) {
        ++in_use_;
        return Slot(this);
    }
    Waiter waiter;
    coro::Suspendable* co = coro::Current();
    if (co != nullptr) waiter.wake = co->Waker();
    waiters_.push_back(&waiter);
    if (co != nullptr) {
        lock.unlock();
        co->Suspend(deadline);
        lock.lock();
    } else {
        granted_.wait_until(lock, deadline, [&] { return waiter.granted; });
    }
    if (!waiter.granted) {
        // The slot may still come to this waiter until it leaves the queue, under the lock.
        std::erase(waiters_, &waiter);
        return Slot();
    }
    return Slot(this);
}

void WorkerSlots::Release() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            --in_use_;
            return;
        }
        // Handed over: the slot stays in use, now the next waiter's.
        Waiter* next = waiters_.front();
        waiters_.pop_front();
        next->granted = true;
        wake = next->wake;
    }
    if (wake) {
        wake();
    } else {
        granted_.notify_all();
    }
}

}  // namespace tenvar::sandbox

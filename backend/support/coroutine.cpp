#include "support/coroutine.hpp"

namespace tenvar::coro {

namespace {

thread_local Suspendable* current = nullptr;

}  // namespace

Suspendable* Current() { return current; }

void SetCurrent(Suspendable* coroutine) { current = coroutine; }

void YieldToLoop() {
    Suspendable* co = Current();
    if (co == nullptr) return;
    // The wake-up is queued behind whatever the loop holds now, and finds
    // the coroutine suspended: the loop runs nothing of it before Suspend.
    co->Waker()();
    co->Suspend(kNoDeadline);
}

void RunOutside(Pool pool, const std::function<void()>& job) {
    if (Suspendable* co = Current()) {
        co->RunOn(pool, job);
    } else {
        job();
    }
}

}  // namespace tenvar::coro

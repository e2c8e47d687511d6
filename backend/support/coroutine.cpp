#include "support/coroutine.hpp"

namespace tenvar::coro {

namespace {

thread_local Suspendable* current = nullptr;

}  // namespace

Suspendable* Current() { return current; }

void SetCurrent(Suspendable* coroutine) { current = coroutine; }

void RunOutside(Pool pool, const std::function<void()>& job) {
    if (Suspendable* co = Current()) {
        co->RunOn(pool, job);
    } else {
        job();
    }
}

}  // namespace tenvar::coro

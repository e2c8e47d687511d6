#pragma once

#include <chrono>
#include <functional>

namespace tenvar::coro {

// Where work that must not hold an I/O thread runs.
using Deadline = std::chrono::steady_clock::time_point;
// No deadline.
inline constexpr Deadline kNoDeadline = Deadline::max();

enum class Pool {
    kCpu,       // long computations (password hashing): at most one per core
    kBlocking,  // foreign calls that block on I/O of their own (the outbound search)
};

// What a request's coroutine can wait for without holding its I/O thread. The
// web server makes one per request it runs as a coroutine; code reaches it
// through Current() and, outside a coroutine (start-up, tests calling stores
// directly), finds none and blocks as plain code does.
class Suspendable {
  public:
    virtual ~Suspendable() = default;

    // Until fd can be read (or written); false when the wait failed or the deadline passed first.
    virtual bool WaitReady(int fd, bool writable, Deadline deadline) = 0;
    // Runs job on the pool and returns once it has finished there.
    virtual void RunOn(Pool pool, const std::function<void()>& job) = 0;
    // A function that resumes this coroutine from its next Suspend(). It may
    // be called from any thread, once; called after that wait ended, it does nothing.
    virtual std::function<void()> Waker() = 0;
    // Until woken; false when the deadline passed first.
    virtual bool Suspend(Deadline deadline) = 0;
};

// The coroutine running on this thread, or null.
Suspendable* Current();
// Set by the coroutine runtime around each time it runs a coroutine.
void SetCurrent(Suspendable* coroutine);

// Runs job on the pool when called inside a coroutine, right here otherwise.
void RunOutside(Pool pool, const std::function<void()>& job);

}  // namespace tenvar::coro

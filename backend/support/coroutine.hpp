#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tenvar::coro {

// Where work that must not hold an I/O thread runs.
using Deadline = std::chrono::steady_clock::time_point;
// No deadline.
inline constexpr Deadline kNoDeadline = Deadline::max();

enum class Pool {
    kCpu,       // long computations (password hashing): at most one per core
    kBlocking,  // foreign calls that block on I/O of their own (the outbound search)
};

// A descriptor's registration with the loop of the coroutine that last
// waited on it, kept by the descriptor's owner between waits (a database
// connection's socket is waited on for every statement). It must go before
// the descriptor is closed.
class Watch {
  public:
    virtual ~Watch() = default;
    // The loop it is registered with.
    virtual const void* Loop() const = 0;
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
    // The same, keeping fd registered in `watch` for the next wait; a watch
    // of another loop or descriptor is replaced.
    virtual bool WaitReady(int fd, bool writable, Deadline deadline, std::unique_ptr<Watch>& watch) = 0;
    // The loop this coroutine runs on, as Watch::Loop() names it.
    virtual const void* Loop() const = 0;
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

// Lets the work already queued on the coroutine's loop run, then goes on:
// the coroutine goes to the back of its loop's queue. A handler that makes a
// long answer calls it between pieces, so the other requests of its thread
// are served meanwhile. Outside a coroutine it does nothing.
void YieldToLoop();

// Runs job on the pool when called inside a coroutine, right here otherwise.
void RunOutside(Pool pool, const std::function<void()>& job);

}  // namespace tenvar::coro

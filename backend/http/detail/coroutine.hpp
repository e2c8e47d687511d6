#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>  // Boost 1.74's Asio misses it under C++20

#include "support/coroutine.hpp"

namespace tenvar::http::detail {

// The threads work leaves an I/O thread for; owned by the server.
struct OffloadPools {
    explicit OffloadPools(std::size_t cpu_threads, std::size_t blocking_threads)
        : cpu(cpu_threads), blocking(blocking_threads) {}
    boost::asio::thread_pool cpu;
    boost::asio::thread_pool blocking;
};

// One request's code on a stack of its own, run on the I/O thread that read
// the request and never moved to another: where it would block, it yields to
// that thread's loop, which resumes it when the awaited event comes. The stack
// exists from Start() until the body returns and comes from a small per-thread
// free list, so a request costs no mmap.
class Coroutine final : public coro::Suspendable, public std::enable_shared_from_this<Coroutine> {
  public:
    Coroutine(boost::asio::any_io_executor executor,
              OffloadPools& pools,
              std::function<void()> body,
              std::function<void()> done);
    ~Coroutine() override;
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // Runs the body until it first waits; `done` runs on the I/O thread once
    // the body has returned and its stack is gone.
    void Start();

    bool WaitReady(int fd, bool writable, coro::Deadline deadline) override;
    bool WaitReady(int fd, bool writable, coro::Deadline deadline, std::unique_ptr<coro::Watch>& watch) override;
    const void* Loop() const override;
    void RunOn(coro::Pool pool, const std::function<void()>& job) override;
    std::function<void()> Waker() override;
    bool Suspend(coro::Deadline deadline) override;

  private:
    class StackLease;

    void Resume();
    bool WaitOn(boost::asio::posix::stream_descriptor& descriptor, bool writable, coro::Deadline deadline);
    bool WaitOn(boost::asio::generic::stream_protocol::socket& socket, bool writable, coro::Deadline deadline);
    // Ends the wait begun on a descriptor or socket: false when the deadline
    // came first (the pending wait is cancelled) or `failed` (if any) was set.
    template <class Waitable>
    bool FinishWait(Waitable& waitable, const std::shared_ptr<bool>& failed, coro::Deadline deadline);
    // Back to the loop until Resume().
    void Yield();
    // Ends the current wait (if `wait` is still it) and resumes; the first of
    // the events a wait races for wins, the others find it over.
    void EndWait(std::uint64_t wait, bool in_time);
    boost::context::fiber Enter(boost::context::fiber&& caller);

    boost::asio::any_io_executor executor_;
    OffloadPools& pools_;
    std::function<void()> body_;
    std::function<void()> done_;
    boost::context::fiber fiber_;   // the coroutine while it is suspended
    boost::context::fiber caller_;  // the loop while the coroutine runs
    boost::context::stack_context stack_{};
    bool finished_ = false;
    std::uint64_t wait_ = 0;  // numbers the waits; the current one while waiting_
    bool waiting_ = false;
    bool in_time_ = false;  // how the last wait ended
    char peeked_ = 0;       // where a wait for readable peeks; never read
    std::unique_ptr<boost::asio::steady_timer> deadline_timer_;
    // The sanitizers must be told of every switch between stacks.
    void* asan_fake_stack_ = nullptr;
    const void* caller_bottom_ = nullptr;
    std::size_t caller_size_ = 0;
    void* tsan_fiber_ = nullptr;
    void* tsan_caller_ = nullptr;
};

}  // namespace tenvar::http::detail

#include "http/detail/coroutine.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <new>
#include <vector>

#include "http/detail/descriptor_watch.hpp"
#include "support/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TENVAR_ASAN_FIBERS 1
#endif
#if defined(TENVAR_TSAN_FIBERS)  // set by the build, which compiles this file uninstrumented
#include <sanitizer/tsan_interface.h>
#endif

namespace tenvar::http::detail {

namespace asio = boost::asio;
namespace ctx = boost::context;

namespace {

// Room for the deepest handler (body decoding, the search page walk) with the
// larger frames of a sanitizer build; pages never touched cost no memory.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;
// Stacks an I/O thread keeps for its next requests instead of unmapping them.
constexpr std::size_t kKeptStacks = 32;

std::size_t PageSize() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// The stack's lowest usable address and size, above its guard page: what
// the address sanitizer is told on each switch.
[[maybe_unused]] const void* Bottom(const ctx::stack_context& stack) {
    return static_cast<const char*>(stack.sp) - stack.size + PageSize();
}
[[maybe_unused]] std::size_t Usable(const ctx::stack_context& stack) { return stack.size - PageSize(); }

void Unmap(const ctx::stack_context& stack) {
#if defined(TENVAR_ASAN_FIBERS)
    // A finished coroutine's first frames never return, so their redzones
    // stay poisoned; a later mapping at these addresses (another thread's
    // stack, at another offset) must not inherit that.
    __asan_unpoison_memory_region(static_cast<char*>(stack.sp) - stack.size, stack.size);
#endif
    ::munmap(static_cast<char*>(stack.sp) - stack.size, stack.size);
}

struct FreeStacks {
    FreeStacks() = default;
    FreeStacks(const FreeStacks&) = delete;
    FreeStacks& operator=(const FreeStacks&) = delete;
    ~FreeStacks() {
        for (const ctx::stack_context& stack : stacks) Unmap(stack);
    }
    std::vector<ctx::stack_context> stacks;
};

thread_local FreeStacks free_stacks;

ctx::stack_context MapStack() {
    std::size_t size = kStackBytes + PageSize();
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    // The lowest page stays inaccessible: an overflow faults at once instead
    // of writing over whatever lies below.
    if (::mprotect(base, PageSize(), PROT_NONE) != 0) {
        ::munmap(base, size);
        throw std::bad_alloc();
    }
    ctx::stack_context stack;
    stack.size = size;
    stack.sp = static_cast<char*>(base) + size;
    return stack;
}

}  // namespace

// The stack allocator Boost.Context calls: from and back to the free list.
class Coroutine::StackLease {
  public:
    explicit StackLease(Coroutine* owner) : owner_(owner) {}

    ctx::stack_context allocate() {
        ctx::stack_context stack;
        if (free_stacks.stacks.empty()) {
            stack = MapStack();
        } else {
            stack = free_stacks.stacks.back();
            free_stacks.stacks.pop_back();
        }
        owner_->stack_ = stack;
        return stack;
    }

    void deallocate(ctx::stack_context& stack) noexcept {
        if (free_stacks.stacks.size() < kKeptStacks) {
            free_stacks.stacks.push_back(stack);
        } else {
            Unmap(stack);
        }
    }

  private:
    Coroutine* owner_;
};

Coroutine::Coroutine(asio::any_io_executor executor,
                     OffloadPools& pools,
                     std::function<void()> body,
                     std::function<void()> done)
    : executor_(std::move(executor)), pools_(pools), body_(std::move(body)), done_(std::move(done)) {
#ifdef TENVAR_TSAN_FIBERS
    tsan_fiber_ = __tsan_create_fiber(0);
#endif
}

Coroutine::~Coroutine() {
#ifdef TENVAR_TSAN_FIBERS
    if (tsan_fiber_) __tsan_destroy_fiber(tsan_fiber_);
#endif
}

void Coroutine::Start() {
    fiber_ = ctx::fiber(std::allocator_arg, StackLease(this),
                        [this](ctx::fiber&& caller) { return Enter(std::move(caller)); });
    Resume();
}

void Coroutine::Resume() {
    std::shared_ptr<Coroutine> keep = shared_from_this();  // whoever resumed may hold the last reference
    coro::Suspendable* outer = coro::Current();
    coro::SetCurrent(this);
#ifdef TENVAR_ASAN_FIBERS
    void* loop_fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&loop_fake_stack, Bottom(stack_), Usable(stack_));
#endif
#ifdef TENVAR_TSAN_FIBERS
    tsan_caller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
    fiber_ = std::move(fiber_).resume();
#ifdef TENVAR_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(loop_fake_stack, nullptr, nullptr);
#endif
    coro::SetCurrent(outer);
    if (finished_ && done_) {
        std::function<void()> done = std::move(done_);
        done_ = nullptr;
        done();
    }
}

ctx::fiber Coroutine::Enter(ctx::fiber&& caller) {
#ifdef TENVAR_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &caller_bottom_, &caller_size_);
#endif
    caller_ = std::move(caller);
    body_();
    body_ = nullptr;  // what the body holds is released on this stack, before it goes
    finished_ = true;
#ifdef TENVAR_ASAN_FIBERS
    __sanitizer_start_switch_fiber(nullptr, caller_bottom_, caller_size_);
#endif
#ifdef TENVAR_TSAN_FIBERS
    __tsan_switch_to_fiber(tsan_caller_, 0);
#endif
    return std::move(caller_);
}

void Coroutine::Yield() {
#ifdef TENVAR_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&asan_fake_stack_, caller_bottom_, caller_size_);
#endif
#ifdef TENVAR_TSAN_FIBERS
    __tsan_switch_to_fiber(tsan_caller_, 0);
#endif
    caller_ = std::move(caller_).resume();
#ifdef TENVAR_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(asan_fake_stack_, &caller_bottom_, &caller_size_);
#endif
}

void Coroutine::EndWait(std::uint64_t wait, bool in_time) {
    if (!waiting_ || wait != wait_) return;
    waiting_ = false;
    in_time_ = in_time;
    if (deadline_timer_) deadline_timer_->cancel();
    Resume();
}

bool Coroutine::Suspend(coro::Deadline deadline) {
    std::uint64_t wait = wait_;  // the number Waker() handed out
    waiting_ = true;
    if (deadline != coro::kNoDeadline) {
        if (!deadline_timer_) deadline_timer_ = std::make_unique<asio::steady_timer>(executor_);
        deadline_timer_->expires_at(deadline);
        deadline_timer_->async_wait([self = shared_from_this(), wait](const boost::system::error_code& ec) {
            if (!ec) self->EndWait(wait, false);
        });
    }
    Yield();
    ++wait_;
    return in_time_;
}

bool Coroutine::WaitOn(asio::posix::stream_descriptor& descriptor, bool writable, coro::Deadline deadline) {
    auto failed = std::make_shared<bool>(false);
    descriptor.async_wait(
        writable ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this(), wait = wait_, failed](const boost::system::error_code& wait_ec) {
            if (wait_ec == asio::error::operation_aborted) return;
            *failed = static_cast<bool>(wait_ec);
            self->EndWait(wait, true);
        });
    return FinishWait(descriptor, failed, deadline);
}

template <class Waitable>
bool Coroutine::FinishWait(Waitable& waitable, const std::shared_ptr<bool>& failed, coro::Deadline deadline) {
    bool in_time = Suspend(deadline);
    if (!in_time) {
        boost::system::error_code ignored;
        waitable.cancel(ignored);  // the deadline came first
    }
    return in_time && !(failed && *failed);
}

bool Coroutine::WaitOn(asio::generic::stream_protocol::socket& socket, bool writable, coro::Deadline deadline) {
    if (writable) {
        auto failed = std::make_shared<bool>(false);
        socket.async_wait(asio::socket_base::wait_write,
                          [self = shared_from_this(), wait = wait_, failed](const boost::system::error_code& wait_ec) {
                              if (wait_ec == asio::error::operation_aborted) return;
                              *failed = static_cast<bool>(wait_ec);
                              self->EndWait(wait, true);
                          });
        return FinishWait(socket, failed, deadline);
    }
    // Readable is asked by peeking at one byte, which the reader then finds
    // still there. A peek tries the socket at once and, finding it drained,
    // waits for the next edge without re-arming the descriptor, where a wait
    // for readiness costs a system call every time. An error or the end of
    // the stream counts as readable: the reader meets it and says what it was.
    socket.async_receive(
        asio::buffer(&peeked_, 1), asio::socket_base::message_peek,
        [self = shared_from_this(), wait = wait_](const boost::system::error_code& wait_ec, std::size_t) {
            if (wait_ec == asio::error::operation_aborted) return;
            self->EndWait(wait, true);
        });
    return FinishWait(socket, nullptr, deadline);
}

bool Coroutine::WaitReady(int fd, bool writable, coro::Deadline deadline) {
    // The descriptor is only watched, never owned: release() leaves it open.
    asio::posix::stream_descriptor watched(executor_);
    boost::system::error_code ec;
    watched.assign(fd, ec);
    if (ec) return false;
    bool ready = WaitOn(watched, writable, deadline);
    watched.release();
    return ready;
}

bool Coroutine::WaitReady(int fd, bool writable, coro::Deadline deadline, std::unique_ptr<coro::Watch>& watch) {
    auto* kept = static_cast<DescriptorWatch*>(watch.get());
    if (kept == nullptr || kept->Loop() != Loop() || kept->Fd() != fd || kept->Socket() == nullptr) {
        watch.reset();  // out of the other loop before this one takes the descriptor up
        watch = std::make_unique<DescriptorWatch>(executor_, fd);
        kept = static_cast<DescriptorWatch*>(watch.get());
        if (kept->Socket() == nullptr) return false;
    }
    return WaitOn(*kept->Socket(), writable, deadline);
}

const void* Coroutine::Loop() const { return LoopOf(executor_); }

void Coroutine::RunOn(coro::Pool pool, const std::function<void()>& job) {
    asio::thread_pool& target = pool == coro::Pool::kCpu ? pools_.cpu : pools_.blocking;
    std::exception_ptr failure;
    std::function<void()> wake = Waker();
    // The job may print from its own thread, directly: what this thread
    // holds for the console goes first, so the request's lines keep their order.
    FlushStdout();
    asio::post(target, [&job, &failure, wake] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        wake();
    });
    Suspend(coro::kNoDeadline);
    if (failure) std::rethrow_exception(failure);
}

std::function<void()> Coroutine::Waker() {
    return [self = shared_from_this(), wait = wait_] {
        asio::post(self->executor_, [self, wait] { self->EndWait(wait, true); });
    };
}

}  // namespace tenvar::http::detail

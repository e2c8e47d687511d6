#include "sandbox/worker_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tenvar::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// How much of the worker's output one read takes.
constexpr std::size_t kReadChunk = 64 * 1024;
// A killed process is gone within moments; this only keeps a wait finite
// should the kernel be slow to tear it down.
constexpr std::chrono::seconds kReapGrace{10};
// Without a process descriptor to wait on, how often the end is looked for.
constexpr std::chrono::milliseconds kExitPoll{5};

// A descriptor, closed with its owner.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Until fd is ready or the deadline; false when it passed (or the wait failed).
bool WaitFor(int fd, bool writable, coro::Deadline deadline) {
    if (coro::Suspendable* co = coro::Current()) return co->WaitReady(fd, writable, deadline);
    for (;;) {
        int timeout = -1;
        if (deadline != coro::kNoDeadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        pollfd p{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Until the deadline, without a descriptor to wait on.
void Pause(coro::Deadline until) {
    if (coro::Suspendable* co = coro::Current()) {
        co->Suspend(until);  // nobody wakes it: it returns at `until`
        return;
    }
    std::this_thread::sleep_until(until);
}

// Moves `fd` past standard error if it is one of the standard descriptors.
bool AboveStandardOnes(Descriptor& fd) {
    if (fd.get() > STDERR_FILENO) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    fd = Descriptor(moved);
    return true;
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A started worker: its process, killed and reaped with this object at the
// latest, and the server's ends of its pipes.
class Worker {
  public:
    static Result<Worker> Start(const WorkerCommand& command) {
        // The input goes over a socket pair: a write to a worker that is
        // gone then fails with EPIPE instead of raising SIGPIPE in the server.
        int input[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return Fail(Failure("socketpair"));
        Descriptor to_worker(input[0]), worker_in(input[1]);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) return Fail(Failure("pipe2"));
        Descriptor from_worker(output[0]), worker_out(output[1]);
        // A server started with its standard descriptors closed may be given
        // 0 or 1 here; the worker's ends must not collide with where they go.
        if (!AboveStandardOnes(worker_in) || !AboveStandardOnes(worker_out)) return Fail(Failure("fcntl"));

        SpawnActions actions;
        posix_spawn_file_actions_adddup2(&actions.actions, worker_in.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions.actions, worker_out.get(), STDOUT_FILENO);
        // Not every descriptor of the server is close-on-exec (the listening
        // sockets, say); the worker gets none of them. It closes them again
        // itself, but its start-up runs before that.
        posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);
        SpawnAttributes attributes;
        // The server blocks its stop signals in every thread; a worker
        // starts with none blocked and every signal's default action.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes.attributes, &none);
        posix_spawnattr_setsigdefault(&attributes.attributes, &all);
        posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        std::string program = command.program;
        argv.push_back(program.data());
        std::vector<std::string> arguments = command.arguments;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Nothing of the server's environment (its keys, the database's password) goes to the worker.
        char* environment[] = {nullptr};

        pid_t pid = -1;
        if (int failed = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(),
                                       environment);
            failed != 0) {
            return Fail(Error{"starting a worker: " + std::string(std::strerror(failed))});
        }
        Worker worker(pid);
        worker_in.Close();
        worker_out.Close();
        if (!SetNonBlocking(to_worker.get()) || !SetNonBlocking(from_worker.get())) return Fail(Failure("fcntl"));
        worker.to_ = std::move(to_worker);
        worker.from_ = std::move(from_worker);
        // Readable once the process has ended; without one (an old kernel) the end is polled for.
        worker.ended_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        return worker;
    }

    Worker(Worker&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)),
          to_(std::move(other.to_)),
          from_(std::move(other.from_)),
          ended_(std::move(other.ended_)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        if (pid_ > 0) {
            Kill();
            Reap(Clock::now() + kReapGrace);
        }
    }

    // Writes all of `input` and closes the worker's standard input; false
    // at the deadline. A worker that stops reading early is left to end.
    bool Feed(std::string_view input, coro::Deadline deadline) {
        std::size_t sent = 0;
        while (sent < input.size()) {
            const ssize_t n = ::send(to_.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(to_.get(), true, deadline)) return false;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // it closed its input: it has ended or is ending
            }
        }
        to_.Close();
        return true;
    }

    // Everything the worker writes until it closes its output. kExited here
    // means "read to the end"; the caller learns how it ended from Reap.
    WorkerEnd::How Collect(std::string& output, std::size_t max_output, coro::Deadline deadline) {
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            const ssize_t n = ::read(from_.get(), chunk.data(), chunk.size());
            if (n > 0) {
                if (output.size() + static_cast<std::size_t>(n) > max_output) return WorkerEnd::How::kOutputTooLarge;
                output.append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                return WorkerEnd::How::kExited;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!WaitFor(from_.get(), false, deadline)) return WorkerEnd::How::kTimedOut;
            } else if (errno != EINTR) {
                return WorkerEnd::How::kExited;  // a broken pipe: the exit status tells
            }
        }
    }

    void Kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    // Waits until the process has ended, then collects its status; nullopt
    // at the deadline, the process still there.
    std::optional<int> Reap(coro::Deadline deadline) {
        if (pid_ <= 0) return std::nullopt;
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || (got < 0 && errno != EINTR)) {
                pid_ = -1;
                // ECHILD: someone else reaped it (SIGCHLD ignored); it has ended all the same.
                return got == pid_ ? status : 0;
            }
            if (got < 0) continue;
            if (Clock::now() >= deadline) return std::nullopt;
            if (ended_.get() >= 0) {
                WaitFor(ended_.get(), false, deadline);
            } else {
                Pause(std::min(deadline, Clock::now() + kExitPoll));
            }
        }
    }

  private:
    explicit Worker(pid_t pid) : pid_(pid) {}

    static Error Failure(const char* call) {
        return Error{"starting a worker: " + std::string(call) + ": " + std::strerror(errno)};
    }

    pid_t pid_ = -1;
    Descriptor to_;
    Descriptor from_;
    Descriptor ended_;  // the process's descriptor (pidfd), -1 without one
};

}  // namespace

Result<WorkerEnd> RunWorker(const WorkerCommand& command,
                            std::string_view input,
                            std::size_t max_output,
                            coro::Deadline deadline) {
    Result<Worker> started = Worker::Start(command);
    if (!started) return Fail(std::move(started.error()));
    Worker& worker = *started;
    WorkerEnd end;
    end.how =
        worker.Feed(input, deadline) ? worker.Collect(end.output, max_output, deadline) : WorkerEnd::How::kTimedOut;
    std::optional<int> status;
    if (end.how == WorkerEnd::How::kExited) status = worker.Reap(deadline);
    if (!status) {
        // Past its time (or its output's bound), or it closed its output and
        // ran on: the kernel ends it now.
        if (end.how == WorkerEnd::How::kExited) end.how = WorkerEnd::How::kTimedOut;
        worker.Kill();
        worker.Reap(Clock::now() + kReapGrace);
        return end;
    }
    if (WIFSIGNALED(*status)) {
        end.how = WorkerEnd::How::kKilled;
        end.status = WTERMSIG(*status);
    } else {
        end.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 0;
    }
    return end;
}

Result<std::string> ReadStandardInput(std::size_t max) {
    std::string text;
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n > 0) {
            if (text.size() + static_cast<std::size_t>(n) > max) {
                return Fail(Error{"the input is longer than " + std::to_string(max) + " bytes"});
            }
            text.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            return Fail(Error{"reading the input: " + std::string(std::strerror(errno))});
        }
    }
}

bool WriteStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void EndWorker(int status) {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

}  // namespace tenvar::sandbox

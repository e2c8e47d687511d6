#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/coroutine.hpp"
#include "support/error.hpp"

namespace tenvar::sandbox {

// The program a worker runs: a path and its arguments (argv[1] on), started
// as it is, never through a shell, with an empty environment.
struct WorkerCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// The server's own binary, as the running process sees it (even once the
// file has been replaced on disk).
inline constexpr std::string_view kOwnBinary = "/proc/self/exe";

// How a worker ended, and what it wrote.
struct WorkerEnd {
    enum class How {
        kExited,          // `status` is its exit status
        kKilled,          // by signal `status`: a crash, a limit, or the system call filter
        kTimedOut,        // still running at the deadline: killed
        kOutputTooLarge,  // wrote more than it may: killed
    };
    How how = How::kExited;
    int status = 0;
    std::string output;  // standard output, at most the bound given (what came before a kill)
};

// Starts `command` with `input` on its standard input and its standard
// output collected, up to `max_output` bytes, and returns once it has ended
// and been reaped: by itself, or killed at `deadline` or once it wrote
// more. Inside a coroutine the waits yield its I/O thread; outside one they
// block. Standard error is the server's. Fails only when the worker cannot
// be started.
Result<WorkerEnd> RunWorker(const WorkerCommand& command,
                            std::string_view input,
                            std::size_t max_output,
                            coro::Deadline deadline);

// In the worker: all of standard input, up to `max` bytes; fails past it or on a read error.
Result<std::string> ReadStandardInput(std::size_t max);
// In the worker: `bytes` written whole to standard output; false when that failed.
bool WriteStandardOutput(std::string_view bytes);
// In the worker: ends the process with `status` at once, by the system call
// itself, so that neither exit handlers nor a sanitizer's runtime (which
// would check for leaks, or wait a second to catch races) run on.
[[noreturn]] void EndWorker(int status);

}  // namespace tenvar::sandbox

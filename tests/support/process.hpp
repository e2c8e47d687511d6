#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tenvar::testing {

// The server binary run as a child process, for start-up tests. Its standard
// output and error go to files that the test reads.
class ChildProcess {
  public:
    // Runs `binary` in `dir` with exactly `env` as its environment, in a
    // process group of its own.
    ChildProcess(const std::string& binary, const std::string& dir, const std::map<std::string, std::string>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard output contains `text` or the process ends; true when found.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
    // Waits for the exit status; nullopt when it is still running after `limit`.
    std::optional<int> Wait(std::chrono::seconds limit = std::chrono::seconds(30));
    // SIGKILL to the process group.
    void Kill();
    // SIGINT to the process group, as Ctrl-C at a terminal sends it.
    void Interrupt();
    // Sends a signal (SIGTERM, say) unless the process has ended.
    void Signal(int signal);

    std::string Stdout() const;
    std::string Stderr() const;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

// The server binary built beside the tests.
std::string ServerBinary();
// A new empty directory.
std::string MakeTempDir();
// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

}  // namespace tenvar::testing

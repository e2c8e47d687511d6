/*
 * Runs a server binary as a child process and gives tests scratch directories and ports. The child
 * writes its output to two files in its directory; WaitForOutput polls the first, while Wait reaps
 * the process and keeps its status. Once a status is stored no more signals are sent, and the
 * destructor kills the group before it reaps. Directories from MakeTempDir go on a process-wide
 * list and are deleted at exit.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace tenvar::testing {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& binary,
                           const std::string& dir,
                           const std::map<std::string, std::string>& env) {
    out_path_ = dir + "/stdout.txt";
    err_path_ = dir + "/stderr.txt";
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // These point into env_strings, which must not change before execve. Both are built before the
    // fork, since allocating in the child could deadlock on a lock another thread held.
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // _exit skips the static destructors inherited from the parent, which would delete the
        // parent's temporary directories.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        ::execve(binary.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);  // as the child does: whichever comes first
}

ChildProcess::~ChildProcess() {
    Kill();
    Wait();
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stdout().find(text) != std::string::npos) return true;
        // The child may have written the text after the last read and then ended, so the file is
        // searched once more.
        if (Wait(std::chrono::seconds(0))) return Stdout().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> ChildProcess::Wait(std::chrono::seconds limit) {
    if (status_ || pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A death by signal is stored as the shell reports it: SIGKILL, 9, becomes 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // Checked after waitpid, so a limit of zero still polls once, as WaitForOutput relies on.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::Kill() {
    // Once the child is reaped its number may pass to another process, so a stored status stops
    // the signal. The minus sign addresses the whole group.
    if (pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::Interrupt() {
    if (pid_ > 0 && !status_) ::kill(-pid_, SIGINT);
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string ChildProcess::Stdout() const { return ReadFile(out_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(err_path_); }

std::string ServerBinary() {
    const char* bin = std::getenv("TENVAR_BIN");
    return bin ? bin : TENVAR_DEFAULT_BIN;
}

namespace {

// Every folder a test binary made, removed when it exits: a suite run makes a
// few hundred, and they would pile up in /tmp run after run.
class TempDirs {
  public:
    void Add(std::string dir) {
        std::lock_guard lock(mu_);
        dirs_.push_back(std::move(dir));
    }
    ~TempDirs() {
        // With an error_code remove_all does not throw on a file system error, which in a
        // destructor would end the program.
        std::error_code ignored;
        for (const std::string& dir : dirs_) std::filesystem::remove_all(dir, ignored);
    }

  private:
    std::mutex mu_;
    std::vector<std::string> dirs_;
};

TempDirs& MadeDirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::string MakeTempDir() {
    std::string tmpl = "/tmp/tenvar-test-XXXXXX";
    char* dir = ::mkdtemp(tmpl.data());
    if (!dir) return "/tmp";
    // The fallback /tmp is kept off the list, or exit would delete it whole.
    MadeDirs().Add(dir);
    return dir;
}

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // sin_port stays 0, so bind picks a free port and getsockname reads it back.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tenvar::testing

#include "support/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/time.hpp"

namespace tenvar {

namespace {

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void LogLine(std::string_view message) {
    std::string line = LocalLogStamp();
    line += ' ';
    line += message;
    line += '\n';
    WriteAll(STDERR_FILENO, line);
}

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace tenvar

/*
 * Looks up one numeric field in a process's /proc status text, line by line.
 */
#include "support/process_memory.hpp"

#include <fstream>
#include <string>

namespace tenvar::testing {

long StatusKiB(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);) {
        // stol skips the padding before the number and stops at the unit after it.
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

}  // namespace tenvar::testing

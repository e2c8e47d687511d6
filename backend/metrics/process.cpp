// The process's own figures, from the kernel's view of it.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>

#include "metrics/detail/snapshot.hpp"

namespace tenvar::metrics::detail {

namespace {

// Seconds since the Unix epoch at which the machine booted.
double BootTime() {
    std::ifstream stat("/proc/stat");
    std::string key;
    while (stat >> key) {
        if (key == "btime") {
            double seconds = 0;
            stat >> seconds;
            return seconds;
        }
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

}  // namespace

ProcessFigures ReadProcessFigures() {
    ProcessFigures figures;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));

    // /proc/self/stat: the command name in parentheses may hold spaces, so
    // fields are counted from the closing one (field 3 is the first after it).
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int number = 3; fields >> field; ++number) {
            if (number == 14) figures.cpu_seconds += std::stod(field) / ticks;  // utime
            if (number == 15) figures.cpu_seconds += std::stod(field) / ticks;  // stime
            if (number == 22) figures.start_time_seconds = BootTime() + std::stod(field) / ticks;
            if (number == 24) {
                figures.resident_bytes = std::stod(field) * page;
                break;
            }
        }
    }

    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        figures.open_fds += 1;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.max_fds = static_cast<double>(limit.rlim_cur);
    return figures;
}

}  // namespace tenvar::metrics::detail

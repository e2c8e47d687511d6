#include "support/open_files.hpp"

#include <sys/resource.h>

#include <fstream>

namespace tenvar {

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    rlim_t target = limit.rlim_max;
    // An unlimited hard limit cannot be the soft one: the kernel's ceiling can.
    if (target == RLIM_INFINITY) {
        rlim_t ceiling = 0;
        if (!(std::ifstream("/proc/sys/fs/nr_open") >> ceiling) || ceiling == 0) return;
        target = ceiling;
    }
    if (target <= limit.rlim_cur) return;
    limit.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tenvar

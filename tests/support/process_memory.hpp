#pragma once

#include <sys/types.h>

#include <string_view>

namespace tenvar::testing {

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when the
// process or the field is gone.
long StatusKiB(pid_t pid, std::string_view field);

inline long ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS"); }

// A bound on what an attack may make the server grow by, stated for the
// server's own allocations, as this build shows them. The thread sanitizer
// keeps shadow memory beside every byte the server touches, so the same
// allocations weigh about four times as much in its resident memory; the
// address sanitizer's bounds are the stated ones, its redzones included.
constexpr long GrowthBoundKiB(long kib) {
#if defined(__SANITIZE_THREAD__)
    return kib * 4;
#else
    return kib;
#endif
}

}  // namespace tenvar::testing

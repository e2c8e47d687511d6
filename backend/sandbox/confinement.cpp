/*
 * Confines the calling process step by step, from closing inherited descriptors through resource
 * limits to a seccomp filter. The first step refused ends the sequence with an error naming it,
 * and nothing done before it is undone. The filter goes in last because, outside sanitizer builds,
 * it kills the process at the very calls the earlier steps make, such as prctl and setrlimit.
 */
#include "sandbox/confinement.hpp"

#include <linux/close_range.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature, which needs its own
// nested #if because other compilers can't parse it.
#define TENVAR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TENVAR_SANITIZED 1
#endif
#endif

namespace tenvar::sandbox {

namespace {

#ifdef TENVAR_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The pointer handed in is the address of a local variable in Filter, so only the context behind
// it is released and no memory is deleted.
struct FilterFree {
    void operator()(scmp_filter_ctx* ctx) const { seccomp_release(*ctx); }
};

Error Refused(const std::string& step, int error) {
    return Error{"confining the worker: " + step + ": " + std::strerror(error)};
}

Status Limit(int resource, rlim_t value, const char* name) {
    // Soft and hard limit are set together: an unprivileged process could raise a lower soft limit
    // again, but not the hard one.
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) return Fail(Refused(std::string("setrlimit ") + name, errno));
    return {};
}

// Memory may be mapped, but never executable: no code comes in with the input.
constexpr scmp_datum_t kExec = PROT_EXEC;

Status Filter() {
    scmp_filter_ctx raw = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (raw == nullptr) return Fail(Refused("seccomp_init", ENOMEM));
    std::unique_ptr<scmp_filter_ctx, FilterFree> ctx(&raw);
    struct Rule {
        int call;
        unsigned args;
        scmp_arg_cmp arg;
    };
    // A call passes if one of its rules matches, so the two write rules admit either descriptor.
    // The masked comparison tests only the PROT_EXEC bit (4): read and write is 3, 3 & 4 is 0 and
    // passes; read and execute is 5, 5 & 4 is 4 and ends the process.
    const Rule rules[] = {
        {SCMP_SYS(read), 1, SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)},
        {SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)},
        {SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)},
        {SCMP_SYS(brk), 0, {}},
        {SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, kExec, 0)},
        {SCMP_SYS(mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, kExec, 0)},
        {SCMP_SYS(munmap), 0, {}},
        {SCMP_SYS(mremap), 0, {}},
        {SCMP_SYS(madvise), 0, {}},
        {SCMP_SYS(exit), 0, {}},
        {SCMP_SYS(exit_group), 0, {}},
        {SCMP_SYS(rt_sigreturn), 0, {}},
    };
    for (const Rule& rule : rules) {
        const int added = rule.args == 0 ? seccomp_rule_add(raw, SCMP_ACT_ALLOW, rule.call, 0)
                                         : seccomp_rule_add(raw, SCMP_ACT_ALLOW, rule.call, 1, rule.arg);
        // libseccomp returns negated errno values, while strerror wants them positive.
        if (added != 0) return Fail(Refused("seccomp_rule_add", -added));
    }
    if (kSanitized) {
        // What the sanitizer runtimes call on their own: to report a fault
        // (which ends the process anyway) and to keep their allocator.
        for (int call :
             {SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(tgkill), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
              SCMP_SYS(sigaltstack), SCMP_SYS(sched_yield), SCMP_SYS(futex), SCMP_SYS(nanosleep),
              SCMP_SYS(clock_nanosleep), SCMP_SYS(prctl), SCMP_SYS(getrlimit), SCMP_SYS(prlimit64)}) {
            if (int added = seccomp_rule_add(raw, SCMP_ACT_ALLOW, call, 0); added != 0) {
                return Fail(Refused("seccomp_rule_add", -added));
            }
        }
    }
    if (int loaded = seccomp_load(raw); loaded != 0) return Fail(Refused("seccomp_load", -loaded));
    return {};
}

}  // namespace

Status ConfineThisProcess(const Confinement& confinement) {
    // Whatever the parent left open is not the worker's.
    if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) return Fail(Refused("close_range", errno));
    // A core dump would write the client's file (and what the worker read of it) to disk.
    if (Status s = Limit(RLIMIT_CORE, 0, "RLIMIT_CORE"); !s) return s;
    // The core size limit does not hold where the kernel pipes dumps to a program; a process that
    // isn't dumpable leaves none there either.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Fail(Refused("PR_SET_DUMPABLE", errno));
    if (!kSanitized) {
        if (Status s = Limit(RLIMIT_AS, confinement.address_space, "RLIMIT_AS"); !s) return s;
    }
    if (Status s = Limit(RLIMIT_CPU, confinement.cpu_seconds, "RLIMIT_CPU"); !s) return s;
    // The descriptors it has are all it needs.
    if (Status s = Limit(RLIMIT_NOFILE, STDERR_FILENO + 1, "RLIMIT_NOFILE"); !s) return s;
    if (Status s = Limit(RLIMIT_NPROC, 0, "RLIMIT_NPROC"); !s) return s;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(Refused("PR_SET_NO_NEW_PRIVS", errno));
    return Filter();
}

}  // namespace tenvar::sandbox

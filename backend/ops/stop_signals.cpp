/*
 * Blocks SIGTERM and SIGINT, then collects them with sigwait: the first is returned to the caller
 * of Wait, the second is left to a detached thread that ends the process.
 */
#include "ops/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace tenvar::ops {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

int NextSignal() {
    sigset_t set = StopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

// The second signal: the default action, which ends the process by that signal.
[[noreturn]] void EndBy(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t set = StopSet();
    // This thread inherited the blocked mask; unless it is lifted, the raised signal would stay
    // pending instead of ending the process.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached
}

}  // namespace

StopSignals::StopSignals() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string_view StopSignals::Wait() {
    int first = NextSignal();
    std::thread([] { EndBy(NextSignal()); }).detach();
    return first == SIGTERM ? "SIGTERM" : "SIGINT";
}

}  // namespace tenvar::ops

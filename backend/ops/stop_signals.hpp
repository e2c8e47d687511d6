#pragma once

#include <string_view>

namespace tenvar::ops {

// SIGTERM and SIGINT, taken by the program instead of ending it. Constructed
// first in main, before any thread starts, so that every thread inherits the
// blocked signals and only Wait() receives them.
class StopSignals {
  public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks until the first of the two signals arrives and returns its name
    // ("SIGTERM", "SIGINT"). From then on a second one ends the process at
    // once, as that signal's default action would have.
    std::string_view Wait();
};

}  // namespace tenvar::ops

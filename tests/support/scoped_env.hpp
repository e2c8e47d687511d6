#pragma once

#include <cstdlib>

namespace tenvar::testing {

// Sets an environment variable for as long as it lives, for in-process
// servers that read their settings from the environment.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
};

}  // namespace tenvar::testing

#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "storage/postgres.hpp"

namespace tenvar::ops {

// Whether the server should get traffic: it is not stopping, and PostgreSQL
// answered a trivial query within a second (an answer is reused for up to a
// second, so a busy health check costs the database little). Checks run on
// a thread of their own, never on an I/O thread.
class Readiness {
  public:
    explicit Readiness(const storage::Config& config);
    ~Readiness();
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // From now on every answer is "stopping".
    void SetStopping();

    // Calls `answer` with "" when ready, else with the reason ("stopping",
    // "database unreachable"); at once or later on the checking thread.
    void Check(std::function<void(std::string_view reason)> answer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tenvar::ops

#pragma once

#include <chrono>
#include <memory>

#include "storage/postgres.hpp"

namespace tenvar::storage {

// Asks PostgreSQL a trivial query on a connection of its own, outside the
// pool: a pool busy with slow statements still shows a database that answers.
// The connection is kept between checks and opened again after a failure.
// Not for concurrent use.
class Probe {
  public:
    explicit Probe(const Config& config);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // True when the database answered SELECT 1 before the deadline.
    bool Answers(std::chrono::steady_clock::time_point deadline);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tenvar::storage

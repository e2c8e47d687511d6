#pragma once

#include <string>

#include "storage/postgres.hpp"

namespace tenvar::testing {

// A PostgreSQL cluster of the test's own, for tests that stop the database
// (the suite's shared cluster serves other tests at the same time). Removed
// when destroyed.
class PrivateCluster {
  public:
    PrivateCluster();
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    bool started() const { return started_; }
    // Its "postgres" database.
    const storage::Config& config() const { return config_; }
    // Stops the server and waits until it is down; its data stays.
    bool Halt();
    // Starts it again and waits until it accepts connections.
    bool Resume();

  private:
    std::string dir_;
    storage::Config config_;
    bool started_ = false;
};

}  // namespace tenvar::testing

#include "support/private_cluster.hpp"

#include <cstdlib>

#include "support/process.hpp"

namespace tenvar::testing {

namespace {

bool RunScript(const std::string& arguments) {
    std::string command = std::string("bash ") + TENVAR_TEST_PG_SCRIPT + " " + arguments + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace

PrivateCluster::PrivateCluster() {
    std::string port = std::to_string(FreePort());
    // Directly under /tmp: as root the cluster belongs to the postgres user,
    // which could not enter a private temporary directory.
    dir_ = "/tmp/tenvar-private-pg-" + port;
    config_ = storage::Config{"127.0.0.1", port, "tenvar test", "tenvar", "postgres", "disable"};
    started_ = RunScript("start " + dir_ + " " + port);
}

PrivateCluster::~PrivateCluster() { RunScript("stop " + dir_); }

bool PrivateCluster::Halt() { return RunScript("halt " + dir_); }
bool PrivateCluster::Resume() { return RunScript("resume " + dir_); }

}  // namespace tenvar::testing

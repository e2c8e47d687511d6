#pragma once

#include <map>
#include <memory>
#include <string>

#include "storage/postgres.hpp"
#include "support/process.hpp"

namespace tenvar::testing {

// The server binary on a fresh database of the test cluster, with the
// monitoring listener on, ports chosen free, SECRET_KEY set to `kKey` (also
// in this process, so tokens made here pass), an empty .env.
struct ServerProcess {
    static constexpr const char* kKey = "server-process-key";

    explicit ServerProcess(std::map<std::string, std::string> extra_env = {});

    // True once both listeners are up.
    bool Up();

    storage::Config db;
    uint16_t port = 0;
    uint16_t admin_port = 0;
    std::unique_ptr<ChildProcess> child;
};

}  // namespace tenvar::testing

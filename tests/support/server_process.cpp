/*
 * Launches the server binary in a new directory, configured through the environment it is given.
 * The constructor returns without waiting for the server, so a test calls Up before it connects.
 */
#include "support/server_process.hpp"

#include <stdlib.h>

#include <fstream>

#include "support/pg.hpp"

namespace tenvar::testing {

ServerProcess::ServerProcess(std::map<std::string, std::string> extra_env)
    : db(FreshDatabase()), port(static_cast<uint16_t>(FreePort())), admin_port(static_cast<uint16_t>(FreePort())) {
    ::setenv("SECRET_KEY", kKey, 1);
    std::string dir = MakeTempDir();
    std::ofstream(dir + "/.env") << "";
    std::map<std::string, std::string> env = {
        {"DB_HOST", db.Host},           {"DB_PORT", db.Port},
        {"DB_USER", db.User},           {"DB_PASS", db.Password},
        {"DB_NAME", db.DBName},         {"DB_SSLMODE", db.SSLMode},
        {"SECRET_KEY", kKey},           {"PATH", "/usr/bin:/bin"},
        {"PORT", std::to_string(port)}, {"ADMIN_PORT", std::to_string(admin_port)},
    };
    // Applied last, so a test's value replaces the default of the same name. A PORT given here
    // does not change `port`, the number Up looks for.
    for (auto& [name, value] : extra_env) env[name] = value;
    child = std::make_unique<ChildProcess>(ServerBinary(), dir, env);
}

bool ServerProcess::Up() { return child->WaitForOutput("127.0.0.1:" + std::to_string(port)); }

}  // namespace tenvar::testing

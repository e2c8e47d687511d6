// `make run` on a fresh clone, twice: the second run starts the private
// database again and finds what the first stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/http_client.hpp"
#include "support/process.hpp"

namespace tenvar::testing {
namespace make_run_e2e_test {

namespace fs = std::filesystem;

TEST(MakeRunTest, SecondRunServesTheUserRegisteredInTheFirst) {
    // A fresh clone's layout: the scripts, no .env and no .local/. The folder is
    // private to its owner, as a clone in root's home folder is.
    std::string clone = MakeTempDir();
    fs::create_directory(clone + "/scripts");
    for (const char* script : {"run.sh", "local-pg.sh"}) {
        fs::copy_file(std::string(TENVAR_SOURCE_DIR) + "/scripts/" + script, clone + "/scripts/" + script);
    }
    int port = FreePort();
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = {
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"TENVAR_BIN", ServerBinary()},  // the script's default is the Release build
        {"TENVAR_LOCAL_PG_PORT", std::to_string(FreePort())},
        {"PORT", std::to_string(port)},
    };
    auto run = [&](auto&& use) {
        fs::remove(clone + "/stdout.txt");  // the last run's banner is no sign of this one
        ChildProcess make_run(clone + "/scripts/run.sh", clone, env);
        // The banner's line, not the app's address the script prints before the server starts.
        ASSERT_TRUE(make_run.WaitForOutput("and port " + std::to_string(port) + ")", std::chrono::seconds(120)))
            << make_run.Stdout() << make_run.Stderr();
        HttpClient client(static_cast<uint16_t>(port));
        use(client);
        make_run.Interrupt();
        EXPECT_TRUE(make_run.Wait(std::chrono::seconds(60))) << "Ctrl-C ends the run";
    };
    const std::string account = R"({"username":"ann","password":"secret"})";
    const HeaderList json = {{"Content-Type", "application/json"}};
    run([&](HttpClient& client) {
        EXPECT_EQ(client.Request("POST", "/tenvar/auth/register", account, json).status, 200);
    });
    EXPECT_TRUE(fs::exists(clone + "/.env"));
    run([&](HttpClient& client) {
        HttpResponse login = client.Request("POST", "/tenvar/auth/login", account, json);
        EXPECT_EQ(login.status, 200) << login.body;
        EXPECT_NE(login.body.find("\"token\""), std::string::npos) << login.body;
    });

    EXPECT_EQ(std::system(("bash '" + clone + "/scripts/local-pg.sh' remove").c_str()), 0);
    fs::remove_all(clone);
}

}  // namespace make_run_e2e_test
}  // namespace tenvar::testing

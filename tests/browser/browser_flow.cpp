// Runs the learner flow (learner_flow.mjs) in Chromium against the whole
// server with the web app on, a fresh database and the fake search service.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "auth/jwt.hpp"
#include "support/fake_scholar.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace {

constexpr const char* kWebTitle = "Four colours suffice";
constexpr const char* kResultPage =
    "<html><body><div class=\"gs_r\"><div class=\"gs_ri\">"
    "<h3 class=\"gs_rt\"><a href=\"https://papers.example/four-colours\">Four colours suffice</a></h3>"
    "<div class=\"gs_a\">K Appel, W Haken - 1977</div>"
    "<div class=\"gs_rs\">A proof that every planar map is four-colourable.</div>"
    "</div></div></body></html>";

// Runs node with the arguments and returns its exit status; its output goes
// to this test's output.
int RunNode(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string node = "node";
    argv.push_back(node.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("node", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(BrowserTest, ALearnerWritesStudiesSearchesAndSignsOut) {
    // OpenSSL cleans up at exit, in reverse order of first use. Used before
    // the first test database exists, it is still there when the harness
    // drops that database at exit.
    ::setenv("SECRET_KEY", TestApp::kTestKey, 1);
    ASSERT_TRUE(auth::GenerateJWT("warm-up", "user", TestApp::kTestKey));

    FakeScholar scholar;
    scholar.SetAnswer(200, kResultPage);
    ::setenv("SCHOLAR_BASE_URL", scholar.BaseUrl().c_str(), 1);
    ::setenv("WEB_APP", "on", 1);
    ::setenv("WEB_APP_DIR", TENVAR_SOURCE_DIR "/web", 1);
    TestApp app;

    std::string address = "http://127.0.0.1:" + std::to_string(app.port()) + "/app/";
    int status =
        RunNode({TENVAR_BROWSER_DIR "/learner_flow.mjs", address, TENVAR_BROWSER_DIR "/screenshots", kWebTitle});
    EXPECT_EQ(status, 0) << "see the steps above; a failed step left a screenshot in " TENVAR_BROWSER_DIR
                            "/screenshots";
}

}  // namespace
}  // namespace tenvar::testing

// BibTeX files are read by a worker process the server starts for each one:
// files built to break the parser are refused before it sees them, a worker
// that fails or runs too long costs its upload a 400 and nothing else, and no
// worker outlives its request.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/jwt.hpp"
#include "support/pg.hpp"
#include "support/process_memory.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace bibtex_worker_e2e_test {

using json = nlohmann::json;

// What the attacks may make the server grow by: their uploads (under 1 MiB
// each, a few copies while they are read; a sanitizer build keeps what was
// freed, and its shadow, resident: 13 MiB measured under the address
// sanitizer, 10 MiB for 40 uploads in a Release build) and nothing of what
// the parser would have built (gigabytes; the process died).
constexpr long kMaxGrowthKiB = GrowthBoundKiB(64 * 1024);

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the name may hold anything but ends at the last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return children;
}

// One macro pasted into one title so often that the title's text would be
// `macro * references` bytes (4.3 GB at full size, past what a 32-bit sum holds).
std::string PastedMacros(std::size_t macro, std::size_t references) {
    std::string file = "@string{a = \"" + std::string(macro, 'x') + "\"}\n@misc{k,\n  title = a";
    for (std::size_t i = 1; i < references; ++i) file += " # a";
    return file + "\n}\n";
}

// A title of accents nested `depth` deep.
std::string NestedAccents(std::size_t depth) {
    std::string file = "@misc{k,\n  title = {";
    for (std::size_t i = 0; i < depth; ++i) file += "\\'{";
    file += 'x';
    file += std::string(depth, '}');
    return file + "}\n}\n";
}

HeaderList Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/x-bibtex"}};
}

TEST(BibtexWorkerE2eTest, FilesBuiltToBreakTheParserAreRefusedWhileOthersAreServed) {
    ServerProcess server;
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    Sql(server.db, "INSERT INTO users (username, password, role) VALUES ('eve', 'no hash', 'user')");
    Result<std::string> token = auth::GenerateJWT("eve", "user", ServerProcess::kKey);
    ASSERT_TRUE(token);
    struct Attack {
        const char* name;
        std::string file;
        std::string error;
    };
    const Attack attacks[] = {
        {"a macro pasted 17,180 times", PastedMacros(250'000, 17'180),
         "line 3: field too long: at most 4194304 bytes once @string macros are pasted in"},
        {"100,000 nested accents", NestedAccents(100'000), "line 2: braces nested more than 64 deep"},
    };
    HttpClient warm(server.port);
    ASSERT_EQ(warm.Request("GET", "/tenvar/export/bibtex", "", Bearer(*token)).status, 200);
    const long before = ResidentKiB(server.child->Pid());

    // Each attack twice at once, and another client asking meanwhile.
    std::atomic<bool> attacking{true};
    std::vector<HttpResponse> answers(2 * std::size(attacks));
    std::vector<std::thread> attackers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        attackers.emplace_back([&, i] {
            HttpClient client(server.port);
            answers[i] =
                client.Request("POST", "/tenvar/import/bibtex", attacks[i % std::size(attacks)].file, Bearer(*token));
        });
    }
    int served = 0, others = 0;
    std::thread other([&] {
        HttpClient client(server.port);
        do {
            ++others;
            if (client.Request("GET", "/tenvar/export/bibtex", "", Bearer(*token)).status == 200) ++served;
        } while (attacking);
    });
    for (std::thread& t : attackers) t.join();
    attacking = false;
    other.join();

    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Attack& attack = attacks[i % std::size(attacks)];
        EXPECT_EQ(answers[i].status, 400) << attack.name << ": " << answers[i].body;
        EXPECT_EQ(answers[i].body, json({{"error", attack.error}}).dump()) << attack.name;
    }
    EXPECT_EQ(served, others);
    const long growth = ResidentKiB(server.child->Pid()) - before;
    RecordProperty("rss_growth_kib", std::to_string(growth));
    EXPECT_LT(growth, kMaxGrowthKiB);
    EXPECT_EQ(warm.Request("GET", "/tenvar/export/bibtex", "", Bearer(*token)).status, 200);
    EXPECT_EQ(Sql(server.db, "SELECT count(*) FROM articles").at(0).at(0).value_or(""), "0");
    EXPECT_TRUE(ChildrenOf(server.child->Pid()).empty());
}

// The in-process server starts the test binary as its worker, which fails
// on request (tests/test_main.cpp) where the server's own would not.
class FaultyWorkerTest : public ::testing::Test {
  protected:
    HttpResponse Import(TestApp& app, std::string_view file, const std::string& token) {
        return app.Request("POST", "/tenvar/import/bibtex", file, Bearer(token));
    }
};

TEST_F(FaultyWorkerTest, AWorkerThatFailsCostsItsUploadA400AndWritesNothing) {
    TestApp app;
    const std::string token = app.User("ann");
    struct Case {
        const char* name;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"a crash on an entry", "% worker: trap at line 3\n@misc{a, title = {one}}\n@misc{b, title = {two}}\n",
         "line 3: the file could not be read"},
        {"opening a file", "% worker: open a file\n@misc{a, title = {one}}\n", "the file could not be read"},
        {"starting a process", "% worker: start a process\n@misc{a, title = {one}}\n", "the file could not be read"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Import(app, c.file, token);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.name;
        EXPECT_TRUE(ChildrenOf(::getpid()).empty()) << c.name;
    }
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM articles"), "0");
    // The same file without the fault is read as ever.
    HttpResponse r = Import(app, "@misc{a, title = {one}}\n@misc{b, title = {two}}\n", token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"created":2,"updated":0})");
}

TEST_F(FaultyWorkerTest, AWorkerPastItsTimeIsKilledAndTheNextFileIsRead) {
    // Long enough for the next file's worker to start and read it on a busy machine.
    ScopedEnv timeout("BIBTEX_WORKER_TIMEOUT", "5");
    TestApp app;
    const std::string token = app.User("ann");
    HttpResponse r = Import(app, "% worker: spin\n@misc{a, title = {one}}\n", token);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, R"({"error":"the file could not be read in time"})");
    EXPECT_TRUE(ChildrenOf(::getpid()).empty());
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM articles"), "0");
    r = Import(app, "@misc{a, title = {one}}\n", token);
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(FaultyWorkerTest, UploadsBeyondTheWorkersAtOnceWaitTheirTurn) {
    // Every upload waits its turn however busy the machine.
    ScopedEnv timeout("BIBTEX_WORKER_TIMEOUT", "300");
    TestApp app;  // one I/O thread: a wait that held it would hold every upload
    const std::string token = app.User("ann");
    const unsigned uploads = 3 * std::max(1u, std::thread::hardware_concurrency());
    std::string file;
    for (int i = 0; i < 500; ++i) file += "@misc{k" + std::to_string(i) + ", title = {t}}\n";
    std::vector<HttpResponse> answers(uploads);
    std::vector<std::thread> clients;
    for (unsigned i = 0; i < uploads; ++i) {
        clients.emplace_back([&, i] { answers[i] = Import(app, file, token); });
    }
    for (std::thread& t : clients) t.join();
    for (const HttpResponse& r : answers) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, R"({"created":500,"updated":0})");
    }
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM articles"), std::to_string(500 * uploads));
    EXPECT_TRUE(ChildrenOf(::getpid()).empty());
}

}  // namespace bibtex_worker_e2e_test
}  // namespace tenvar::testing

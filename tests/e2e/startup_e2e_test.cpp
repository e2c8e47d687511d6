/*
 * Starts the real server binary as a child process and checks how start-up ends, by exit status,
 * by the text on its two output streams, or by answers over HTTP. The tests make a new directory
 * for the child, put a .env file there where the case needs one, and pass the environment as a
 * map. The test picks the port and hands it over as PORT, because the client must know where to
 * connect. A client is opened only after the console has shown the listening address.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/process.hpp"

namespace tenvar::testing {
namespace startup_e2e_test {

// The map has no PORT, so the caller adds one before starting a server.
std::map<std::string, std::string> DatabaseEnv(const storage::Config& db) {
    return {{"DB_HOST", db.Host},   {"DB_PORT", db.Port},       {"DB_USER", db.User}, {"DB_PASS", db.Password},
            {"DB_NAME", db.DBName}, {"DB_SSLMODE", db.SSLMode}, {"SECRET_KEY", "k"},  {"PATH", "/usr/bin:/bin"}};
}

// The temporary stream is destroyed at the end of the statement, so the text is on disk before a
// child starts.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(StartupTest, WithoutDotenvItStopsWithStatus2AndADatedLine) {
    storage::Config db = FreshDatabase();
    // An empty string means no .env file is written; the other case writes one whose line has no
    // '='.
    for (const char* dotenv : {"", "NOT A PAIR\n"}) {
        std::string dir = MakeTempDir();
        if (*dotenv) WriteFile(dir + "/.env", dotenv);
        auto env = DatabaseEnv(db);
        env["PORT"] = std::to_string(FreePort());
        ChildProcess server(ServerBinary(), dir, env);
        EXPECT_EQ(server.Wait(), 2) << dotenv;
        EXPECT_EQ(server.Stdout(), "") << "nothing contacted or printed";
        // Cut to one line because regex_match must cover the whole text and '.' does not match a
        // newline.
        std::string first_line = server.Stderr().substr(0, server.Stderr().find('\n'));
        EXPECT_TRUE(std::regex_match(first_line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*\.env.*)")))
            << first_line;
    }
}

TEST(StartupTest, EnvironmentWinsOverDotenvAndTheServerAnswers) {
    storage::Config db = FreshDatabase();
    std::string dir = MakeTempDir();
    // The file names a database that does not exist, so the connected line appears only if the
    // environment's DB_NAME won.
    WriteFile(dir + "/.env", "DB_NAME=no_such_database\nSECRET_KEY=from-file\n");
    auto env = DatabaseEnv(db);
    int port = FreePort();
    env["PORT"] = std::to_string(port);
    ChildProcess server(ServerBinary(), dir, env);
    ASSERT_TRUE(server.WaitForOutput("Connected to postgreSQL!")) << server.Stdout() << server.Stderr();
    ASSERT_TRUE(server.WaitForOutput("127.0.0.1:" + std::to_string(port))) << server.Stdout();
    EXPECT_EQ(server.Stdout().find("could not"), std::string::npos) << server.Stdout();

    HttpClient client(static_cast<uint16_t>(port));
    HttpResponse r = client.Request("GET", "/elsewhere", "", {});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Cannot GET /elsewhere");
}

TEST(StartupTest, DatabaseDownStillListensAfterItsConsoleLines) {
    std::string dir = MakeTempDir();
    WriteFile(dir + "/.env", "DB_HOST=127.0.0.1\nDB_PORT=1\nDB_USER=u\nDB_PASS=secret-pass\nDB_NAME=d\n");
    int port = FreePort();
    ChildProcess server(ServerBinary(), dir, {{"PORT", std::to_string(port)}, {"SECRET_KEY", "k"}});
    ASSERT_TRUE(server.WaitForOutput("127.0.0.1:" + std::to_string(port))) << server.Stdout() << server.Stderr();
    std::string out = server.Stdout();
    // The search resumes where the last line was found, so the texts must appear in this order.
    std::size_t at = 0;
    for (const char* line :
         {"failed to initialize database, got error", "could not load the database", "could not migrate book db",
          "could not migrate user db", "could not migrate articles db", "Connected to postgreSQL!"}) {
        std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << out;
        at = found;
    }
    EXPECT_EQ(out.find("secret-pass"), std::string::npos) << "the password never reaches the console";
    HttpClient client(static_cast<uint16_t>(port));
    EXPECT_EQ(client.Request("GET", "/elsewhere", "", {}).status, 404);
}

TEST(StartupTest, PortInUseIsReportedAndFails) {
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(busy, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so bind takes a free one and getsockname reads it back. The socket is
    // closed only after the child has ended, which keeps the port taken throughout.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    std::string dir = MakeTempDir();
    WriteFile(dir + "/.env", "DB_HOST=127.0.0.1\nDB_PORT=1\n");
    ChildProcess server(ServerBinary(), dir, {{"PORT", std::to_string(port)}});
    std::optional<int> status = server.Wait();
    ::close(busy);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(server.Stderr().find(std::to_string(port)), std::string::npos) << server.Stderr();
}

}  // namespace startup_e2e_test
}  // namespace tenvar::testing

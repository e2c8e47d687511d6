// DB_CONNECT_TIMEOUT and DB_STATEMENT_TIMEOUT bound what a request waits for
// the database; past them the statement fails like any failing statement.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "storage/postgres.hpp"
#include "support/capture.hpp"
#include "support/pg.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace db_timeout_e2e_test {

// Opens a plain libpq connection beside the app's own, so a test can hold locks from outside. The
// two arrays are parallel and both end in nullptr, so a new key needs its value at the same
// position. The caller must check PQstatus, since a failed attempt also returns a handle, and must
// call PQfinish.
PGconn* Connect(const storage::Config& config) {
    const char* keys[] = {"host", "port", "password", "user", "dbname", "sslmode", nullptr};
    const char* values[] = {config.Host.c_str(),
                            config.Port.c_str(),
                            config.Password.c_str(),
                            config.User.c_str(),
                            config.DBName.c_str(),
                            config.SSLMode.c_str(),
                            nullptr};
    // The 0 turns off dbname expansion: the name is taken literally, not parsed as a connection
    // string.
    return PQconnectdbParams(keys, values, 0);
}

TEST(DatabaseTimeoutTest, AStatementHeldByALockGetsTheRoutesFailureAnswer) {
    // The expected answer is taken from an app whose database is down instead of being spelt out
    // here, so the test holds whatever body the route gives on failure.
    const std::string route = "/tenvar/articles/name/x";
    HttpResponse failure;
    {
        CaptureFd quiet;
        TestApp down(TestApp::Options{.database_down = true});
        failure = down.Request("GET", route, "", {{"Authorization", "Bearer " + down.TokenFor("ann")}});
    }
    ASSERT_EQ(failure.status, 500);

    // Set before the app is constructed and kept until the test ends, so the last request runs
    // under the limit too.
    ScopedEnv timeout("DB_STATEMENT_TIMEOUT", "1");
    TestApp app;
    std::string token = app.User("ann");
    app.Sql("INSERT INTO articles (username, name) VALUES ('ann', 'x')");
    PGconn* holder = Connect(app.db());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    // ACCESS EXCLUSIVE conflicts with every other lock mode, even that of a plain SELECT. The open
    // transaction keeps the lock after PQexec returns.
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE articles IN ACCESS EXCLUSIVE MODE"));
    std::string log;
    HttpResponse held;
    {
        CaptureFd out;
        held = app.Request("GET", route, "", {{"Authorization", "Bearer " + token}});
        log = out.Text();
    }
    // Releases the lock before the last request, which would otherwise wait on it as well.
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(held.status, failure.status);
    EXPECT_EQ(held.body, failure.body);
    // This is PostgreSQL's own wording, so the server cancelled the statement.
    EXPECT_NE(log.find("canceling statement due to statement timeout"), std::string::npos) << log;
    // The connection stays fit: the next request is answered.
    HttpResponse after = app.Request("GET", route, "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(after.status, 200);
}

TEST(DatabaseTimeoutTest, WaitingForAFreeConnectionIsBounded) {
    storage::Config config = FreshDatabase();
    config.MaxConns = 1;
    // Here the limit has to cover the wait for a free connection, as the statement itself never
    // gets one.
    config.StatementTimeout = std::chrono::seconds(1);
    storage::Handle db;
    {
        CaptureFd quiet;
        db = storage::NewConnection(config);
    }
    // A transaction holds the only connection until the test lets it end.
    std::promise<void> holding, release;
    std::thread owner([&] {
        (void)db->Transaction([&](storage::Tx&) -> Status {
            holding.set_value();
            release.get_future().wait();
            return {};
        });
    });
    // Without this wait, Exec could take the connection before the transaction does.
    holding.get_future().wait();
    std::string log;
    Result<storage::Rows> waited;
    {
        CaptureFd out;
        waited = db->Exec("SELECT 1");
        log = out.Text();
    }
    // Must come before join, or the owner would wait forever, and before the ASSERT, whose early
    // return would destroy a joinable thread and end the process.
    release.set_value();
    owner.join();
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().text.find("timeout"), std::string::npos) << waited.error().text;
    EXPECT_NE(log.find("SELECT 1"), std::string::npos) << "the statement log shows it: " << log;
    EXPECT_TRUE(db->Exec("SELECT 1"));
}

TEST(DatabaseTimeoutTest, ConnectingIsBounded) {
    // A listener that never completes the PostgreSQL handshake.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes TCP connections into the backlog though accept is never called, so the
    // client connects and then waits for a reply that doesn't come.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    storage::Config config{"127.0.0.1", std::to_string(ntohs(address.sin_port)), "x", "nobody", "nothing", "disable"};
    config.ConnectTimeout = std::chrono::seconds(1);
    std::string out_text;
    {
        CaptureFd out;
        // The result is dropped because the outcome is read from the printed text.
        storage::NewConnection(config);
        out_text = out.Text();
    }
    ::close(fd);
    EXPECT_NE(out_text.find("timeout expired"), std::string::npos) << out_text;
    EXPECT_NE(out_text.find("could not load the database"), std::string::npos) << out_text;
}

}  // namespace db_timeout_e2e_test
}  // namespace tenvar::testing

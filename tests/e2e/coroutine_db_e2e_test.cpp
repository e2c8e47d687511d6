// Requests whose handlers wait on PostgreSQL, served as coroutines on the I/O
// thread that read them: a wait holds no thread, a failure stays with its own
// request, and the pool recovers from connections lost under waiting requests.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "storage/postgres.hpp"
#include "support/capture.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace coroutine_db_e2e_test {

constexpr std::string_view kLockKey = "4242";

// Answers 200 with the rows' first values joined by commas, or 500 with the error.
Status Answer(web::Context& c, const Result<std::vector<storage::Rows>>& results) {
    if (!results) return c.SendText(500, results.error().text);
    std::string text;
    for (const storage::Rows& rows : *results) {
        if (!text.empty()) text += ',';
        text += rows.Text(0, 0);
    }
    return c.SendText(200, text);
}

Status Answer(web::Context& c, const Result<storage::Rows>& rows) {
    if (!rows) return c.SendText(500, rows.error().text);
    return c.SendText(200, std::string(rows->Text(0, 0)));
}

class CoroutineDatabaseTest : public ::testing::Test {
  protected:
    void Serve(std::size_t max_conns, std::size_t io_threads) {
        config_ = FreshDatabase();
        config_.MaxConns = max_conns;
        {
            CaptureFd quiet;
            db_ = storage::NewConnection(config_);
        }
        web::Router r = app_.Group("");
        r.Get("/ping", [this](web::Context& c) { return Answer(c, db_->QueryRow("SELECT 'pong'")); });
        // Waits while the test holds the advisory lock (released at the statement's end).
        r.Get("/hold", [this](web::Context& c) {
            return Answer(c,
                          db_->QueryRow("SELECT pg_advisory_xact_lock(" + std::string(kLockKey) + ")::text || 'held'"));
        });
        r.Get("/pipeline", [this](web::Context& c) {
            return Answer(c, db_->Pipeline({{"SELECT ?::int", {1}}, {"SELECT ?::int", {2}}, {"SELECT 3", {}}}));
        });
        r.Get("/pipeline-fails", [this](web::Context& c) {
            return Answer(c, db_->Pipeline({{"SELECT ?::int", {1}}, {"SELECT 1/0", {}}, {"SELECT 3", {}}}));
        });
        r.Get("/backend",
              [this](web::Context& c) { return Answer(c, db_->QueryRow("SELECT pg_backend_pid()::text")); });
        StartServer(io_threads);
    }

    void StartServer(std::size_t io_threads) {
        http::ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.io_threads = io_threads;
        options.banner = false;
        server_ = std::make_unique<http::Server>(app_, options);
        ASSERT_TRUE(server_->Listen());
        server_->Start();
    }

    ~CoroutineDatabaseTest() override {
        if (server_) server_->Stop();
        if (holder_) PQfinish(holder_);
    }

    // Takes the advisory lock on a connection of the test's own.
    void HoldLock() {
        const char* keys[] = {"host", "port", "password", "user", "dbname", "sslmode", nullptr};
        const char* values[] = {config_.Host.c_str(),
                                config_.Port.c_str(),
                                config_.Password.c_str(),
                                config_.User.c_str(),
                                config_.DBName.c_str(),
                                config_.SSLMode.c_str(),
                                nullptr};
        holder_ = PQconnectdbParams(keys, values, 0);
        ASSERT_EQ(PQstatus(holder_), CONNECTION_OK) << PQerrorMessage(holder_);
        PQclear(PQexec(holder_, ("SELECT pg_advisory_lock(" + std::string(kLockKey) + ")").c_str()));
    }
    void ReleaseLock() { PQclear(PQexec(holder_, "SELECT pg_advisory_unlock_all()")); }

    // Until `count` statements wait for the advisory lock.
    void AwaitWaiters(int count) {
        std::string sql = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted";
        for (int i = 0; i < 3000; ++i) {
            SqlRows rows = Sql(config_, sql);
            if (std::stoi(*rows[0][0]) >= count) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no statement came to wait for the lock";
    }

    storage::Config config_;
    storage::Handle db_;
    web::App app_;
    std::unique_ptr<http::Server> server_;
    PGconn* holder_ = nullptr;
};

TEST_F(CoroutineDatabaseTest, AWaitingStatementLeavesItsThreadFree) {
    Serve(4, 1);
    HoldLock();
    HttpResponse held;
    std::thread waiting([&] { held = HttpClient(server_->Port()).Request("GET", "/hold"); });
    AwaitWaiters(1);
    // The only I/O thread answers others while that statement waits.
    HttpResponse ping = HttpClient(server_->Port()).Request("GET", "/ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "pong");
    ReleaseLock();
    waiting.join();
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.body, "held");
}

TEST_F(CoroutineDatabaseTest, AFailingStatementFailsOnlyItsOwnRequest) {
    // More requests at once than connections: they also wait for each other's.
    Serve(2, 2);
    CaptureFd quiet;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            HttpClient client(server_->Port());
            for (int i = 0; i < 12; ++i) {
                bool fail = (t + i) % 3 == 0;
                HttpResponse r = client.Request("GET", fail ? "/pipeline-fails" : (i % 2 ? "/pipeline" : "/ping"));
                bool right = fail ? r.status == 500 && r.body.find("division by zero") != std::string::npos
                                  : r.status == 200 && (r.body == "1,2,3" || r.body == "pong");
                if (!right) ++wrong;
            }
        });
    }
    for (std::thread& c : clients) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CoroutineDatabaseTest, ALostConnectionFailsItsWaitingRequestsAndThePoolRecovers) {
    Serve(2, 1);
    CaptureFd quiet;
    HoldLock();
    std::vector<HttpResponse> held(2);
    std::vector<std::thread> waiting;
    for (HttpResponse& r : held) {
        waiting.emplace_back([&r, this] { r = HttpClient(server_->Port()).Request("GET", "/hold"); });
    }
    AwaitWaiters(2);
    // Both pooled connections are busy: this one waits for a connection.
    HttpResponse queued;
    std::thread queued_client([&] { queued = HttpClient(server_->Port()).Request("GET", "/ping"); });
    Sql(config_, "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
    for (std::thread& t : waiting) t.join();
    queued_client.join();
    for (const HttpResponse& r : held) {
        EXPECT_EQ(r.status, 500);
        EXPECT_NE(r.body.find("terminating connection"), std::string::npos) << r.body;
    }
    EXPECT_EQ(queued.status, 200);
    ReleaseLock();
    for (int i = 0; i < 3; ++i) {
        HttpResponse ping = HttpClient(server_->Port()).Request("GET", "/ping");
        EXPECT_EQ(ping.status, 200);
    }
}

TEST_F(CoroutineDatabaseTest, APooledConnectionOutlivesTheLoopsThatWaitedOnIt) {
    // One connection and two I/O threads: each new client lands on the other
    // thread, so the connection's socket moves from loop to loop.
    Serve(1, 2);
    auto backend = [this] {
        HttpResponse r = HttpClient(server_->Port()).Request("GET", "/backend");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.body;
    };
    const std::string first = backend();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(backend(), first);
    // The loops go while the idle connection still counts as theirs; the
    // same connection then serves the next server's loops.
    server_->Stop();
    server_.reset();
    StartServer(2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(backend(), first);
}

}  // namespace coroutine_db_e2e_test
}  // namespace tenvar::testing

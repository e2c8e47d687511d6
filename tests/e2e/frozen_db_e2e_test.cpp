// A database server that stops answering altogether (its processes stopped,
// as a host that hangs or drops packets would look): with DB_STATEMENT_TIMEOUT
// set, statements and connection attempts give up on the client's side (the
// latter at DB_CONNECT_TIMEOUT or the statement's deadline, whichever comes
// first), the connections given up on are replaced, and the server is fit
// again once the database answers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/jwt.hpp"
#include "storage/postgres.hpp"
#include "support/capture.hpp"
#include "support/exposition.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/private_cluster.hpp"
#include "support/process_memory.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace frozen_db_e2e_test {

// Long enough for a failure answer past both limits (about two seconds);
// only a server that holds requests runs into it.
constexpr std::chrono::seconds kClientLimit{5};
// Attempts, 100 ms apart, for the server to answer from the database again.
constexpr int kRecoveryAttempts = 100;
// A freeze longer than the default connect timeout (10 s), and the time
// within it that the load sends requests: each of them must be answered
// before the thaw. Connections given up on are replaced from the first
// statement deadline (2 s) on, so a request left to wait for one being
// opened until the connect timeout would be answered only after the thaw.
constexpr std::chrono::seconds kLongFreeze{11};
constexpr std::chrono::seconds kLoadTime{6};
// A client waits for its answer past the thaw, so a request the server holds
// shows as answered late instead of not at all.
constexpr std::chrono::seconds kPatientClient{30};
// What the server may grow by while requests wait on the frozen database: a
// waiting request holds its coroutine and its request, a few hundred KiB at
// most with the sanitizers' shadow, and only a few wait at once.
constexpr long kMaxGrowthKiB = GrowthBoundKiB(16 * 1024);

// The parent process id, from /proc/<pid>/stat; -1 when it cannot be read.
pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t end = text.rfind(')');  // the command name may hold spaces and parentheses
    if (end == std::string::npos) return -1;
    std::istringstream rest(text.substr(end + 1));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return children;
    while (dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        if (ParentOf(static_cast<pid_t>(pid)) == parent) children.push_back(static_cast<pid_t>(pid));
    }
    return children;
}

// The postmaster of a cluster, from the pid file in its data directory.
pid_t PostmasterOf(const storage::Config& config) {
    SqlRows rows = Sql(config, "SELECT setting FROM pg_settings WHERE name = 'data_directory'");
    if (rows.empty() || !rows[0][0]) return -1;
    std::ifstream pid_file(*rows[0][0] + "/postmaster.pid");
    pid_t pid = -1;
    pid_file >> pid;
    return pid;
}

// Stops the cluster's postmaster and every process it started (the backends
// of open connections would go on answering otherwise) for as long as it
// lives, so that a failing test never leaves the cluster stopped.
class Frozen {
  public:
    explicit Frozen(pid_t postmaster) : postmaster_(postmaster) {
        // The postmaster first: once stopped it starts no new backend.
        ::kill(postmaster_, SIGSTOP);
        for (pid_t child : ChildrenOf(postmaster_)) ::kill(child, SIGSTOP);
    }
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

    void Thaw() {
        if (thawed_) return;
        thawed_ = true;
        for (pid_t child : ChildrenOf(postmaster_)) ::kill(child, SIGCONT);
        ::kill(postmaster_, SIGCONT);
    }

  private:
    pid_t postmaster_;
    bool thawed_ = false;
};

// A GET on a connection of its own, sent once: an answer that has not come
// within `limit` is no answer (HttpClient::Request would send the request
// again on a new connection, and a held request could pass for answered).
HttpResponse GetOnce(uint16_t port, std::string_view target, const HeaderList& headers, std::chrono::seconds limit) {
    std::string raw = "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
    raw += "\r\n";
    HttpClient client(port);
    client.SetReadTimeout(limit);
    std::optional<HttpResponse> answer = client.SendRaw(raw) ? client.ReadResponse() : std::nullopt;
    return answer.value_or(HttpResponse{});
}

std::vector<MetricSample> Scrape(uint16_t admin_port) {
    HttpResponse r = HttpClient(admin_port).Request("GET", "/metrics");
    return ParseExposition(r.body).value_or(std::vector<MetricSample>{});
}

double PoolInUse(uint16_t admin_port) {
    return SampleValue(Scrape(admin_port), "tenvar_db_pool_connections", {{"state", "in_use"}});
}

double FailedStatements(uint16_t admin_port) {
    return SampleValue(Scrape(admin_port), "tenvar_db_statements_total", {{"outcome", "error"}});
}

// One cluster of the suite's own, since these tests stop it.
class FrozenDatabaseTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { cluster_ = std::make_unique<PrivateCluster>(); }
    static void TearDownTestSuite() { cluster_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(cluster_->started());
        postmaster_ = PostmasterOf(cluster_->config());
        ASSERT_GT(postmaster_, 0);
    }

    static std::unique_ptr<PrivateCluster> cluster_;
    pid_t postmaster_ = -1;
};

std::unique_ptr<PrivateCluster> FrozenDatabaseTest::cluster_;

TEST_F(FrozenDatabaseTest, RequestsGetTheirFailureAnswerAndTheServerRecovers) {
    const storage::Config& db = cluster_->config();
    ServerProcess server(ServerProcess::Env{
        {"DB_HOST", db.Host},
        {"DB_PORT", db.Port},
        {"DB_USER", db.User},
        {"DB_PASS", db.Password},
        {"DB_NAME", db.DBName},
        {"DB_MAX_CONNS", "2"},
        {"DB_STATEMENT_TIMEOUT", "1"},
        {"DB_CONNECT_TIMEOUT", "1"},
    });
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    Sql(db, "TRUNCATE books");
    Sql(db, "INSERT INTO books (id, title) VALUES (1, 'Dune')");
    const HeaderList bearer = {
        {"Authorization", "Bearer " + auth::GenerateJWT("ann", "user", ServerProcess::kKey).value()}};

    // The catalogue (a streamed query) and a lookup (a single statement); a
    // failure answers as an empty catalogue and as the zero record.
    const std::vector<std::string> routes = {"/tenvar/books", "/tenvar/books/1"};
    const std::string zero_record = HttpClient(server.port).Request("GET", "/tenvar/books/999", "", bearer).body;
    std::vector<std::string> found;
    for (const std::string& route : routes) {
        HttpResponse r = HttpClient(server.port).Request("GET", route, "", bearer);
        ASSERT_EQ(r.status, 200) << route << server.child->Stdout() << server.child->Stderr();
        ASSERT_NE(r.body.find("Dune"), std::string::npos) << route << ": " << r.body;
        found.push_back(r.body);
    }
    const std::vector<std::string> failed = {"[]", zero_record};
    const double failed_before = FailedStatements(server.admin_port);

    {
        Frozen frozen(postmaster_);
        // Twice as many requests as connections: some run into the statement
        // deadline on a connection, the others into the wait for a free one.
        constexpr int kClients = 4;
        std::vector<HttpResponse> answers(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back(
                [&, i] { answers[i] = GetOnce(server.port, routes[i % routes.size()], bearer, kClientLimit); });
        }
        for (std::thread& t : clients) t.join();
        for (int i = 0; i < kClients; ++i) {
            EXPECT_EQ(answers[i].status, 200) << "client " << i << " got no answer in time";
            EXPECT_EQ(answers[i].body, failed[i % routes.size()]) << "client " << i;
        }
        EXPECT_NE(server.child->Stdout().find("timeout: no result from the database within 2s"), std::string::npos)
            << server.child->Stdout();

        // The connections given up on are gone; a new one cannot be opened.
        const std::size_t logged = server.child->Stdout().size();
        HttpResponse connecting = GetOnce(server.port, routes[1], bearer, kClientLimit);
        EXPECT_EQ(connecting.status, 200);
        EXPECT_EQ(connecting.body, failed[1]);
        const std::string log = server.child->Stdout();
        EXPECT_NE(log.find("timeout expired", logged), std::string::npos) << log;

        EXPECT_EQ(PoolInUse(server.admin_port), 0) << "every connection given up on left the pool";
        EXPECT_GE(FailedStatements(server.admin_port), failed_before + kClients + 1);
    }

    for (std::size_t i = 0; i < routes.size(); ++i) {
        HttpResponse r;
        for (int attempt = 0; attempt < kRecoveryAttempts; ++attempt) {
            r = HttpClient(server.port).Request("GET", routes[i], "", bearer);
            if (r.body == found[i]) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(r.body, found[i]) << routes[i] << " after the database came back";
    }
    EXPECT_EQ(PoolInUse(server.admin_port), 0);
}

// Only DB_STATEMENT_TIMEOUT set: after the first statements give up, their
// connections are replaced by opening new ones to the frozen server, and
// those give up at the same deadline, not at the far longer connect timeout.
TEST_F(FrozenDatabaseTest, WithTheStatementTimeoutAloneEveryRequestIsAnsweredWhileFrozen) {
    const storage::Config& db = cluster_->config();
    ServerProcess server(ServerProcess::Env{
        {"DB_HOST", db.Host},
        {"DB_PORT", db.Port},
        {"DB_USER", db.User},
        {"DB_PASS", db.Password},
        {"DB_NAME", db.DBName},
        {"DB_MAX_CONNS", "2"},
        {"DB_STATEMENT_TIMEOUT", "1"},
    });
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    Sql(db, "TRUNCATE books");
    Sql(db, "INSERT INTO books (id, title) VALUES (1, 'Dune')");
    const HeaderList bearer = {
        {"Authorization", "Bearer " + auth::GenerateJWT("ann", "user", ServerProcess::kKey).value()}};
    const std::string catalogue = HttpClient(server.port).Request("GET", "/tenvar/books", "", bearer).body;
    ASSERT_NE(catalogue.find("Dune"), std::string::npos) << catalogue;

    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    struct Answer {
        int status = 0;
        std::string body;
        Seconds at{};  // after the freeze began
    };
    // Twice as many clients as connections, so that requests wait for a free
    // connection, for one being opened and for a statement.
    constexpr int kClients = 4;
    std::vector<std::vector<Answer>> answers(kClients);
    Seconds thaw_at{};
    std::string log;
    HttpResponse elsewhere;
    const long rss_before = ResidentKiB(server.child->Pid());
    long grown_kib = 0;
    {
        Frozen frozen(postmaster_);
        const Clock::time_point frozen_at = Clock::now();
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                while (Clock::now() < frozen_at + kLoadTime) {
                    HttpResponse r = GetOnce(server.port, "/tenvar/books", bearer, kPatientClient);
                    answers[i].push_back(Answer{r.status, r.body, Clock::now() - frozen_at});
                }
            });
        }
        // Meanwhile a request that needs no database is served at once.
        std::this_thread::sleep_until(frozen_at + kLoadTime / 2);
        elsewhere = GetOnce(server.port, "/elsewhere", {}, kClientLimit);
        // The thaw comes at its time, whether every client has its answer or not.
        std::this_thread::sleep_until(frozen_at + kLongFreeze);
        grown_kib = ResidentKiB(server.child->Pid()) - rss_before;
        log = server.child->Stdout();
        thaw_at = Clock::now() - frozen_at;
        frozen.Thaw();
        for (std::thread& t : clients) t.join();
    }
    std::size_t answered = 0;
    for (int i = 0; i < kClients; ++i) {
        for (std::size_t n = 0; n < answers[i].size(); ++n) {
            const Answer& a = answers[i][n];
            EXPECT_EQ(a.status, 200) << "client " << i << ", request " << n << " got no answer";
            EXPECT_EQ(a.body, "[]") << "client " << i << ", request " << n << ": the catalogue's failure answer";
            EXPECT_LT(a.at.count(), thaw_at.count())
                << "client " << i << ", request " << n << " was answered only after the thaw (s after the freeze)";
            ++answered;
        }
    }
    EXPECT_GE(answered, std::size_t{kClients});
    EXPECT_EQ(elsewhere.status, 404) << elsewhere.body;
    EXPECT_EQ(elsewhere.body, "Cannot GET /elsewhere");
    EXPECT_LT(grown_kib, kMaxGrowthKiB) << "grew from " << rss_before << " KiB";
    EXPECT_NE(log.find("timeout: no result from the database within 2s"), std::string::npos) << log;
    EXPECT_NE(log.find("timeout expired"), std::string::npos) << "connections were opened and given up on: " << log;

    HttpResponse r;
    for (int attempt = 0; attempt < kRecoveryAttempts; ++attempt) {
        r = HttpClient(server.port).Request("GET", "/tenvar/books", "", bearer);
        if (r.body == catalogue) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.body, catalogue) << "after the database came back";
    EXPECT_EQ(PoolInUse(server.admin_port), 0);
}

TEST_F(FrozenDatabaseTest, PlainCallsGiveUpAndTheirConnectionsAreReplaced) {
    struct Case {
        const char* name;
        std::function<Status(storage::DB&)> run;
    };
    const std::vector<Case> cases = {
        {"Exec",
         [](storage::DB& db) -> Status {
             Result<storage::Rows> rows = db.Exec("SELECT 1");
             if (!rows) return Fail(rows.error());
             return {};
         }},
        {"Pipeline",
         [](storage::DB& db) -> Status {
             Result<std::vector<storage::Rows>> all = db.Pipeline({{"SELECT 1", {}}, {"SELECT 2", {}}});
             if (!all) return Fail(all.error());
             return {};
         }},
        {"Transaction",
         [](storage::DB& db) -> Status {
             return db.Transaction([](storage::Tx& tx) -> Status {
                 Result<storage::Rows> rows = tx.Exec("SELECT 1");
                 if (!rows) return Fail(rows.error());
                 return {};
             });
         }},
        {"Stream",
         [](storage::DB& db) -> Status {
             return db.Stream("SELECT generate_series(1, 3)", {}, [](const storage::Rows&) -> Status { return {}; });
         }},
    };
    storage::Config config = cluster_->config();
    config.MaxConns = cases.size();
    config.StatementTimeout = std::chrono::seconds(1);
    config.ConnectTimeout = std::chrono::seconds(1);
    storage::Handle db;
    std::string log;
    {
        CaptureFd out;
        db = storage::NewConnection(config);
        // One open connection per case: each transaction holds its own until
        // all have begun (or a while has passed, should one never begin).
        std::atomic<std::size_t> begun{0};
        const auto give_up = std::chrono::steady_clock::now() + kClientLimit;
        std::vector<std::thread> openers;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            openers.emplace_back([&] {
                (void)db->Transaction([&](storage::Tx&) -> Status {
                    ++begun;
                    while (begun < cases.size() && std::chrono::steady_clock::now() < give_up) {
                        std::this_thread::yield();
                    }
                    return {};
                });
            });
        }
        for (std::thread& t : openers) t.join();
        ASSERT_EQ(begun, cases.size());

        Frozen frozen(postmaster_);
        std::vector<Status> outcomes(cases.size());
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            callers.emplace_back([&, i] { outcomes[i] = cases[i].run(*db); });
        }
        for (std::thread& t : callers) t.join();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ASSERT_FALSE(outcomes[i]) << cases[i].name;
            EXPECT_EQ(outcomes[i].error().text, "timeout: no result from the database within 2s") << cases[i].name;
        }
        // Every connection was dropped, and opening one fails within its limit.
        Result<storage::Rows> connecting = db->Exec("SELECT 1");
        ASSERT_FALSE(connecting);
        EXPECT_NE(connecting.error().text.find("timeout expired"), std::string::npos) << connecting.error().text;
        frozen.Thaw();

        Result<storage::Rows> back = Fail("not tried");
        for (int attempt = 0; attempt < kRecoveryAttempts && !back; ++attempt) back = db->Exec("SELECT 1");
        EXPECT_TRUE(back) << back.error().text;
        log = out.Text();
    }
    EXPECT_NE(log.find("timeout: no result from the database within 2s"), std::string::npos) << log;
    EXPECT_NE(log.find("generate_series(1, 3)"), std::string::npos) << "the statement log shows it: " << log;
}

}  // namespace frozen_db_e2e_test
}  // namespace tenvar::testing

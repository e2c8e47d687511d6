// The cluster of scripts/cluster.sh (HAProxy, PgBouncer in transaction mode,
// two instances of the server binary under test) on loopback, under a steady
// load while scripts/rolling-restart.sh restarts both instances.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/process.hpp"

extern char** environ;

namespace tenvar::testing {
namespace cluster_e2e_test {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kInstances = 2;
constexpr int kWorkers = 4;
// Each worker logs in again every this many rounds (bcrypt makes logins slow).
constexpr int kRoundsPerLogin = 8;
// Rounds every worker completes after the restart, with both instances back.
constexpr int kRoundsAfterRestart = 5;
// Bounds on a busy machine with a sanitizer build; a working cluster needs a fraction.
constexpr auto kClusterStart = 150s;
constexpr auto kRollingRestart = 180s;
constexpr auto kClusterStop = 90s;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` until it holds or `limit` passes.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The live processes of a session (zombies aside).
std::vector<pid_t> SessionMembers(pid_t session) {
    std::vector<pid_t> members;
    std::error_code error;  // processes come and go while the listing is read
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& entry = it->path();
        const std::string name = entry.filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // pid (comm) state ppid pgrp session ...: comm may hold spaces, so read after its ')'.
        std::string stat = ReadFile(entry / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0, group = 0, sid = 0;
        if (fields >> state >> ppid >> group >> sid && sid == session && state != 'Z') {
            members.push_back(std::stoi(name));
        }
    }
    return members;
}

// A script of the repository, run by bash in a session of its own so that
// teardown reaches every process it started (it may give them process
// groups of their own). Should this test process die first, the script gets
// SIGTERM and stops what it started.
class Script {
  public:
    Script(const std::string& script, const std::map<std::string, std::string>& overrides, const std::string& log)
        : log_(log) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string pair = *e;
            std::size_t eq = pair.find('=');
            if (eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        for (const auto& [k, v] : overrides) env[k] = v;
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string path = std::string(TENVAR_SOURCE_DIR) + "/" + script;
        pid_t parent = ::getpid();

        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            char* argv[] = {const_cast<char*>("bash"), path.data(), nullptr};
            ::execve("/bin/bash", argv, envp.data());
            ::_exit(127);
        }
    }

    ~Script() {
        if (!status_) Stop(kClusterStop);
        KillSession();
    }

    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // The exit status once the script has ended; nullopt while it runs.
    std::optional<int> Poll() {
        if (status_ || pid_ <= 0) return status_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }

    std::optional<int> Wait(std::chrono::seconds limit) {
        Eventually([&] { return Poll().has_value(); }, limit);
        return status_;
    }

    // SIGTERM, then the exit status; SIGKILL to the whole group after `limit`.
    std::optional<int> Stop(std::chrono::seconds limit) {
        if (Poll()) return status_;
        ::kill(pid_, SIGTERM);
        if (Wait(limit)) return status_;
        KillSession();
        return Wait(10s);
    }

    // True while any process it started is alive.
    bool SessionAlive() const { return !SessionMembers(pid_).empty(); }

    std::string Log() const { return ReadFile(log_); }

  private:
    void KillSession() const {
        for (pid_t member : SessionMembers(pid_)) ::kill(member, SIGKILL);
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string log_;
};

HttpResponse Send(std::unique_ptr<HttpClient>& client,
                  uint16_t port,
                  std::string_view method,
                  std::string_view target,
                  std::string_view body,
                  const std::string& token) {
    // One try on purpose: a request lost anywhere on the way must show as a failure.
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    if (!body.empty() || method == "POST") {
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n";
    req += body;
    if (!client) client = std::make_unique<HttpClient>(port);
    std::optional<HttpResponse> response;
    if (client->SendRaw(req)) response = client->ReadResponse();
    if (!response || response->Header("Connection") == "close") client.reset();
    return response ? *response : HttpResponse{};
}

// Numbers from HAProxy's status page, by server and column.
class HaproxyStats {
  public:
    explicit HaproxyStats(uint16_t port) {
        HttpClient client(port);
        // The page comes without a length: it ends where HAProxy closes the connection.
        HttpResponse r = client.Request("GET", "/stats;csv", "", {{"Connection", "close"}});
        std::istringstream lines(r.body);
        std::string line;
        std::vector<std::string> columns;
        while (std::getline(lines, line)) {
            std::vector<std::string> cells;
            std::istringstream fields(line.starts_with("# ") ? line.substr(2) : line);
            for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
            if (line.starts_with("# ")) {
                columns = cells;
                continue;
            }
            if (cells.size() < 2 || cells[0] != "instances") continue;
            for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) rows_[cells[1]][columns[i]] = cells[i];
        }
    }

    std::string Get(const std::string& server, const std::string& column) const {
        auto row = rows_.find(server);
        if (row == rows_.end()) return "";
        auto cell = row->second.find(column);
        return cell == row->second.end() ? "" : cell->second;
    }
    long Number(const std::string& server, const std::string& column) const {
        std::string cell = Get(server, column);
        return cell.empty() ? -1 : std::stol(cell);
    }

  private:
    std::map<std::string, std::map<std::string, std::string>> rows_;
};

// What `n` transactions open at once through PgBouncer see as their output
// forms: at once, so that each holds a server connection of its own.
std::vector<std::string> OutputFormsOfServerConnections(const storage::Config& pooler, int n) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {pooler.Host.c_str(),
                            pooler.Port.c_str(),
                            pooler.User.c_str(),
                            pooler.Password.c_str(),
                            pooler.DBName.c_str(),
                            pooler.SSLMode.c_str(),
                            nullptr};
    std::vector<std::unique_ptr<PGconn, decltype(&PQfinish)>> conns;
    std::vector<std::string> seen;
    auto run = [](PGconn* conn, const char* sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn, sql), &PQclear);
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1)
            return std::string(PQgetvalue(r.get(), 0, 0));
        return std::string(PQresultStatus(r.get()) == PGRES_COMMAND_OK ? "" : PQerrorMessage(conn));
    };
    for (int i = 0; i < n; ++i) {
        PGconn* conn = conns.emplace_back(PQconnectdbParams(keys, values, 0), &PQfinish).get();
        run(conn, "BEGIN");
        seen.push_back(run(conn, "SHOW bytea_output") + " " + run(conn, "SHOW DateStyle"));
    }
    for (auto& conn : conns) run(conn.get(), "COMMIT");
    return seen;
}

// One client of the load: logs in, creates articles and lists them, checking
// every answer; anything else is a failure.
struct Worker {
    std::string username;
    std::atomic<int> rounds{0};
    std::vector<uint64_t> created;  // ids answered 201, read after join
    std::vector<std::string> failures;
    std::thread thread;
};

const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");

void RunWorker(Worker& w, uint16_t port, const std::atomic<bool>& stop) {
    std::unique_ptr<HttpClient> client;
    std::string token;
    const std::string credentials = json{{"username", w.username}, {"password", "pw-" + w.username}}.dump();
    auto fail = [&](std::string_view what, const HttpResponse& r) {
        w.failures.push_back(std::string(what) + ": status " + std::to_string(r.status) + " " + r.body.substr(0, 200));
    };
    for (int round = 0; !stop; ++round) {
        if (round % kRoundsPerLogin == 0) {
            HttpResponse r = Send(client, port, "POST", "/tenvar/auth/login", credentials, "");
            json body = json::parse(r.body, nullptr, false);
            if (r.status != 200 || !body.is_object() || !body["token"].is_string()) {
                fail("login", r);
                continue;
            }
            token = body["token"];
        }
        const std::string name = w.username + "-" + std::to_string(round);
        HttpResponse created =
            Send(client, port, "POST", "/tenvar/articles/create",
                 json{{"name", name}, {"authors", "A. Author"}, {"use", "load"}, {"description", "d"}}.dump(), token);
        json id = json::parse(created.body, nullptr, false);
        if (created.status != 201 || !id.is_object() || !id["id"].is_number_unsigned()) {
            fail("create", created);
        } else {
            w.created.push_back(id["id"].get<uint64_t>());
        }

        HttpResponse listed = Send(client, port, "GET", "/tenvar/articles", "", token);
        json list = json::parse(listed.body, nullptr, false);
        if (listed.status != 200 || !list.is_array()) {
            fail("list", listed);
        } else if (list.size() != w.created.size()) {
            fail("list of " + std::to_string(w.created.size()) + " articles", listed);
        } else if (!std::regex_match(list.back().value("createdat", ""), kRfc3339)) {
            fail("list: time form", listed);
        }
        ++w.rounds;
    }
}

TEST(ClusterTest, RollingRestartUnderLoadLosesNoRequest) {
    storage::Config db = FreshDatabase();
    // Session defaults the server cannot read rows in: only a setting that
    // holds on every one of PgBouncer's server connections makes logins
    // (bytea hashes) and listings (times) work.
    Sql(db, "ALTER DATABASE " + db.DBName + " SET bytea_output TO escape");
    Sql(db, "ALTER DATABASE " + db.DBName + " SET DateStyle TO 'SQL, DMY'");

    const std::string dir = MakeTempDir();
    const uint16_t front = static_cast<uint16_t>(FreePort());
    const uint16_t stats = static_cast<uint16_t>(FreePort());
    const int pooler_port = FreePort();
    const int pool_size = 4;
    std::string ports, admin_ports;
    for (int i = 0; i < kInstances; ++i) {
        ports += std::to_string(FreePort()) + " ";
        admin_ports += std::to_string(FreePort()) + " ";
    }
    const std::map<std::string, std::string> settings = {
        {"N", std::to_string(kInstances)},
        {"CLUSTER_DIR", dir + "/cluster"},
        {"CLUSTER_BIND", "127.0.0.1"},
        {"CLUSTER_PORT", std::to_string(front)},
        {"CLUSTER_PORTS", ports},
        {"CLUSTER_ADMIN_PORTS", admin_ports},
        {"CLUSTER_POOLER_PORT", std::to_string(pooler_port)},
        {"CLUSTER_STATS_PORT", std::to_string(stats)},
        {"CLUSTER_POOL_SIZE", std::to_string(pool_size)},
        {"DB_MAX_CONNS", "4"},
        {"SHUTDOWN_DELAY", "3"},
        {"TENVAR_BIN", ServerBinary()},
        {"SECRET_KEY", "cluster-test-key"},
        {"DB_HOST", db.Host},
        {"DB_PORT", db.Port},
        {"DB_USER", db.User},
        {"DB_PASS", db.Password},
        {"DB_NAME", db.DBName},
        {"DB_SSLMODE", db.SSLMode},
    };
    auto instance_pid = [&](int i) { return ReadFile(dir + "/cluster/instance-" + std::to_string(i) + "/pid"); };
    auto instance_logs = [&] {
        std::string all;
        for (int i = 1; i <= kInstances; ++i) {
            all += ReadFile(dir + "/cluster/logs/instance-" + std::to_string(i) + ".log");
        }
        return all;
    };

    Script cluster("scripts/cluster.sh", settings, dir + "/cluster.log");
    ASSERT_TRUE(
        Eventually([&] { return cluster.Log().find("cluster: serving on") != std::string::npos || cluster.Poll(); },
                   kClusterStart))
        << cluster.Log();
    ASSERT_FALSE(cluster.Poll()) << cluster.Log() << ReadFile(dir + "/cluster/logs/pgbouncer.log") << instance_logs();

    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        auto& w = *workers.emplace_back(std::make_unique<Worker>());
        w.username = "load" + std::to_string(i);
        std::unique_ptr<HttpClient> client;
        HttpResponse r = Send(client, front, "POST", "/tenvar/auth/register",
                              json{{"username", w.username}, {"password", "pw-" + w.username}}.dump(), "");
        ASSERT_EQ(r.status, 200) << r.body;
    }
    std::map<int, std::string> pids_before;
    for (int i = 1; i <= kInstances; ++i) pids_before[i] = instance_pid(i);

    std::atomic<bool> stop{false};
    for (auto& w : workers) w->thread = std::thread(RunWorker, std::ref(*w), front, std::cref(stop));
    auto all_rounds_reach = [&](int n) {
        for (auto& w : workers) {
            if (w->rounds < n) return false;
        }
        return true;
    };
    bool loaded = Eventually([&] { return all_rounds_reach(3); }, 60s);

    std::optional<int> restarted;
    std::string restart_log;
    int rounds_at_restart_end = 0;
    if (loaded) {
        Script restart("scripts/rolling-restart.sh", settings, dir + "/restart.log");
        restarted = restart.Wait(kRollingRestart);
        restart_log = restart.Log();
        for (auto& w : workers) rounds_at_restart_end = std::max(rounds_at_restart_end, w->rounds.load());
        Eventually([&] { return all_rounds_reach(rounds_at_restart_end + kRoundsAfterRestart); }, 60s);
    }
    stop = true;
    for (auto& w : workers) w->thread.join();

    ASSERT_TRUE(loaded) << "the load did not get going";
    EXPECT_EQ(restarted, 0) << restart_log;
    EXPECT_TRUE(all_rounds_reach(rounds_at_restart_end + kRoundsAfterRestart)) << "the load stalled after the restart";

    // No request failed or was cut.
    std::size_t answered = 0;
    for (auto& w : workers) {
        answered += w->created.size();
        EXPECT_TRUE(w->failures.empty()) << w->username << ": " << w->failures.size()
                                         << " failed, first: " << w->failures.front();
    }
    EXPECT_GT(answered, 0u);

    // Every article answered 201 is in the database, live.
    std::set<uint64_t> stored;
    for (const auto& row : Sql(db, "SELECT id FROM articles WHERE deleted_at IS NULL")) {
        stored.insert(std::stoull(*row[0]));
    }
    for (auto& w : workers) {
        for (uint64_t id : w->created) EXPECT_TRUE(stored.count(id)) << "article " << id << " of " << w->username;
    }

    // Both instances were restarted and served requests; HAProxy answered no error of its own.
    HaproxyStats haproxy(stats);
    for (int i = 1; i <= kInstances; ++i) {
        const std::string server = "instance" + std::to_string(i);
        EXPECT_NE(instance_pid(i), pids_before[i]) << server << " kept its process";
        EXPECT_GT(haproxy.Number(server, "hrsp_2xx"), 0) << server;
        EXPECT_EQ(haproxy.Number(server, "hrsp_5xx"), 0) << server;
        EXPECT_EQ(haproxy.Get(server, "status"), "UP") << server;
    }
    EXPECT_EQ(haproxy.Number("BACKEND", "hrsp_5xx"), 0);

    // Every server connection PgBouncer lends, not only those the instances
    // happened to set up themselves, reads out in the forms the server expects.
    storage::Config pooler = db;
    pooler.Port = std::to_string(pooler_port);
    for (const std::string& forms : OutputFormsOfServerConnections(pooler, pool_size)) {
        EXPECT_TRUE(forms.starts_with("hex ISO,")) << forms;
    }

    // A clean stop of everything it started.
    EXPECT_EQ(cluster.Stop(kClusterStop), 0) << cluster.Log();
    EXPECT_TRUE(Eventually([&] { return !cluster.SessionAlive(); }, 10s)) << "processes outlived the cluster";
    std::string logs = instance_logs();
    EXPECT_EQ(logs.find("Sanitizer"), std::string::npos) << logs.substr(logs.find("Sanitizer"), 2000);
    EXPECT_EQ(logs.find("runtime error"), std::string::npos) << logs.substr(logs.find("runtime error"), 2000);
}

}  // namespace cluster_e2e_test
}  // namespace tenvar::testing

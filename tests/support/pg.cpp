/*
 * Gives tests their own databases on a local PostgreSQL cluster and a way to run SQL in them.
 * FreshDatabase takes a new name from a list kept for the whole process, creates the database with
 * Sql and returns its settings; the list drops its databases when it is destroyed. SetUp of the
 * fixture opens such a database with a limit of one connection. Sql opens a connection of its own
 * for each call, so session state doesn't carry over between calls.
 */
#include "support/pg.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "main/database.hpp"
#include "support/capture.hpp"

namespace tenvar::testing {

namespace {

struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};

storage::Config ClusterConfig(std::string dbname) {
    return storage::Config{"127.0.0.1", TENVAR_TEST_PG_PORT, "tenvar test", "tenvar", std::move(dbname), "disable"};
}

}  // namespace

SqlRows Sql(const storage::Config& config, std::string_view sql) {
    // Keys and values are matched by position, and both arrays end with a null pointer.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {config.Host.c_str(),
                            config.Port.c_str(),
                            config.User.c_str(),
                            config.Password.c_str(),
                            config.DBName.c_str(),
                            config.SSLMode.c_str(),
                            nullptr};
    // libpq wants PQfinish even after a failed connect, and the error text belongs to the
    // connection, so it is read before conn goes.
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        ADD_FAILURE() << "test database: " << PQerrorMessage(conn.get());
        return {};
    }
    std::unique_ptr<PGresult, ResultDeleter> result(PQexec(conn.get(), std::string(sql).c_str()));
    ExecStatusType status = PQresultStatus(result.get());
    // A command without rows gives an empty result, and so does a failure. The difference is the
    // recorded test failure, which doesn't stop the test.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << "test SQL failed: " << sql << "\n" << PQresultErrorMessage(result.get());
        return {};
    }
    SqlRows rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            // PQgetvalue gives an empty string for NULL, so this check is what keeps NULL and ''
            // apart.
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(PQgetvalue(result.get(), r, c));
            }
        }
    }
    return rows;
}

namespace {

// Drops the databases this process made when it ends, so a long suite does
// not fill the disk with copies of the template.
class CreatedDatabases {
  public:
    ~CreatedDatabases() {
        for (const std::string& name : names_) DropQuietly(name);
    }

    std::string Next() {
        std::lock_guard lock(mutex_);
        // In process 4711 the names are t4711_0, t4711_1 and so on; the process id keeps test
        // programs running side by side apart.
        std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(names_.size());
        names_.push_back(name);
        return name;
    }

  private:
    // Errors are ignored, so one failed drop doesn't keep the others from being tried. FORCE ends
    // sessions still open in the database, which would otherwise block the drop.
    static void DropQuietly(const std::string& name) {
        // PostgreSQL can't drop the database a session is connected to, hence the connection to
        // "postgres".
        storage::Config admin = ClusterConfig("postgres");
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {admin.Host.c_str(),     admin.Port.c_str(),   admin.User.c_str(),
                                admin.Password.c_str(), admin.DBName.c_str(), nullptr};
        std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdbParams(keys, values, 0));
        if (PQstatus(conn.get()) != CONNECTION_OK) return;
        std::unique_ptr<PGresult, ResultDeleter> dropped(
            PQexec(conn.get(), ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
    }

    std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace

storage::Config FreshDatabase() {
    // Made on the first call and destroyed at normal process exit; an abort skips the clean-up.
    static CreatedDatabases created;
    std::string name = created.Next();
    // The name consists of letters, digits and underscores, so it needs no quoting.
    Sql(ClusterConfig("postgres"), "CREATE DATABASE " + name);
    return ClusterConfig(name);
}

void OneConnectionDatabaseTest::SetUp() {
    config_ = FreshDatabase();
    config_.MaxConns = 1;
    CaptureFd quiet;
    db_ = app::OpenDatabase(config_);
    // A fatal failure in SetUp keeps the test body from running without a database.
    ASSERT_TRUE(db_);
}

}  // namespace tenvar::testing

#include "support/pg.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <memory>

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
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {config.Host.c_str(),
                            config.Port.c_str(),
                            config.User.c_str(),
                            config.Password.c_str(),
                            config.DBName.c_str(),
                            config.SSLMode.c_str(),
                            nullptr};
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        ADD_FAILURE() << "test database: " << PQerrorMessage(conn.get());
        return {};
    }
    std::unique_ptr<PGresult, ResultDeleter> result(PQexec(conn.get(), std::string(sql).c_str()));
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << "test SQL failed: " << sql << "\n" << PQresultErrorMessage(result.get());
        return {};
    }
    SqlRows rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(PQgetvalue(result.get(), r, c));
            }
        }
    }
    return rows;
}

storage::Config FreshDatabase() {
    static std::atomic<int> counter{0};
    std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    Sql(ClusterConfig("postgres"), "CREATE DATABASE " + name);
    return ClusterConfig(name);
}

}  // namespace tenvar::testing

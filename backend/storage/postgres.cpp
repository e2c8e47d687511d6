#include "storage/postgres.hpp"

#include <chrono>
#include <cstdio>

#include "metrics/metrics.hpp"
#include "models/migrate.hpp"
#include "storage/detail/pool.hpp"
#include "storage/detail/pq.hpp"
#include "storage/detail/statement_log.hpp"
#include "support/log.hpp"

namespace tenvar::storage {

namespace {

using detail::Pool;
using Clock = std::chrono::steady_clock;

// The bound values in libpq's form. Byte strings (and texts holding a NUL
// byte) travel in binary format, everything else as text that PostgreSQL
// converts to the column's type.
class BoundArgs {
  public:
    explicit BoundArgs(const std::vector<Arg>& args) {
        texts_.reserve(args.size());
        for (const Arg& arg : args) {
            texts_.push_back(TextOf(arg));
            formats_.push_back(InBinary(arg) ? 1 : 0);
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            bool null = args[i].type() == Arg::Type::kNull;
            values_.push_back(null ? nullptr : texts_[i].data());
            lengths_.push_back(static_cast<int>(texts_[i].size()));
        }
    }

    int Count() const { return static_cast<int>(values_.size()); }
    const char* const* Values() const { return values_.data(); }
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }

  private:
    // libpq reads a text-format value up to its first NUL byte, which would
    // silently send a shorter value; sent in binary, a text holding one
    // reaches PostgreSQL whole and is refused there like any invalid text.
    static bool InBinary(const Arg& arg) {
        return arg.type() == Arg::Type::kBytes ||
               (arg.type() == Arg::Type::kText && arg.text().find('\0') != std::string::npos);
    }

    static std::string TextOf(const Arg& arg) {
        switch (arg.type()) {
            case Arg::Type::kNull:
                return "";
            case Arg::Type::kText:
            case Arg::Type::kBytes:
                return arg.text();
            case Arg::Type::kInt:
                return std::to_string(arg.int_value());
            case Arg::Type::kUint:
                return std::to_string(arg.uint_value());
            case Arg::Type::kBool:
                return arg.bool_value() ? "true" : "false";
            case Arg::Type::kTime:
                return FormatRfc3339(arg.time_value());
        }
        return "";
    }

    std::vector<std::string> texts_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

bool Succeeded(const PGresult* result) {
    ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The server's own text for a refused statement; connection-level failures
// carry libpq's text and mark the connection broken.
Error ErrorOf(PGconn* conn, const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state) {
        const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        std::string code = state;
        Error error{std::string(severity ? severity : "ERROR") + ": " + (primary ? primary : "") + " (SQLSTATE " +
                    code + ")"};
        if (code == "23505") error.kind = Error::Kind::kUniqueViolation;
        if (code == "23503") error.kind = Error::Kind::kForeignKeyViolation;
        if (code.starts_with("08") || code.starts_with("57P")) error.kind = Error::Kind::kConnection;
        return error;
    }
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() && result) text = PQresStatus(PQresultStatus(result));
    Error error{text.empty() ? "database connection lost" : text};
    if (PQstatus(conn) != CONNECTION_OK || !result) error.kind = Error::Kind::kConnection;
    return error;
}

std::optional<int64_t> RowsOf(const Rows& rows, const PGresult* result) {
    if (PQresultStatus(result) == PGRES_TUPLES_OK) return rows.Count();
    return rows.Affected();
}

Rows Adopt(detail::ResultPtr result) {
    return Rows(std::shared_ptr<void>(result.release(), [](void* p) { PQclear(static_cast<PGresult*>(p)); }));
}

// What the statement log needs to know about one finished statement.
struct Outcome {
    Result<Rows> rows;
    std::optional<int64_t> count;
    Clock::duration elapsed;
};

void Log(const Outcome& outcome, std::string_view sql, const std::vector<Arg>& args, const SourceLocation& loc) {
    metrics::CountStatement(!outcome.rows                     ? metrics::StatementOutcome::kError
                            : detail::IsSlow(outcome.elapsed) ? metrics::StatementOutcome::kSlow
                                                              : metrics::StatementOutcome::kOk,
                            outcome.elapsed);
    if (!outcome.rows) {
        detail::LogFailedStatement(loc, outcome.rows.error().text, outcome.elapsed, outcome.count,
                                   detail::RenderStatement(sql, args));
    } else if (detail::IsSlow(outcome.elapsed)) {
        detail::LogSlowStatement(loc, outcome.elapsed, outcome.count, detail::RenderStatement(sql, args));
    }
}

Outcome Finish(Pool::Lease& lease, detail::ResultPtr result, Clock::time_point start) {
    Clock::duration elapsed = Clock::now() - start;
    if (result && Succeeded(result.get())) {
        const PGresult* raw = result.get();
        Rows rows = Adopt(std::move(result));
        std::optional<int64_t> count = RowsOf(rows, raw);
        return Outcome{std::move(rows), count, elapsed};
    }
    Error error = ErrorOf(lease.get(), result.get());
    if (error.kind == Error::Kind::kConnection) lease.MarkBroken();
    return Outcome{Fail(std::move(error)), std::nullopt, elapsed};
}

Result<Rows> RunOn(Pool::Lease& lease,
                   std::string_view sql,
                   const std::vector<Arg>& args,
                   bool require_row,
                   const SourceLocation& loc) {
    std::string numbered = detail::NumberPlaceholders(sql);
    BoundArgs bound(args);
    Clock::time_point start = Clock::now();
    detail::ResultPtr result(PQexecParams(lease.get(), numbered.c_str(), bound.Count(), nullptr, bound.Values(),
                                          bound.Lengths(), bound.Formats(), 0));
    Outcome outcome = Finish(lease, std::move(result), start);
    if (require_row && outcome.rows && outcome.rows->Count() == 0) outcome.rows = Fail(Error::NotFound());
    Log(outcome, sql, args, loc);
    return std::move(outcome.rows);
}

class TxOn final : public Tx {
  public:
    explicit TxOn(Pool::Lease& lease) : lease_(lease) {}

    Result<Rows> Exec(std::string_view sql, std::vector<Arg> args, SourceLocation loc) override {
        return RunOn(lease_, sql, args, false, loc);
    }

  private:
    Pool::Lease& lease_;
};

class pgDB final : public DB {
  public:
    pgDB(Pool::Params params, std::size_t max_conns) : pool_(std::move(params), max_conns) {}

    // Opens one connection, so a database that is down shows at start-up.
    Status Ping() {
        Result<Pool::Lease> lease = pool_.Acquire();
        if (!lease) return Fail(lease.error());
        return {};
    }

    Result<Rows> Exec(std::string_view sql, std::vector<Arg> args, SourceLocation loc) override {
        return Run(sql, args, false, loc);
    }

    Result<Rows> QueryRow(std::string_view sql, std::vector<Arg> args, SourceLocation loc) override {
        return Run(sql, args, true, loc);
    }

    Result<std::vector<Rows>> Pipeline(std::vector<Statement> statements, SourceLocation loc) override {
        Result<Pool::Lease> lease = Borrow(statements, loc);
        if (!lease) return Fail(lease.error());
        PGconn* conn = lease->get();
        Clock::time_point start = Clock::now();
        std::vector<detail::ResultPtr> results;
        bool sent = PQenterPipelineMode(conn) == 1;
        for (std::size_t i = 0; sent && i < statements.size(); ++i) {
            std::string numbered = detail::NumberPlaceholders(statements[i].sql);
            BoundArgs bound(statements[i].args);
            sent = PQsendQueryParams(conn, numbered.c_str(), bound.Count(), nullptr, bound.Values(), bound.Lengths(),
                                     bound.Formats(), 0) == 1;
        }
        sent = sent && PQpipelineSync(conn) == 1;
        if (sent) {
            for (std::size_t i = 0; i < statements.size(); ++i) {
                results.emplace_back(PQgetResult(conn));
                // Each query's results end with a null result.
                while (detail::ResultPtr extra{PQgetResult(conn)}) {
                }
            }
            detail::ResultPtr sync(PQgetResult(conn));
            sent = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
        }
        if (!sent || PQexitPipelineMode(conn) != 1) lease->MarkBroken();

        std::vector<Rows> all;
        std::optional<Error> first_error;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            detail::ResultPtr result = i < results.size() ? std::move(results[i]) : nullptr;
            Outcome outcome = Finish(*lease, std::move(result), start);
            if (!sent && outcome.rows) outcome.rows = Fail(ErrorOf(conn, nullptr));
            Log(outcome, statements[i].sql, statements[i].args, loc);
            if (outcome.rows) {
                all.push_back(std::move(*outcome.rows));
            } else if (!first_error) {
                first_error = outcome.rows.error();
            }
        }
        if (first_error) return Fail(std::move(*first_error));
        return all;
    }

    Status Transaction(const std::function<Status(Tx&)>& body, SourceLocation loc) override {
        Result<Pool::Lease> lease = Borrow({Statement{"BEGIN", {}}}, loc);
        if (!lease) return Fail(lease.error());
        if (Result<Rows> begun = RunOn(*lease, "BEGIN", {}, false, loc); !begun) return Fail(begun.error());
        TxOn tx(*lease);
        Status done = body(tx);
        if (!done) {
            if (!RunOn(*lease, "ROLLBACK", {}, false, loc)) lease->MarkBroken();
            return done;
        }
        if (Result<Rows> committed = RunOn(*lease, "COMMIT", {}, false, loc); !committed) {
            if (!RunOn(*lease, "ROLLBACK", {}, false, loc)) lease->MarkBroken();
            return Fail(committed.error());
        }
        return {};
    }

  private:
    // A connection for the statements; when none can be opened, each of them
    // is logged as failed with the connection error.
    Result<Pool::Lease> Borrow(const std::vector<Statement>& statements, const SourceLocation& loc) {
        Result<Pool::Lease> lease = pool_.Acquire();
        if (!lease) {
            for (const Statement& st : statements) {
                metrics::CountUnsentStatement();
                detail::LogFailedStatement(loc, lease.error().text, Clock::duration{}, std::nullopt,
                                           detail::RenderStatement(st.sql, st.args));
            }
        }
        return lease;
    }

    Result<Rows> Run(std::string_view sql, const std::vector<Arg>& args, bool require_row, SourceLocation loc) {
        Result<Pool::Lease> lease = Borrow({Statement{sql, args}}, loc);
        if (!lease) return Fail(lease.error());
        return RunOn(*lease, sql, args, require_row, loc);
    }

    Pool pool_;
};

// Set once by NewConnection, before any request is served; read-only afterwards.
Handle database;

}  // namespace

Handle NewConnection(const Config& config) {
    Pool::Params params{{"host", config.Host},         {"port", config.Port},     {"user", config.User},
                        {"password", config.Password}, {"dbname", config.DBName}, {"sslmode", config.SSLMode}};
    auto db = std::make_shared<pgDB>(std::move(params), config.MaxConns);
    if (Status pinged = db->Ping(); !pinged) {
        detail::LogOpenFailure(SourceLocation::current(), pinged.error().text);
        WriteStdout("could not load the database\n");
    }
    database = db;
    if (!models::MigrateBooks(*db)) WriteStdout("could not migrate book db\n");
    if (!models::MigrateUser(*db)) WriteStdout("could not migrate user db\n");
    if (!models::MigrateArticle(*db)) WriteStdout("could not migrate articles db\n");
    WriteStdout("Connected to postgreSQL!\n");
    return database;
}

Handle GetDB() {
    if (!database) WriteStdout("database not initialized\n");
    return database;
}

}  // namespace tenvar::storage

#include "storage/postgres.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "metrics/metrics.hpp"
#include "storage/detail/pool.hpp"
#include "storage/detail/pq.hpp"
#include "storage/detail/statement_log.hpp"
#include "storage/detail/wire.hpp"
#include "support/log.hpp"

namespace tenvar::storage {

namespace {

using detail::Pool;
using Clock = std::chrono::steady_clock;

// How much longer than DB_STATEMENT_TIMEOUT the client waits for a result:
// a server that answers at all ends the statement itself at the timeout and
// says so; the client's own limit only catches one that cannot answer.
constexpr std::chrono::seconds kResultGrace{1};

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

// A statement whose result did not come within the client's limit: the
// server is stopped, unreachable or far behind.
Error ResultTimeout(const detail::Waits& waits) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waits.limit).count();
    return Error{"timeout: no result from the database within " + std::to_string(seconds) + "s", 0,
                 Error::Kind::kConnection};
}

// Why a connection gave no (further) result.
Error LostError(Pool::Lease& lease) {
    if (lease.waits()->expired) return ResultTimeout(*lease.waits());
    return ErrorOf(lease.get(), nullptr);
}

std::optional<int64_t> RowsOf(const Rows& rows, const PGresult* result) {
    if (PQresultStatus(result) == PGRES_TUPLES_OK) return rows.Count();
    return rows.Affected();
}

Rows Adopt(detail::ResultPtr result) {
    return Rows(std::shared_ptr<void>(result.release(), [](void* p) { PQclear(static_cast<PGresult*>(p)); }));
}

// A streamed row for the length of its reader's call: no owner is made for
// it (a reader that keeps it copies it whole, see Rows).
Rows Lend(const detail::ResultPtr& result) {
    return Rows(std::shared_ptr<void>(std::shared_ptr<void>(), result.get()));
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
    Error error = result ? ErrorOf(lease.get(), result.get()) : LostError(lease);
    if (error.kind == Error::Kind::kConnection) lease.MarkBroken();
    return Outcome{Fail(std::move(error)), std::nullopt, elapsed};
}

// Sends one statement: the prepared one when this connection has it (after
// preparing it, the first time, when prepared statements are on), an unnamed
// one otherwise. Results are read by the caller. False when sending failed.
// `failed_prepare` receives the server's refusal of a prepare, which is the
// statement's own failure.
// With `single_row`, the statement's rows come as one result each.
bool SendStatement(Pool::Lease& lease,
                   const std::string& numbered,
                   const BoundArgs& bound,
                   bool prepare,
                   detail::ResultPtr& failed_prepare,
                   bool single_row = false) {
    PGconn* conn = lease.get();
    detail::PreparedStatements& prepared = lease.prepared();
    std::string_view name = prepare ? prepared.Find(numbered) : std::string_view();
    if (prepare && name.empty() && prepared.HasRoom()) {
        std::string fresh = prepared.NewName();
        if (PQsendPrepare(conn, fresh.c_str(), numbered.c_str(), bound.Count(), nullptr) != 1 ||
            !detail::Flush(conn, lease.waits())) {
            return false;
        }
        detail::ResultPtr made = detail::CommandResult(conn, lease.waits());
        if (!made) return false;
        if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
            failed_prepare = std::move(made);
            return true;
        }
        prepared.Add(numbered, std::move(fresh));
        name = prepared.Find(numbered);
    }
    int sent = name.empty() ? PQsendQueryParams(conn, numbered.c_str(), bound.Count(), nullptr, bound.Values(),
                                                bound.Lengths(), bound.Formats(), 0)
                            : PQsendQueryPrepared(conn, std::string(name).c_str(), bound.Count(), bound.Values(),
                                                  bound.Lengths(), bound.Formats(), 0);
    // Single-row mode must be chosen before anything else touches the connection.
    if (sent == 1 && single_row && PQsetSingleRowMode(conn) != 1) return false;
    return sent == 1 && detail::Flush(conn, lease.waits());
}

// Every statement outside a pipeline passes through here: sent, awaited
// without holding the thread, timed and logged.
Result<Rows> RunOn(Pool::Lease& lease,
                   std::string_view sql,
                   const std::vector<Arg>& args,
                   bool require_row,
                   bool prepare,
                   const SourceLocation& loc) {
    if (lease.waits()->expired) {
        // The connection is still busy with a statement given up on (an
        // explicit transaction's): nothing more is sent on it.
        Error error = ResultTimeout(*lease.waits());
        metrics::CountUnsentStatement();
        detail::LogFailedStatement(loc, error.text, Clock::duration{}, std::nullopt,
                                   detail::RenderStatement(sql, args));
        return Fail(std::move(error));
    }
    std::string numbered = detail::NumberPlaceholders(sql);
    BoundArgs bound(args);
    Clock::time_point start = Clock::now();
    lease.waits()->Arm(start);
    detail::ResultPtr result;
    if (SendStatement(lease, numbered, bound, prepare, result) && !result) {
        result = detail::CommandResult(lease.get(), lease.waits());
    }
    Outcome outcome = Finish(lease, std::move(result), start);
    if (require_row && outcome.rows && outcome.rows->Count() == 0) outcome.rows = Fail(Error::NotFound());
    Log(outcome, sql, args, loc);
    return std::move(outcome.rows);
}

class TxOn final : public Tx {
  public:
    TxOn(Pool::Lease& lease, bool prepare) : lease_(lease), prepare_(prepare) {}

    Result<Rows> Exec(std::string_view sql, std::vector<Arg> args, SourceLocation loc) override {
        return RunOn(lease_, sql, args, false, prepare_, loc);
    }

  private:
    Pool::Lease& lease_;
    bool prepare_;
};

class pgDB final : public DB {
  public:
    pgDB(Pool::Params params, std::size_t max_conns, Pool::Timeouts timeouts, bool prepare)
        : pool_(std::move(params), max_conns, timeouts), prepare_(prepare) {}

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
        detail::PreparedStatements& prepared = lease->prepared();
        Clock::time_point start = Clock::now();
        lease->waits()->Arm(start);
        // Statements this connection has not prepared yet are prepared within
        // the same round trip, just before they run.
        std::vector<std::string> preparing(statements.size());  // the name being prepared, or ""
        std::vector<std::string> texts;
        std::vector<detail::ResultPtr> results;
        bool sent = PQenterPipelineMode(conn) == 1;
        // An empty statement first takes the single-row mode a streamed query left.
        const bool absorb = lease->connection().single_row_left;
        if (sent && absorb) sent = PQsendQueryParams(conn, "", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        for (std::size_t i = 0; sent && i < statements.size(); ++i) {
            texts.push_back(detail::NumberPlaceholders(statements[i].sql));
            const std::string& numbered = texts.back();
            BoundArgs bound(statements[i].args);
            std::string name = prepare_ ? std::string(prepared.Find(numbered)) : std::string();
            bool first_of_text = std::find(texts.begin(), texts.end() - 1, numbered) == texts.end() - 1;
            if (prepare_ && name.empty() && prepared.HasRoom() && first_of_text) {
                name = prepared.NewName();
                preparing[i] = name;
                sent = PQsendPrepare(conn, name.c_str(), numbered.c_str(), bound.Count(), nullptr) == 1;
            }
            if (!sent) break;
            sent = name.empty() ? PQsendQueryParams(conn, numbered.c_str(), bound.Count(), nullptr, bound.Values(),
                                                    bound.Lengths(), bound.Formats(), 0) == 1
                                : PQsendQueryPrepared(conn, name.c_str(), bound.Count(), bound.Values(),
                                                      bound.Lengths(), bound.Formats(), 0) == 1;
        }
        sent = sent && PQpipelineSync(conn) == 1 && detail::Flush(conn, lease->waits());
        if (sent && absorb) {
            detail::CommandResult(conn, lease->waits());
            lease->connection().single_row_left = false;
        }
        if (sent) {
            for (std::size_t i = 0; i < statements.size(); ++i) {
                detail::ResultPtr made;
                if (!preparing[i].empty()) made = detail::CommandResult(conn, lease->waits());
                // Each query's results end with a null result.
                detail::ResultPtr result = detail::CommandResult(conn, lease->waits());
                if (made && PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
                    result = std::move(made);  // the refusal is the statement's own failure
                } else if (made) {
                    prepared.Add(texts[i], std::move(preparing[i]));
                }
                results.push_back(std::move(result));
            }
            detail::ResultPtr sync = detail::NextResult(conn, lease->waits());
            sent = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
        }
        if (!sent || PQexitPipelineMode(conn) != 1) lease->MarkBroken();

        std::vector<Rows> all;
        std::optional<Error> first_error;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            detail::ResultPtr result = i < results.size() ? std::move(results[i]) : nullptr;
            Outcome outcome = Finish(*lease, std::move(result), start);
            if (!sent && outcome.rows) outcome.rows = Fail(LostError(*lease));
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
        Result<Pool::Lease> lease = Borrow("BEGIN", {}, loc);
        if (!lease) return Fail(lease.error());
        if (Result<Rows> begun = RunOn(*lease, "BEGIN", {}, false, prepare_, loc); !begun) {
            return Fail(begun.error());
        }
        TxOn tx(*lease, prepare_);
        Status done = body(tx);
        // A connection given up on is closed instead, which ends the
        // transaction on the server as well.
        auto roll_back = [&] {
            if (lease->waits()->expired || !RunOn(*lease, "ROLLBACK", {}, false, prepare_, loc)) lease->MarkBroken();
        };
        if (!done) {
            roll_back();
            return done;
        }
        if (Result<Rows> committed = RunOn(*lease, "COMMIT", {}, false, prepare_, loc); !committed) {
            roll_back();
            return Fail(committed.error());
        }
        return {};
    }

    Status Stream(std::string_view sql,
                  std::vector<Arg> args,
                  const std::function<Status(const Rows&)>& on_row,
                  SourceLocation loc) override {
        Result<Pool::Lease> lease = Borrow(sql, args, loc);
        if (!lease) return Fail(lease.error());
        PGconn* conn = lease->get();
        std::string numbered = detail::NumberPlaceholders(sql);
        BoundArgs bound(args);
        Clock::time_point start = Clock::now();
        Clock::duration handing_over{};  // spent in on_row: the client's time, not the statement's
        int64_t count = 0;
        detail::ResultPtr failed;  // the statement's failure, if any
        std::optional<Error> stopped;
        lease->connection().single_row_left = true;
        lease->waits()->Arm(start);
        if (!SendStatement(*lease, numbered, bound, prepare_, failed, true)) {
            failed = nullptr;
            stopped = LostError(*lease);
        }
        while (!failed && !stopped) {
            // The limit counts the statement's own time, as its log entry does.
            lease->waits()->Arm(start + handing_over);
            detail::ResultPtr result = detail::NextResult(conn, lease->waits());
            if (!result) {
                if (lease->waits()->expired) stopped = ResultTimeout(*lease->waits());
                break;
            }
            ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) continue;  // the end of the rows
            if (status != PGRES_SINGLE_TUPLE) {
                failed = std::move(result);
                break;
            }
            ++count;
            Clock::time_point handed = Clock::now();
            Status taken = on_row(Lend(result));
            handing_over += Clock::now() - handed;
            if (!taken) stopped = std::move(taken.error());
        }
        if (failed) {
            // The rows already handed over were not the whole answer.
            stopped = ErrorOf(conn, failed.get());
            while (detail::ResultPtr rest = detail::NextResult(conn, lease->waits())) {
            }
        }
        if (stopped && (!failed || stopped->kind == Error::Kind::kConnection)) lease->MarkBroken();
        if (stopped && stopped->kind == Error::Kind::kEnough) stopped.reset();  // the reader's choice, not a failure
        Outcome outcome{stopped ? Result<Rows>(Fail(*stopped)) : Result<Rows>(Rows()), count,
                        Clock::now() - start - handing_over};
        Log(outcome, sql, args, loc);
        if (stopped) return Fail(std::move(*stopped));
        return {};
    }

  private:
    // A connection for the statements; when none can be opened, each of them
    // is logged as failed with the connection error.
    Result<Pool::Lease> Borrow(const std::vector<Statement>& statements, const SourceLocation& loc) {
        Result<Pool::Lease> lease = pool_.Acquire();
        if (!lease) {
            for (const Statement& st : statements) LogUnsent(st.sql, st.args, lease.error(), loc);
        }
        return lease;
    }
    // The same for one statement, which is not copied for it.
    Result<Pool::Lease> Borrow(std::string_view sql, const std::vector<Arg>& args, const SourceLocation& loc) {
        Result<Pool::Lease> lease = pool_.Acquire();
        if (!lease) LogUnsent(sql, args, lease.error(), loc);
        return lease;
    }
    static void LogUnsent(std::string_view sql,
                          const std::vector<Arg>& args,
                          const Error& error,
                          const SourceLocation& loc) {
        metrics::CountUnsentStatement();
        detail::LogFailedStatement(loc, error.text, Clock::duration{}, std::nullopt,
                                   detail::RenderStatement(sql, args));
    }

    Result<Rows> Run(std::string_view sql, const std::vector<Arg>& args, bool require_row, SourceLocation loc) {
        Result<Pool::Lease> lease = Borrow(sql, args, loc);
        if (!lease) return Fail(lease.error());
        return RunOn(*lease, sql, args, require_row, prepare_, loc);
    }

    Pool pool_;
    bool prepare_;
};

// The cursor FetchInBatches declares; one at a time per transaction.
constexpr std::string_view kBatchCursor = "tenvar_batches";

}  // namespace

BatchCursor::BatchCursor(Tx& tx, std::string_view cursor, int batch_rows, SourceLocation loc)
    : tx_(tx),
      fetch_("FETCH FORWARD " + std::to_string(std::max(batch_rows, 1)) + " FROM " + std::string(cursor)),
      batch_rows_(batch_rows),
      loc_(loc) {}

Result<bool> BatchCursor::NextBatch() {
    if (done_) {
        rows_ = Rows();
        row_ = 0;
        return false;
    }
    Result<Rows> batch = tx_.Exec(fetch_, {}, loc_);
    if (!batch) return Fail(std::move(batch.error()));
    rows_ = std::move(*batch);
    row_ = 0;
    ++batch_;
    done_ = rows_.Count() < batch_rows_;
    return rows_.Count() > 0;
}

Result<bool> BatchCursor::Ready() {
    if (row_ < rows_.Count()) return true;
    return NextBatch();
}

Status FetchInBatches(Tx& tx,
                      std::string_view sql,
                      std::vector<Arg> args,
                      int batch_rows,
                      const std::function<Status(const Rows&)>& on_batch,
                      SourceLocation loc) {
    const std::string quoted = "\"" + std::string(kBatchCursor) + "\"";
    std::string declare = "DECLARE " + quoted + " NO SCROLL CURSOR FOR " + std::string(sql);
    if (Result<Rows> declared = tx.Exec(declare, std::move(args), loc); !declared) return Fail(declared.error());
    BatchCursor cursor(tx, quoted, batch_rows, loc);
    for (;;) {
        Result<bool> fetched = cursor.NextBatch();
        if (!fetched) return Fail(std::move(fetched.error()));
        if (!*fetched) return {};
        if (Status taken = on_batch(cursor.rows()); !taken) return taken;
    }
}

namespace {

// Set once by NewConnection, before any request is served; read-only afterwards.
Handle database;

}  // namespace

Handle NewConnection(const Config& config) {
    Pool::Params params{{"host", config.Host},         {"port", config.Port},     {"user", config.User},
                        {"password", config.Password}, {"dbname", config.DBName}, {"sslmode", config.SSLMode}};
    Pool::Timeouts timeouts{config.ConnectTimeout, config.StatementTimeout};
    if (timeouts.free_slot.count() > 0) {
        // PostgreSQL cancels a statement that runs longer; the wait for a
        // free connection is bounded by the pool, and the wait for a result
        // from a server that cannot answer by the client.
        params.emplace_back("options", "-c statement_timeout=" + std::to_string(timeouts.free_slot.count() * 1000));
        timeouts.result = timeouts.free_slot + kResultGrace;
    }
    auto db = std::make_shared<pgDB>(std::move(params), config.MaxConns, timeouts, config.PreparedStatements);
    if (Status pinged = db->Ping(); !pinged) {
        detail::LogOpenFailure(SourceLocation::current(), pinged.error().text);
        WriteStdout("could not load the database\n");
    }
    database = db;
    return database;
}

Handle GetDB() {
    if (!database) WriteStdout("database not initialized\n");
    return database;
}

}  // namespace tenvar::storage

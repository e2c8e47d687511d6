#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/describe.hpp"
#include "support/error.hpp"
#include "support/source_location.hpp"
#include "support/time.hpp"

namespace tenvar::storage {

// Opening a connection to a server that accepts it and never answers (a
// stopped or hung host) would otherwise wait for ever.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{10};

// The database settings: DB_HOST, DB_PORT, DB_PASS, DB_USER, DB_NAME,
// DB_SSLMODE, and the pool's own.
struct Config {
    std::string Host;
    std::string Port;
    std::string Password;
    std::string User;
    std::string DBName;
    std::string SSLMode;
    std::size_t MaxConns = 20;  // DB_MAX_CONNS
    // DB_PREPARED_STATEMENTS: each connection prepares a text once and reuses
    // it. Off sends every statement unnamed, for proxies that pool by
    // transaction and cannot follow named statements.
    bool PreparedStatements = true;
    // DB_CONNECT_TIMEOUT and DB_STATEMENT_TIMEOUT, whole seconds; 0: none of
    // their own. With a statement timeout, no wait on the database (for a
    // connection, free or being opened, or for a result) lasts longer than
    // it plus a second, whatever the connect timeout.
    std::chrono::seconds ConnectTimeout{kDefaultConnectTimeout};
    std::chrono::seconds StatementTimeout{0};
};

// A value bound to a "?" placeholder. Values always travel as parameters.
class Arg {
  public:
    enum class Type { kNull, kText, kInt, kUint, kBool, kTime, kBytes };

    Arg(std::nullptr_t) {}
    Arg(const char* text) : type_(Type::kText), text_(text) {}
    Arg(std::string_view text) : type_(Type::kText), text_(text) {}
    Arg(const std::string& text) : type_(Type::kText), text_(text) {}
    Arg(int v) : type_(Type::kInt), int_(v) {}
    Arg(int64_t v) : type_(Type::kInt), int_(v) {}
    Arg(uint64_t v) : type_(Type::kUint), uint_(v) {}
    Arg(bool v) : type_(Type::kBool), bool_(v) {}
    Arg(const Time& t) : type_(Type::kTime), time_(t) {}
    Arg(const std::optional<Time>& t) : type_(t ? Type::kTime : Type::kNull), time_(t.value_or(Time{})) {}
    Arg(const std::optional<std::string>& text) : type_(text ? Type::kText : Type::kNull), text_(text.value_or("")) {}
    Arg(const models::Bytes& b) : type_(b.present ? Type::kBytes : Type::kNull), text_(b.data) {}

    // A value the statement log writes as a mask (a password column).
    static Arg Secret(Arg a) {
        a.secret_ = true;
        return a;
    }

    Type type() const { return type_; }
    bool secret() const { return secret_; }
    const std::string& text() const { return text_; }  // text and bytes
    int64_t int_value() const { return int_; }
    uint64_t uint_value() const { return uint_; }
    bool bool_value() const { return bool_; }
    const Time& time_value() const { return time_; }

  private:
    Type type_ = Type::kNull;
    bool secret_ = false;
    std::string text_;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    bool bool_ = false;
    Time time_;
};

// The rows of a query, or the row count of a command. Columns are found by name.
class Rows {
  public:
    Rows() = default;
    explicit Rows(std::shared_ptr<void> result);
    // A streamed row is lent to its reader, not shared: a copy made of it
    // (a reader that keeps the row) owns a copy of the result.
    Rows(const Rows& other);
    Rows& operator=(const Rows& other);
    Rows(Rows&&) noexcept = default;
    Rows& operator=(Rows&&) noexcept = default;
    ~Rows() = default;

    int Count() const;                        // rows returned
    int64_t Affected() const;                 // rows changed by an insert, update or delete
    int Column(std::string_view name) const;  // -1 when there is no such column

    bool IsNull(int row, int col) const;
    std::string_view Text(int row, int col) const;  // "" for NULL
    std::optional<std::string> OptText(int row, int col) const;
    uint64_t U64(int row, int col) const;
    int64_t I64(int row, int col) const;
    bool Bool(int row, int col) const;
    Time TimeAt(int row, int col) const;  // the zero time for NULL, shown in local time
    std::optional<Time> OptTime(int row, int col) const;
    models::Bytes BytesAt(int row, int col) const;

  private:
    std::shared_ptr<void> result_;  // PGresult
};

struct Statement {
    std::string_view sql;  // "?" placeholders
    std::vector<Arg> args;
};

class DB;

// Statements inside one explicit transaction (a list that stands or falls together).
class Tx {
  public:
    virtual ~Tx() = default;
    virtual Result<Rows> Exec(std::string_view sql,
                              std::vector<Arg> args = {},
                              SourceLocation loc = SourceLocation::current()) = 0;
};

// The pooled PostgreSQL client that every store shares. Safe for concurrent use:
// each statement runs on a connection of its own, taken from a bounded pool.
// Every statement is timed and goes through the statement log, with the
// source position of the store operation that sent it.
class DB {
  public:
    virtual ~DB() = default;

    // One statement in autocommit (an insert, update or delete is its own transaction).
    virtual Result<Rows> Exec(std::string_view sql,
                              std::vector<Arg> args = {},
                              SourceLocation loc = SourceLocation::current()) = 0;
    // A query that must return a row; Error::NotFound() ("record not found",
    // logged as a failure) when it returns none.
    virtual Result<Rows> QueryRow(std::string_view sql,
                                  std::vector<Arg> args = {},
                                  SourceLocation loc = SourceLocation::current()) = 0;
    // Independent queries sent in one round trip; results in the same order.
    virtual Result<std::vector<Rows>> Pipeline(std::vector<Statement> statements,
                                               SourceLocation loc = SourceLocation::current()) = 0;
    // BEGIN, the body, then COMMIT; ROLLBACK when the body or COMMIT fails.
    virtual Status Transaction(const std::function<Status(Tx&)>& body,
                               SourceLocation loc = SourceLocation::current()) = 0;
    // A query whose rows are handed to `on_row` one at a time as they arrive
    // (each Rows holds exactly one row), so an answer of any size is never
    // held whole. The statement text and its log entry are the same as for
    // Exec; its time leaves out the time spent in on_row. Stops at the first
    // failure, the statement's or the one on_row returns; in the latter case
    // the connection is dropped, which ends the query on the server. on_row
    // may return Error::Enough() to stop early without a failure: the
    // statement counts as done and the connection is dropped all the same.
    virtual Status Stream(std::string_view sql,
                          std::vector<Arg> args,
                          const std::function<Status(const Rows&)>& on_row,
                          SourceLocation loc = SourceLocation::current()) = 0;
};

// A cursor declared in a transaction, fetched `batch_rows` at a time and
// walked a row at a time, for readers that walk several cursors side by side
// or send statements of their own between batches. `cursor` is its name as
// the SQL text writes it. Its statements are logged with the position of the
// reader that made it.
class BatchCursor {
  public:
    BatchCursor(Tx& tx, std::string_view cursor, int batch_rows, SourceLocation loc = SourceLocation::current());

    // Fetches the next batch, unless the last one was short (the end);
    // whether it holds rows. Rows of the batch before not walked are passed over.
    Result<bool> NextBatch();
    // Whether a current row stands; fetches the next batch when this one is walked.
    Result<bool> Ready();
    const Rows& rows() const { return rows_; }
    int row() const { return row_; }
    void Next() { ++row_; }
    // How many batches were fetched: a new one is where columns are looked up again.
    int batch() const { return batch_; }

  private:
    Tx& tx_;
    std::string fetch_;
    int batch_rows_;
    SourceLocation loc_;
    Rows rows_;
    int row_ = 0;
    int batch_ = 0;
    bool done_ = false;
};

// Reads a query's rows through a cursor of the transaction, at most
// `batch_rows` at a time, for readers that send further statements on the
// same connection between batches (a single-row stream keeps its connection
// busy to the end). The cursor ends with the transaction.
Status FetchInBatches(Tx& tx,
                      std::string_view sql,
                      std::vector<Arg> args,
                      int batch_rows,
                      const std::function<Status(const Rows&)>& on_batch,
                      SourceLocation loc = SourceLocation::current());

using Handle = std::shared_ptr<DB>;

// Opens the pool and pings it; when that fails, logs the failure and prints
// "could not load the database". Always stores and returns a handle, also
// when the database is down.
Handle NewConnection(const Config& config);
// The handle NewConnection stored; prints "database not initialized" before then.
Handle GetDB();

}  // namespace tenvar::storage

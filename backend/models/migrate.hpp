#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The schema as data, and the statements that bring a database up to it as
// text. Running them is start-up's job: create a missing table with all its
// columns and constraints; on an existing one add missing columns, align
// types and defaults, add missing foreign keys and indexes. Nothing is ever
// dropped.
namespace tenvar::models {

struct ColumnSpec {
    ColumnSpec(std::string_view n, std::string_view t, std::string_view d = {}, bool p = false)
        : name(n), type(t), default_value(d), primary(p) {}

    std::string_view name;
    std::string_view type;
    std::string_view default_value;  // empty: none
    bool primary;
};

struct ForeignKeySpec {
    std::string_view name;
    std::string_view column;
    std::string_view table;
    std::string_view ref_column;
    std::string_view on_delete;  // empty: no action
    std::string_view on_update;
};

// A b-tree index on one or more columns; `where` (SQL, empty: none) makes it
// partial, so it holds only the rows a reader asks for.
struct IndexSpec {
    std::string_view name;
    std::vector<std::string_view> columns;
    std::string_view where = {};
};

struct TableSpec {
    std::string_view name;
    std::vector<ColumnSpec> columns;
    std::vector<ForeignKeySpec> foreign_keys;
    std::vector<const TableSpec*> depends;  // referenced tables, migrated first
    // The unique constraint, made only with the table: an existing table never gains it.
    std::string_view unique_name = {};
    std::string_view unique_column = {};
    // The columns the listings and the review queue filter by; without them each scans whole tables.
    std::vector<IndexSpec> indexes = {};
};

// The migration's steps, in the order start-up runs them. Each table of a
// step is migrated after the tables it depends on; a step stops at its first
// failure.
std::span<const TableSpec* const> BookTables();     // books
std::span<const TableSpec* const> UserTables();     // users
std::span<const TableSpec* const> ArticleTables();  // articles, article_links, article_quotes, article_flashcards
// review_states and review_logs, which hang off the flashcards and so follow
// their step, and review_parameters, which the review queue reads beside them.
std::span<const TableSpec* const> ReviewTables();
// card_guids, which also hangs off the flashcards.
std::span<const TableSpec* const> CardTables();

// The review queue and stats read a learner's reviewed cards from the
// index on review_states (username, due). The row's "username" is the owner
// of a live card under a live article, NULL otherwise; triggers keep it so in
// the same transaction as every write that changes a card's article or
// liveness, an article's owner or liveness (renames arrive as cascaded
// updates of articles), or a state row, whoever sends it.
struct TriggerSpec {
    std::string_view name;
    std::string_view table;
    std::string_view create_function;  // CREATE OR REPLACE FUNCTION ...
    std::string_view create_trigger;
};
std::span<const TriggerSpec> ReviewOwnerTriggers();
// Serialises instances that start at once: the triggers are looked for and
// made under this transaction lock. Argument: kReviewOwnerLockKey.
inline constexpr std::string_view kLockReviewOwners = "SELECT pg_advisory_xact_lock(?)";
inline constexpr int64_t kReviewOwnerLockKey = 0x74656e7661720001;  // "tenvar", 1: no other lock uses it
// Arguments: schema, table, trigger.
inline constexpr std::string_view kTriggerExists =
    "SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relname = ? AND t.tgname = ?";
// Run once, when a trigger was missing: every state row's owner is set again
// (the row trigger computes it), which fills a column just added to rows
// written before it existed.
inline constexpr std::string_view kFillReviewOwners = R"(UPDATE "review_states" SET "username" = NULL)";

// What the catalog is asked.
inline constexpr std::string_view kCurrentSchema = "SELECT CURRENT_SCHEMA()";
// Arguments: schema, table, "BASE TABLE".
inline constexpr std::string_view kTableExists =
    "SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ? AND table_type = ?";
inline constexpr std::string_view kBaseTable = "BASE TABLE";
// Arguments: schema, table, constraint.
inline constexpr std::string_view kConstraintExists =
    "SELECT count(*) FROM INFORMATION_SCHEMA.table_constraints WHERE table_schema = ? AND table_name = ? AND "
    "constraint_name = ?";
// Arguments: schema, index. Index names are unique within a schema, so the name alone decides.
inline constexpr std::string_view kIndexExists =
    "SELECT count(*) FROM pg_indexes WHERE schemaname = ? AND indexname = ?";
// Arguments: schema, table.
inline constexpr std::string_view kTableColumns =
    "SELECT column_name, is_nullable, data_type, udt_name, character_maximum_length, numeric_precision, "
    "numeric_scale, column_default FROM information_schema.columns WHERE table_schema = ? AND table_name = ? "
    "ORDER BY ordinal_position";

// The title search matches anywhere in a name (LIKE '%...%'): with
// PostgreSQL's pg_trgm extension, a trigram index on articles(name) serves it
// instead of a scan of every article. The state is asked first, so that a
// database without the extension costs no failed statement and one that has
// it sees no schema change.
inline constexpr std::string_view kTrigramsState =
    "SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') AS installed, "
    "EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = 'pg_trgm') AND "
    "has_database_privilege(current_database(), 'CREATE') AS creatable";
inline constexpr std::string_view kCreateTrigrams = "CREATE EXTENSION pg_trgm";
inline constexpr std::string_view kTitleTrigramIndex = "idx_articles_name_trgm";
inline constexpr std::string_view kCreateTitleTrigramIndex =
    R"(CREATE INDEX IF NOT EXISTS "idx_articles_name_trgm" ON "articles" USING gin ("name" gin_trgm_ops))";
inline constexpr std::string_view kTrigramsUnavailable = "the pg_trgm extension is not available to this user";

// The table with all its columns and constraints.
std::string CreateStatement(const TableSpec& t);
std::string CreateIndexStatement(const TableSpec& t, const IndexSpec& index);
std::string AddForeignKeyStatement(const TableSpec& t, const ForeignKeySpec& fk);

// A column as the catalog describes it (kTableColumns).
struct ColumnFacts {
    std::string_view data_type;
    std::string_view udt_name;
    std::optional<std::string> default_value;
};

// The statement that brings one column of an existing table in line: none
// when it already is. `present` is null when the table lacks the column.
std::optional<std::string> ColumnChange(const TableSpec& t, const ColumnSpec& c, const ColumnFacts* present);

}  // namespace tenvar::models

#pragma once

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

// A plain b-tree index on one column.
struct IndexSpec {
    std::string_view name;
    std::string_view column;
};

struct TableSpec {
    std::string_view name;
    std::vector<ColumnSpec> columns;
    std::vector<ForeignKeySpec> foreign_keys;
    std::vector<const TableSpec*> depends;  // referenced tables, migrated first
    // The unique constraint, made only with the table: an existing table never gains it.
    std::string_view unique_name = {};
    std::string_view unique_column = {};
    // The columns every article listing filters by; without them each listing scans whole tables.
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

#include "models/migrate.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tenvar::models {

namespace {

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

const ColumnSpec kId{"id", "bigserial", "", true};
const ColumnSpec kCreatedAt{"created_at", "timestamptz", "CURRENT_TIMESTAMP"};
const ColumnSpec kUpdatedAt{"updated_at", "timestamptz", "CURRENT_TIMESTAMP"};
const ColumnSpec kDeletedAt{"deleted_at", "timestamptz", ""};

const TableSpec kBooks{"books", {kId, {"author", "text"}, {"title", "text"}, {"publisher", "text"}}, {}, {}};

const TableSpec kUsers{"users",
                       {{"username", "text", "", true},
                        {"password", "bytea"},
                        {"role", "text", "'user'"},
                        kCreatedAt,
                        kUpdatedAt,
                        kDeletedAt},
                       {},
                       {},
                       "uni_users_username",
                       "username"};

const TableSpec kArticles{"articles",
                          {kId,
                           {"username", "text"},
                           {"parent_username", "text"},
                           {"name", "text"},
                           {"authors", "text"},
                           {"use", "text"},
                           {"description", "text"},
                           kCreatedAt,
                           kUpdatedAt,
                           kDeletedAt},
                          {{"fk_users_articles", "username", "users", "username", "SET NULL", "CASCADE"},
                           {"fk_users_forked_articles", "parent_username", "users", "username", "SET NULL", "CASCADE"}},
                          {&kUsers},
                          {},
                          {},
                          {{"idx_articles_username", "username"}, {"idx_articles_name", "name"}}};

const TableSpec kArticleLinks{
    "article_links",
    {kId, {"article_id", "bigint"}, {"is_main", "boolean"}, {"link", "text"}, kCreatedAt, kUpdatedAt, kDeletedAt},
    {{"fk_articles_links", "article_id", "articles", "id", "", ""}},
    {&kUsers, &kArticles},
    {},
    {},
    {{"idx_article_links_article_id", "article_id"}}};

const TableSpec kArticleQuotes{"article_quotes",
                               {kId,
                                {"article_id", "bigint"},
                                {"group_num", "bigint"},
                                {"priority", "bigint"},
                                {"fact", "text"},
                                kCreatedAt,
                                kUpdatedAt,
                                kDeletedAt},
                               {{"fk_articles_quotes", "article_id", "articles", "id", "", ""}},
                               {&kUsers, &kArticles},
                               {},
                               {},
                               {{"idx_article_quotes_article_id", "article_id"}}};

const TableSpec kArticleFlashcards{"article_flashcards",
                                   {kId,
                                    {"article_id", "bigint"},
                                    {"answer", "text"},
                                    {"question", "text"},
                                    {"tries", "bigint", "0"},
                                    {"wrong", "bigint", "0"},
                                    kCreatedAt,
                                    kUpdatedAt,
                                    kDeletedAt},
                                   {{"fk_articles_flashcards", "article_id", "articles", "id", "", ""}},
                                   {&kUsers, &kArticles},
                                   {},
                                   {},
                                   {{"idx_article_flashcards_article_id", "article_id"}}};

// A reviewed card's memory state; it goes when its card goes.
const TableSpec kReviewStates{
    "review_states",
    {{"flashcard_id", "bigint", "", true},
     {"stability", "double precision"},
     {"difficulty", "double precision"},
     {"last_review", "timestamptz"},
     {"due", "timestamptz"},
     {"review_count", "bigint", "0"},
     {"lapse_count", "bigint", "0"}},
    {{"fk_article_flashcards_review_state", "flashcard_id", "article_flashcards", "id", "CASCADE", ""}},
    {}};  // migrated only after its flashcards step succeeded

// Every review ever given. No foreign key: the history outlives a deleted card
// (ids are never reused), so whoever reads it later still has every review.
const TableSpec kReviewLogs{"review_logs",
                            {kId,
                             {"flashcard_id", "bigint"},
                             {"grade", "integer"},
                             {"reviewed_at", "timestamptz"},
                             {"elapsed_days", "bigint"},
                             {"scheduled_days", "bigint"},
                             {"stability", "double precision"},
                             {"difficulty", "double precision"}},
                            {},
                            {},
                            {},
                            {},
                            {{"idx_review_logs_flashcard_id", "flashcard_id"}}};

constexpr std::string_view kTableExists =
    "SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ? AND table_type = ?";
constexpr std::string_view kConstraintExists =
    "SELECT count(*) FROM INFORMATION_SCHEMA.table_constraints WHERE table_schema = ? AND table_name = ? AND "
    "constraint_name = ?";
// Index names are unique within a schema, so the name alone decides.
constexpr std::string_view kIndexExists = "SELECT count(*) FROM pg_indexes WHERE schemaname = ? AND indexname = ?";
constexpr std::string_view kCurrentSchema = "SELECT CURRENT_SCHEMA()";
constexpr std::string_view kTableColumns =
    "SELECT column_name, is_nullable, data_type, udt_name, character_maximum_length, numeric_precision, "
    "numeric_scale, column_default FROM information_schema.columns WHERE table_schema = ? AND table_name = ? "
    "ORDER BY ordinal_position";

std::string Quote(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 2);
    out.append(1, '"').append(identifier).append(1, '"');
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string ColumnDefinition(const ColumnSpec& c) {
    std::string out = Quote(c.name) + " " + std::string(c.type);
    if (!c.default_value.empty()) out += " DEFAULT " + std::string(c.default_value);
    return out;
}

std::string ForeignKeyClause(const ForeignKeySpec& fk) {
    std::string out = "CONSTRAINT " + Quote(fk.name) + " FOREIGN KEY (" + Quote(fk.column) + ") REFERENCES " +
                      Quote(fk.table) + "(" + Quote(fk.ref_column) + ")";
    if (!fk.on_delete.empty()) out += " ON DELETE " + std::string(fk.on_delete);
    if (!fk.on_update.empty()) out += " ON UPDATE " + std::string(fk.on_update);
    return out;
}

std::string CreateStatement(const TableSpec& t) {
    std::string out = "CREATE TABLE " + Quote(t.name) + " (";
    std::string primary;
    for (const ColumnSpec& c : t.columns) {
        out += ColumnDefinition(c) + ",";
        if (c.primary) primary = Quote(c.name);
    }
    out += "PRIMARY KEY (" + primary + ")";
    if (!t.unique_name.empty())
        out += ",CONSTRAINT " + Quote(t.unique_name) + " UNIQUE (" + Quote(t.unique_column) + ")";
    for (const ForeignKeySpec& fk : t.foreign_keys) out.append(",").append(ForeignKeyClause(fk));
    return out + ")";
}

std::string CreateIndexStatement(const TableSpec& t, const IndexSpec& index) {
    return "CREATE INDEX " + Quote(index.name) + " ON " + Quote(t.name) + " (" + Quote(index.column) + ")";
}

// The names PostgreSQL reports for one declared type.
bool SameType(std::string_view declared, std::string_view data_type, std::string_view udt_name) {
    static const std::vector<std::vector<std::string_view>> kSynonyms = {
        {"bigint", "int8", "bigserial"},
        {"boolean", "bool"},
        {"timestamptz", "timestamp with time zone"},
        {"text"},
        {"bytea"},
        {"double precision", "float8"},
        {"integer", "int4"},
    };
    std::string dt = Lower(data_type), udt = Lower(udt_name);
    for (const auto& names : kSynonyms) {
        if (std::find(names.begin(), names.end(), declared) == names.end()) continue;
        return std::find(names.begin(), names.end(), dt) != names.end() ||
               std::find(names.begin(), names.end(), udt) != names.end();
    }
    return dt == declared || udt == declared;
}

// A default as compared: text without its quotes and type cast, a time
// function without letter case or a trailing "()".
std::string NormalDefault(std::string_view value) {
    std::string text(value);
    if (std::size_t cast = text.find("::"); cast != std::string::npos) text.erase(cast);
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') return text.substr(1, text.size() - 2);
    text = Lower(text);
    if (text.ends_with("()")) text.resize(text.size() - 2);
    return text;
}

// Brings one table up to date, as described at MigrateBooks.
Status MigrateTable(storage::DB& db, const std::string& schema, const TableSpec& t) {
    Result<storage::Rows> exists = db.Exec(kTableExists, {schema, t.name, "BASE TABLE"});
    bool present = exists && exists->Count() > 0 && exists->I64(0, 0) > 0;
    if (!present) {
        if (Result<storage::Rows> created = db.Exec(CreateStatement(t)); !created) return Fail(created.error());
        for (const IndexSpec& index : t.indexes) {
            if (Result<storage::Rows> made = db.Exec(CreateIndexStatement(t, index)); !made) return Fail(made.error());
        }
        return {};
    }
    Result<storage::Rows> columns = db.Exec(kTableColumns, {schema, t.name});
    if (!columns) return Fail(columns.error());
    const int name_col = columns->Column("column_name");
    const int type_col = columns->Column("data_type");
    const int udt_col = columns->Column("udt_name");
    const int default_col = columns->Column("column_default");

    std::string table = Quote(t.name);
    for (const ColumnSpec& c : t.columns) {
        int row = -1;
        for (int r = 0; r < columns->Count(); ++r) {
            if (columns->Text(r, name_col) == c.name) row = r;
        }
        std::vector<std::string> changes;
        if (row < 0) {
            changes.push_back("ALTER TABLE " + table + " ADD " + ColumnDefinition(c));
        } else if (!c.primary) {
            std::string column = "ALTER COLUMN " + Quote(c.name);
            std::string set_default = c.default_value.empty() ? column + " DROP DEFAULT"
                                                              : column + " SET DEFAULT " + std::string(c.default_value);
            std::optional<std::string> have = columns->OptText(row, default_col);
            bool same_default = have
                                    ? !c.default_value.empty() && NormalDefault(*have) == NormalDefault(c.default_value)
                                    : c.default_value.empty();
            if (!SameType(c.type, columns->Text(row, type_col), columns->Text(row, udt_col))) {
                // The old default may not convert to the new type, so it is
                // dropped first and the right one set after the change.
                std::string type(c.type);
                changes.push_back("ALTER TABLE " + table + " " + column + " DROP DEFAULT, " + column + " TYPE " + type +
                                  " USING " + Quote(c.name) + "::" + type + ", " + set_default);
            } else if (!same_default) {
                changes.push_back("ALTER TABLE " + table + " " + set_default);
            }
        }
        for (const std::string& change : changes) {
            if (Result<storage::Rows> done = db.Exec(change); !done) return Fail(done.error());
        }
    }
    for (const ForeignKeySpec& fk : t.foreign_keys) {
        Result<storage::Rows> found = db.Exec(kConstraintExists, {schema, t.name, fk.name});
        if (!found) return Fail(found.error());
        if (found->I64(0, 0) > 0) continue;
        std::string add = "ALTER TABLE " + table + " ADD " + ForeignKeyClause(fk);
        if (Result<storage::Rows> added = db.Exec(add); !added) return Fail(added.error());
    }
    for (const IndexSpec& index : t.indexes) {
        Result<storage::Rows> found = db.Exec(kIndexExists, {schema, index.name});
        if (!found) return Fail(found.error());
        if (found->I64(0, 0) > 0) continue;
        if (Result<storage::Rows> made = db.Exec(CreateIndexStatement(t, index)); !made) return Fail(made.error());
    }
    return {};
}

// One migration step: the tables the table's foreign keys reference first, then the table.
Status MigrateStep(storage::DB& db, const TableSpec& t) {
    Result<storage::Rows> schema = db.Exec(kCurrentSchema);
    if (!schema) return Fail(schema.error());
    std::string current(schema->Text(0, 0));
    for (const TableSpec* dependency : t.depends) {
        if (Status done = MigrateTable(db, current, *dependency); !done) return done;
    }
    return MigrateTable(db, current, t);
}

}  // namespace

Status MigrateBooks(storage::DB& db) { return MigrateStep(db, kBooks); }

Status MigrateUser(storage::DB& db) { return MigrateStep(db, kUsers); }

Status MigrateArticle(storage::DB& db) {
    for (const TableSpec* t : {&kArticles, &kArticleLinks, &kArticleQuotes, &kArticleFlashcards}) {
        if (Status done = MigrateStep(db, *t); !done) return done;
    }
    // The review tables hang off the flashcards, so they follow them.
    return MigrateReview(db);
}

Status MigrateReview(storage::DB& db) {
    for (const TableSpec* t : {&kReviewStates, &kReviewLogs}) {
        if (Status done = MigrateStep(db, *t); !done) return done;
    }
    return {};
}

}  // namespace tenvar::models

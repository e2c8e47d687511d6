#include "models/migrate.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tenvar::models {

namespace {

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
                          {{"idx_articles_username", {"username"}}, {"idx_articles_name", {"name"}}}};

const TableSpec kArticleLinks{
    "article_links",
    {kId, {"article_id", "bigint"}, {"is_main", "boolean"}, {"link", "text"}, kCreatedAt, kUpdatedAt, kDeletedAt},
    {{"fk_articles_links", "article_id", "articles", "id", "", ""}},
    {&kUsers, &kArticles},
    {},
    {},
    {{"idx_article_links_article_id", {"article_id"}}}};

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
                               {{"idx_article_quotes_article_id", {"article_id"}}}};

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
                                   {{"idx_article_flashcards_article_id", {"article_id"}},
                                    // A learner's live cards, counted without reading the rows.
                                    {"idx_article_flashcards_live", {"article_id"}, "\"deleted_at\" IS NULL"}}};

// A reviewed card's memory state; it goes when its card goes. "username"
// is the live card's owner (see ReviewOwnerTriggers), NULL when the card or
// its article is deleted.
const TableSpec kReviewStates{
    "review_states",
    {{"flashcard_id", "bigint", "", true},
     {"stability", "double precision"},
     {"difficulty", "double precision"},
     {"last_review", "timestamptz"},
     {"due", "timestamptz"},
     {"review_count", "bigint", "0"},
     {"lapse_count", "bigint", "0"},
     {"username", "text"}},
    {{"fk_article_flashcards_review_state", "flashcard_id", "article_flashcards", "id", "CASCADE", ""}},
    {},  // migrated only after its flashcards step succeeded
    {},
    {},
    {{"idx_review_states_username_due", {"username", "due"}},
     {"idx_review_states_username_last_review", {"username", "last_review"}}}};

// The owner of a state row's card, computed whenever the row is written.
constexpr std::string_view kStateOwnerFunction =
    R"(CREATE OR REPLACE FUNCTION "review_state_owner"() )"
    R"(RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN )"
    R"(NEW."username" := (SELECT a."username" FROM "article_flashcards" f JOIN "articles" a ON a."id" = f."article_id" )"
    R"(WHERE f."id" = NEW."flashcard_id" AND f."deleted_at" IS NULL AND a."deleted_at" IS NULL); )"
    R"(RETURN NEW; END $$)";
constexpr std::string_view kStateOwnerTrigger =
    R"(CREATE TRIGGER "review_states_owner" BEFORE INSERT OR UPDATE )"
    R"(ON "review_states" FOR EACH ROW EXECUTE FUNCTION "review_state_owner"())";

// A card moved or deleted (or undeleted): its state row is written again,
// and the row trigger above computes the owner anew.
constexpr std::string_view kCardOwnerFunction =
    R"(CREATE OR REPLACE FUNCTION "review_card_owner"() )"
    R"(RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN )"
    R"(UPDATE "review_states" SET "username" = NULL WHERE "flashcard_id" = NEW."id"; RETURN NULL; END $$)";
constexpr std::string_view kCardOwnerTrigger =
    R"(CREATE TRIGGER "article_flashcards_review_owner" )"
    R"(AFTER UPDATE OF "article_id", "deleted_at" ON "article_flashcards" FOR EACH ROW )"
    R"(WHEN (OLD."article_id" IS DISTINCT FROM NEW."article_id" OR OLD."deleted_at" IS DISTINCT FROM NEW."deleted_at") )"
    R"(EXECUTE FUNCTION "review_card_owner"())";

// An article deleted or given another owner (a rename cascades here from
// users): the state rows of all its cards are written again.
constexpr std::string_view kArticleOwnerFunction =
    R"(CREATE OR REPLACE FUNCTION "review_article_owner"() )"
    R"(RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN )"
    R"(UPDATE "review_states" SET "username" = NULL WHERE "flashcard_id" IN )"
    R"((SELECT "id" FROM "article_flashcards" WHERE "article_id" = NEW."id"); RETURN NULL; END $$)";
constexpr std::string_view kArticleOwnerTrigger =
    R"(CREATE TRIGGER "articles_review_owner" )"
    R"(AFTER UPDATE OF "username", "deleted_at" ON "articles" FOR EACH ROW )"
    R"(WHEN (OLD."username" IS DISTINCT FROM NEW."username" OR OLD."deleted_at" IS DISTINCT FROM NEW."deleted_at") )"
    R"(EXECUTE FUNCTION "review_article_owner"())";

// The row trigger comes first: the other two rely on it.
const TriggerSpec kReviewOwnerTriggers[] = {
    {"review_states_owner", "review_states", kStateOwnerFunction, kStateOwnerTrigger},
    {"article_flashcards_review_owner", "article_flashcards", kCardOwnerFunction, kCardOwnerTrigger},
    {"articles_review_owner", "articles", kArticleOwnerFunction, kArticleOwnerTrigger},
};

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
                            {{"idx_review_logs_flashcard_id", {"flashcard_id"}}}};

// One learner's own schedule: weights fitted to their reviews (NULL: the
// defaults), the retention they chose (NULL: the server's) and the figures
// of their last fit. Keyed by the name tokens carry, like the articles; no
// foreign key, so that the row needs no account row to exist first.
const TableSpec kReviewParameters{"review_parameters",
                                  {{"username", "text", "", true},
                                   {"weights", "text"},  // w0..w20, comma separated
                                   {"retention", "double precision"},
                                   {"fitted_at", "timestamptz"},
                                   {"fit_kept", "boolean"},
                                   {"fit_reviews", "bigint"},
                                   {"fit_samples", "bigint"},
                                   {"fit_test_samples", "bigint"},
                                   {"log_loss_before", "double precision"},
                                   {"log_loss_after", "double precision"},
                                   {"calibration_error_before", "double precision"},
                                   {"calibration_error_after", "double precision"},
                                   {"calibration_before", "text"},  // per bin: predicted, observed, count
                                   {"calibration_after", "text"},
                                   kUpdatedAt},
                                  {},
                                  {}};

// The guid a card came with from a card file or a backup, kept so that
// importing the same file again updates the card instead of adding a copy.
// Cards made here have no row: their guid is made from their id. The row goes
// when its card goes.
const TableSpec kCardGuids{
    "card_guids",
    {{"flashcard_id", "bigint", "", true}, {"guid", "text"}},
    {{"fk_article_flashcards_card_guid", "flashcard_id", "article_flashcards", "id", "CASCADE", ""}},
    {},  // migrated only after its flashcards step succeeded
    {},
    {},
    {{"idx_card_guids_guid", {"guid"}}}};

const TableSpec* const kBookSteps[] = {&kBooks};
const TableSpec* const kUserSteps[] = {&kUsers};
const TableSpec* const kArticleSteps[] = {&kArticles, &kArticleLinks, &kArticleQuotes, &kArticleFlashcards};
const TableSpec* const kReviewSteps[] = {&kReviewStates, &kReviewLogs, &kReviewParameters};
const TableSpec* const kCardSteps[] = {&kCardGuids};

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

}  // namespace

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
    std::string columns;
    for (std::string_view c : index.columns) columns += (columns.empty() ? "" : ", ") + Quote(c);
    std::string out = "CREATE INDEX IF NOT EXISTS " + Quote(index.name) + " ON " + Quote(t.name) + " (" + columns + ")";
    if (!index.where.empty()) out += " WHERE " + std::string(index.where);
    return out;
}

namespace {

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

}  // namespace

std::span<const TableSpec* const> BookTables() { return kBookSteps; }
std::span<const TableSpec* const> UserTables() { return kUserSteps; }
std::span<const TableSpec* const> ArticleTables() { return kArticleSteps; }
std::span<const TableSpec* const> ReviewTables() { return kReviewSteps; }
std::span<const TableSpec* const> CardTables() { return kCardSteps; }
std::span<const TriggerSpec> ReviewOwnerTriggers() { return kReviewOwnerTriggers; }

std::string AddForeignKeyStatement(const TableSpec& t, const ForeignKeySpec& fk) {
    return "ALTER TABLE " + Quote(t.name) + " ADD " + ForeignKeyClause(fk);
}

std::optional<std::string> ColumnChange(const TableSpec& t, const ColumnSpec& c, const ColumnFacts* present) {
    const std::string table = Quote(t.name);
    // IF NOT EXISTS: another instance starting at the same time may have added it since the catalog was read.
    if (present == nullptr) return "ALTER TABLE " + table + " ADD COLUMN IF NOT EXISTS " + ColumnDefinition(c);
    if (c.primary) return std::nullopt;
    std::string column = "ALTER COLUMN " + Quote(c.name);
    std::string set_default =
        c.default_value.empty() ? column + " DROP DEFAULT" : column + " SET DEFAULT " + std::string(c.default_value);
    const std::optional<std::string>& have = present->default_value;
    bool same_default = have ? !c.default_value.empty() && NormalDefault(*have) == NormalDefault(c.default_value)
                             : c.default_value.empty();
    if (!SameType(c.type, present->data_type, present->udt_name)) {
        // The old default may not convert to the new type, so it is dropped
        // first and the right one set after the change.
        std::string type(c.type);
        return "ALTER TABLE " + table + " " + column + " DROP DEFAULT, " + column + " TYPE " + type + " USING " +
               Quote(c.name) + "::" + type + ", " + set_default;
    }
    if (!same_default) return "ALTER TABLE " + table + " " + set_default;
    return std::nullopt;
}

}  // namespace tenvar::models

/*
 * Brings the database's tables, indexes, foreign keys and triggers up to what the models describe,
 * by looking each one up in the current schema and running only the statements that are needed.
 * Migrate walks the groups of tables; each table passes through MigrateWithDependencies to
 * MigrateTable, which either creates it or completes it. The review owner triggers and the title
 * index have steps of their own, after the tables they rely on. Errors travel up as a Status as
 * far as Migrate, which turns them into printed lines.
 */
#include "main/migrate.hpp"

#include <optional>
#include <span>
#include <string>

#include "models/migrate.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace tenvar::app {

namespace {

using models::TableSpec;

// Brings one table up to date, as models/migrate.hpp describes.
Status MigrateTable(storage::DB& db, const std::string& schema, const TableSpec& t) {
    // A failed lookup counts as an absent table: the create statement is then tried, and its error
    // is the one returned.
    Result<storage::Rows> exists = db.Exec(models::kTableExists, {schema, t.name, models::kBaseTable});
    bool present = exists && exists->Count() > 0 && exists->I64(0, 0) > 0;
    if (!present) {
        if (Result<storage::Rows> created = db.Exec(models::CreateStatement(t)); !created) {
            return Fail(created.error());
        }
        // A table made just now gets its indexes and returns: the column and foreign key checks
        // further down are for tables that were already there.
        for (const models::IndexSpec& index : t.indexes) {
            if (Result<storage::Rows> made = db.Exec(models::CreateIndexStatement(t, index)); !made) {
                return Fail(made.error());
            }
        }
        return {};
    }
    Result<storage::Rows> columns = db.Exec(models::kTableColumns, {schema, t.name});
    if (!columns) return Fail(columns.error());
    const int name_col = columns->Column("column_name");
    const int type_col = columns->Column("data_type");
    const int udt_col = columns->Column("udt_name");
    const int default_col = columns->Column("column_default");

    for (const models::ColumnSpec& c : t.columns) {
        int row = -1;
        for (int r = 0; r < columns->Count(); ++r) {
            if (columns->Text(r, name_col) == c.name) row = r;
        }
        // No facts means the table lacks the column, which ColumnChange is told by a null pointer.
        // It answers with the statement to run, or with nothing when the column can stay as it is.
        std::optional<models::ColumnFacts> facts;
        if (row >= 0) {
            facts = models::ColumnFacts{columns->Text(row, type_col), columns->Text(row, udt_col),
                                        columns->OptText(row, default_col)};
        }
        if (std::optional<std::string> change = models::ColumnChange(t, c, facts ? &*facts : nullptr)) {
            if (Result<storage::Rows> done = db.Exec(*change); !done) return Fail(done.error());
        }
    }
    // Constraints and indexes come after the columns, since they may name a column that the loop
    // above has just added. Both are looked up by name alone: a count of 1 skips the statement,
    // even if the definition in the models has changed since.
    for (const models::ForeignKeySpec& fk : t.foreign_keys) {
        Result<storage::Rows> found = db.Exec(models::kConstraintExists, {schema, t.name, fk.name});
        if (!found) return Fail(found.error());
        if (found->I64(0, 0) > 0) continue;
        if (Result<storage::Rows> added = db.Exec(models::AddForeignKeyStatement(t, fk)); !added) {
            return Fail(added.error());
        }
    }
    for (const models::IndexSpec& index : t.indexes) {
        Result<storage::Rows> found = db.Exec(models::kIndexExists, {schema, index.name});
        if (!found) return Fail(found.error());
        if (found->I64(0, 0) > 0) continue;
        if (Result<storage::Rows> made = db.Exec(models::CreateIndexStatement(t, index)); !made) {
            return Fail(made.error());
        }
    }
    return {};
}

// One table: the tables its foreign keys reference first, then the table.
Status MigrateWithDependencies(storage::DB& db, const TableSpec& t) {
    Result<storage::Rows> schema = db.Exec(models::kCurrentSchema);
    if (!schema) return Fail(schema.error());
    std::string current(schema->Text(0, 0));
    // Goes one level deep: a dependency's own dependencies are not followed, so the list must hold
    // them too, ahead of the tables that reference them.
    for (const TableSpec* dependency : t.depends) {
        if (Status done = MigrateTable(db, current, *dependency); !done) return done;
    }
    return MigrateTable(db, current, t);
}

// Stops at the first table that fails. The tables before it keep their changes, and the next start
// finds those in place and goes on from there.
Status MigrateSteps(storage::DB& db, std::span<const TableSpec* const> tables) {
    for (const TableSpec* t : tables) {
        if (Status done = MigrateWithDependencies(db, *t); !done) return done;
    }
    return {};
}

// The triggers that keep review_states' owner column right, made in one
// transaction with the fill of the rows written before them; instances
// starting at once take turns on the transaction lock, and the later ones find
// the triggers made.
Status MigrateReviewOwners(storage::DB& db) {
    Result<storage::Rows> schema = db.Exec(models::kCurrentSchema);
    if (!schema) return Fail(schema.error());
    const std::string current(schema->Text(0, 0));
    return db.Transaction([&](storage::Tx& tx) -> Status {
        // The lock comes before the first lookup: otherwise two instances could both find a
        // trigger missing and both try to create it.
        if (Result<storage::Rows> locked = tx.Exec(models::kLockReviewOwners, {models::kReviewOwnerLockKey}); !locked) {
            return Fail(locked.error());
        }
        bool made = false;
        for (const models::TriggerSpec& trigger : models::ReviewOwnerTriggers()) {
            Result<storage::Rows> found = tx.Exec(models::kTriggerExists, {current, trigger.table, trigger.name});
            if (!found) return Fail(found.error());
            if (found->I64(0, 0) > 0) continue;
            // The function goes first, because PostgreSQL refuses a trigger whose function does
            // not exist.
            for (std::string_view sql : {trigger.create_function, trigger.create_trigger}) {
                if (Result<storage::Rows> done = tx.Exec(sql); !done) return Fail(done.error());
            }
            made = true;
        }
        // One new trigger is enough to run the fill; when all were found, the existing rows are
        // left alone.
        if (!made) return {};
        if (Result<storage::Rows> filled = tx.Exec(models::kFillReviewOwners); !filled) return Fail(filled.error());
        return {};
    });
}

// Makes the trigram index for title search, and first the trigrams themselves if the database has
// them to offer. In the state row, a true first column skips creating them; a false second column
// ends the step with the text that they are unavailable.
Status MigrateTitleSearch(storage::DB& db) {
    Result<storage::Rows> state = db.Exec(models::kTrigramsState);
    if (!state) return Fail(state.error());
    if (!state->Bool(0, 0)) {
        if (!state->Bool(0, 1)) return Fail(std::string(models::kTrigramsUnavailable));
        if (Result<storage::Rows> made = db.Exec(models::kCreateTrigrams); !made) return Fail(made.error());
    }
    Result<storage::Rows> schema = db.Exec(models::kCurrentSchema);
    if (!schema) return Fail(schema.error());
    Result<storage::Rows> found =
        db.Exec(models::kIndexExists, {std::string(schema->Text(0, 0)), models::kTitleTrigramIndex});
    if (!found) return Fail(found.error());
    if (found->I64(0, 0) > 0) return {};
    if (Result<storage::Rows> made = db.Exec(models::kCreateTitleTrigramIndex); !made) return Fail(made.error());
    return {};
}

}  // namespace

// A failure in the book or user tables is printed and the next group is still tried. The last
// chain stops at its first failure, so review tables wait for articles, the owner triggers for the
// review tables, and cards for all of these. The title index is tried only when that whole chain
// succeeded, and its failure is reported apart because the tables are complete without it.
void Migrate(storage::DB& db) {
    if (!MigrateSteps(db, models::BookTables())) WriteStdout("could not migrate book db\n");
    if (!MigrateSteps(db, models::UserTables())) WriteStdout("could not migrate user db\n");
    if (!MigrateSteps(db, models::ArticleTables()) || !MigrateSteps(db, models::ReviewTables()) ||
        !MigrateReviewOwners(db) || !MigrateSteps(db, models::CardTables())) {
        WriteStdout("could not migrate articles db\n");
    } else if (Status indexed = MigrateTitleSearch(db); !indexed) {
        WriteStdout("title search without a trigram index: " + indexed.error().text + "\n");
    }
}

}  // namespace tenvar::app

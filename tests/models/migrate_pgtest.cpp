/*
 * Runs the program's database start-up against fresh PostgreSQL databases and compares the
 * resulting catalog and the captured output with expected text. Start performs one start and
 * returns what it printed, Sql sends set-up statements or queries, and Joined flattens rows so
 * that a whole listing compares as one string. Most of the tests start once to build the current
 * schema, change it by hand, start again and then look at what was repaired, reported or left
 * alone. The expected listings follow the ORDER BY of their queries, so a schema change has to be
 * entered at the matching place.
 */
#include <gtest/gtest.h>

#include "main/database.hpp"
#include "storage/postgres.hpp"
#include "support/capture.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {
namespace migrate_pgtest {

// Columns are joined with "|" and each row ends in a newline, so a single value 12 gives "12\n"
// and a result without rows gives an empty string. An SQL null is written as NULL.
std::string Joined(const SqlRows& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i].value_or("NULL");
        out += "\n";
    }
    return out;
}

// Within a table the columns come in their physical order. A column added to an existing table
// therefore lists last, which matters to the tests that change tables and then compare.
constexpr const char* kColumns =
    "SELECT table_name, column_name, data_type, column_default FROM information_schema.columns "
    "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position";
// Ordering by the first two output columns, table and constraint name, keeps the listing stable
// whatever order the constraints were made in.
constexpr const char* kConstraints =
    "SELECT conrelid::regclass::text, conname, contype, pg_get_constraintdef(oid) FROM pg_constraint "
    "WHERE connamespace = 'public'::regnamespace ORDER BY 1, 2";

// Each line is table, column, type and default, in the form PostgreSQL prints them. An id drawn
// from a sequence shows as bigint with a nextval default, and a NULL in the last place means the
// column has no default. The text must end in a newline because Joined ends its last row with one.
constexpr const char* kExpectedColumns = R"(article_flashcards|id|bigint|nextval('article_flashcards_id_seq'::regclass)
article_flashcards|article_id|bigint|NULL
article_flashcards|answer|text|NULL
article_flashcards|question|text|NULL
article_flashcards|tries|bigint|0
article_flashcards|wrong|bigint|0
article_flashcards|created_at|timestamp with time zone|CURRENT_TIMESTAMP
article_flashcards|updated_at|timestamp with time zone|CURRENT_TIMESTAMP
article_flashcards|deleted_at|timestamp with time zone|NULL
article_links|id|bigint|nextval('article_links_id_seq'::regclass)
article_links|article_id|bigint|NULL
article_links|is_main|boolean|NULL
article_links|link|text|NULL
article_links|created_at|timestamp with time zone|CURRENT_TIMESTAMP
article_links|updated_at|timestamp with time zone|CURRENT_TIMESTAMP
article_links|deleted_at|timestamp with time zone|NULL
article_quotes|id|bigint|nextval('article_quotes_id_seq'::regclass)
article_quotes|article_id|bigint|NULL
article_quotes|group_num|bigint|NULL
article_quotes|priority|bigint|NULL
article_quotes|fact|text|NULL
article_quotes|created_at|timestamp with time zone|CURRENT_TIMESTAMP
article_quotes|updated_at|timestamp with time zone|CURRENT_TIMESTAMP
article_quotes|deleted_at|timestamp with time zone|NULL
articles|id|bigint|nextval('articles_id_seq'::regclass)
articles|username|text|NULL
articles|parent_username|text|NULL
articles|name|text|NULL
articles|authors|text|NULL
articles|use|text|NULL
articles|description|text|NULL
articles|created_at|timestamp with time zone|CURRENT_TIMESTAMP
articles|updated_at|timestamp with time zone|CURRENT_TIMESTAMP
articles|deleted_at|timestamp with time zone|NULL
books|id|bigint|nextval('books_id_seq'::regclass)
books|author|text|NULL
books|title|text|NULL
books|publisher|text|NULL
card_guids|flashcard_id|bigint|NULL
card_guids|guid|text|NULL
review_logs|id|bigint|nextval('review_logs_id_seq'::regclass)
review_logs|flashcard_id|bigint|NULL
review_logs|grade|integer|NULL
review_logs|reviewed_at|timestamp with time zone|NULL
review_logs|elapsed_days|bigint|NULL
review_logs|scheduled_days|bigint|NULL
review_logs|stability|double precision|NULL
review_logs|difficulty|double precision|NULL
review_parameters|username|text|NULL
review_parameters|weights|text|NULL
review_parameters|retention|double precision|NULL
review_parameters|fitted_at|timestamp with time zone|NULL
review_parameters|fit_kept|boolean|NULL
review_parameters|fit_reviews|bigint|NULL
review_parameters|fit_samples|bigint|NULL
review_parameters|fit_test_samples|bigint|NULL
review_parameters|log_loss_before|double precision|NULL
review_parameters|log_loss_after|double precision|NULL
review_parameters|calibration_error_before|double precision|NULL
review_parameters|calibration_error_after|double precision|NULL
review_parameters|calibration_before|text|NULL
review_parameters|calibration_after|text|NULL
review_parameters|updated_at|timestamp with time zone|CURRENT_TIMESTAMP
review_states|flashcard_id|bigint|NULL
review_states|stability|double precision|NULL
review_states|difficulty|double precision|NULL
review_states|last_review|timestamp with time zone|NULL
review_states|due|timestamp with time zone|NULL
review_states|review_count|bigint|0
review_states|lapse_count|bigint|0
review_states|username|text|NULL
users|username|text|NULL
users|password|bytea|NULL
users|role|text|'user'::text
users|created_at|timestamp with time zone|CURRENT_TIMESTAMP
users|updated_at|timestamp with time zone|CURRENT_TIMESTAMP
users|deleted_at|timestamp with time zone|NULL
)";

// PostgreSQL folds a unique constraint on the primary-key column into the
// primary key, which then carries the unique constraint's name.
constexpr const char* kExpectedConstraints = R"(article_flashcards|article_flashcards_pkey|p|PRIMARY KEY (id)
article_flashcards|fk_articles_flashcards|f|FOREIGN KEY (article_id) REFERENCES articles(id)
article_links|article_links_pkey|p|PRIMARY KEY (id)
article_links|fk_articles_links|f|FOREIGN KEY (article_id) REFERENCES articles(id)
article_quotes|article_quotes_pkey|p|PRIMARY KEY (id)
article_quotes|fk_articles_quotes|f|FOREIGN KEY (article_id) REFERENCES articles(id)
articles|articles_pkey|p|PRIMARY KEY (id)
articles|fk_users_articles|f|FOREIGN KEY (username) REFERENCES users(username) ON UPDATE CASCADE ON DELETE SET NULL
articles|fk_users_forked_articles|f|FOREIGN KEY (parent_username) REFERENCES users(username) ON UPDATE CASCADE ON DELETE SET NULL
books|books_pkey|p|PRIMARY KEY (id)
card_guids|card_guids_pkey|p|PRIMARY KEY (flashcard_id)
card_guids|fk_article_flashcards_card_guid|f|FOREIGN KEY (flashcard_id) REFERENCES article_flashcards(id) ON DELETE CASCADE
review_logs|review_logs_pkey|p|PRIMARY KEY (id)
review_parameters|review_parameters_pkey|p|PRIMARY KEY (username)
review_states|fk_article_flashcards_review_state|f|FOREIGN KEY (flashcard_id) REFERENCES article_flashcards(id) ON DELETE CASCADE
review_states|review_states_pkey|p|PRIMARY KEY (flashcard_id)
users|uni_users_username|p|PRIMARY KEY (username)
)";

// The keys' indexes and the plain indexes the article listings filter by.
constexpr const char* kIndexes =
    "SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY tablename, indexname";
// Primary keys appear here too, as the unique indexes behind them. idx_article_flashcards_live
// covers only rows that are not marked deleted, and idx_articles_name_trgm needs the pg_trgm
// extension, so this listing can match only where the connecting user is able to get that
// extension.
constexpr const char* kExpectedIndexes =
    R"(CREATE UNIQUE INDEX article_flashcards_pkey ON public.article_flashcards USING btree (id)
CREATE INDEX idx_article_flashcards_article_id ON public.article_flashcards USING btree (article_id)
CREATE INDEX idx_article_flashcards_live ON public.article_flashcards USING btree (article_id) WHERE (deleted_at IS NULL)
CREATE UNIQUE INDEX article_links_pkey ON public.article_links USING btree (id)
CREATE INDEX idx_article_links_article_id ON public.article_links USING btree (article_id)
CREATE UNIQUE INDEX article_quotes_pkey ON public.article_quotes USING btree (id)
CREATE INDEX idx_article_quotes_article_id ON public.article_quotes USING btree (article_id)
CREATE UNIQUE INDEX articles_pkey ON public.articles USING btree (id)
CREATE INDEX idx_articles_name ON public.articles USING btree (name)
CREATE INDEX idx_articles_name_trgm ON public.articles USING gin (name gin_trgm_ops)
CREATE INDEX idx_articles_username ON public.articles USING btree (username)
CREATE UNIQUE INDEX books_pkey ON public.books USING btree (id)
CREATE UNIQUE INDEX card_guids_pkey ON public.card_guids USING btree (flashcard_id)
CREATE INDEX idx_card_guids_guid ON public.card_guids USING btree (guid)
CREATE INDEX idx_review_logs_flashcard_id ON public.review_logs USING btree (flashcard_id)
CREATE UNIQUE INDEX review_logs_pkey ON public.review_logs USING btree (id)
CREATE UNIQUE INDEX review_parameters_pkey ON public.review_parameters USING btree (username)
CREATE INDEX idx_review_states_username_due ON public.review_states USING btree (username, due)
CREATE INDEX idx_review_states_username_last_review ON public.review_states USING btree (username, last_review)
CREATE UNIQUE INDEX review_states_pkey ON public.review_states USING btree (flashcard_id)
CREATE UNIQUE INDEX uni_users_username ON public.users USING btree (username)
)";

// The capture has to begin before the database is opened, or the messages of the migration would
// be missed. Tests that only need the schema built ignore the returned text.
std::string Start(const storage::Config& config) {
    CaptureFd out;
    app::OpenDatabase(config);
    return out.Text();
}

TEST(MigrationTest, EmptyDatabaseGetsTheWholeSchemaQuietly) {
    storage::Config config = FreshDatabase();
    // Exact equality is what makes this "quietly": one extra notice or error line from any
    // migration step fails the test.
    EXPECT_EQ(Start(config), "Connected to postgreSQL!\n");
    EXPECT_EQ(Joined(Sql(config, kColumns)), kExpectedColumns);
    EXPECT_EQ(Joined(Sql(config, kConstraints)), kExpectedConstraints);
    EXPECT_EQ(Joined(Sql(config, kIndexes)), kExpectedIndexes);
}

TEST(MigrationTest, SecondStartChangesNothing) {
    storage::Config config = FreshDatabase();
    // This first start builds the schema before the event trigger exists, so its own statements
    // are not recorded. The trigger is likewise created last in the set-up below, after the table
    // and the function it relies on.
    Start(config);
    // Records every schema change made from here on.
    Sql(config,
        "CREATE TABLE ddl_seen (tag text);"
        "CREATE FUNCTION note_ddl() RETURNS event_trigger LANGUAGE plpgsql AS "
        "$$ BEGIN INSERT INTO ddl_seen VALUES (tg_tag); END $$;"
        "CREATE EVENT TRIGGER watch_ddl ON ddl_command_end EXECUTE FUNCTION note_ddl();");
    EXPECT_EQ(Start(config), "Connected to postgreSQL!\n");
    // An empty string means no rows, so the second start ran no schema statement that fires
    // ddl_command_end. Comparing the catalog before and after would miss something dropped and
    // made again; the recorded tags would not.
    EXPECT_EQ(Joined(Sql(config, "SELECT tag FROM ddl_seen")), "");
}

TEST(MigrationTest, ExistingTablesAreRepairedButNothingIsDropped) {
    storage::Config config = FreshDatabase();
    Start(config);
    // Each statement creates one difference for the next start to deal with: a missing foreign
    // key, a missing default, a column of the wrong type and default, a missing column and three
    // missing indexes. The isbn column is the opposite case, something extra that must survive.
    // The inserted row stores its count as the text '12' to show what happens to data when the
    // type is put back.
    Sql(config,
        "ALTER TABLE articles DROP CONSTRAINT fk_users_forked_articles;"
        "ALTER TABLE users ALTER COLUMN role DROP DEFAULT;"
        "ALTER TABLE article_flashcards ALTER COLUMN tries TYPE text, ALTER COLUMN tries SET DEFAULT '7';"
        "ALTER TABLE article_links DROP COLUMN link;"
        "ALTER TABLE books ADD COLUMN isbn text;"
        "DROP INDEX idx_articles_name, idx_article_quotes_article_id, idx_articles_name_trgm;"
        "INSERT INTO article_flashcards (tries) VALUES ('12');");
    EXPECT_EQ(Start(config), "Connected to postgreSQL!\n");

    // Single lines are looked up instead of comparing the whole listing: the re-added link column
    // now comes last in article_links, and books has an extra column, so the text cannot equal
    // kExpectedColumns.
    std::string columns = Joined(Sql(config, kColumns));
    EXPECT_NE(columns.find("users|role|text|'user'::text\n"), std::string::npos) << columns;
    EXPECT_NE(columns.find("article_flashcards|tries|bigint|0\n"), std::string::npos) << columns;
    EXPECT_NE(columns.find("article_links|link|text|NULL\n"), std::string::npos) << columns;
    EXPECT_NE(columns.find("books|isbn|text|NULL\n"), std::string::npos) << "extra columns stay";
    // Together with the bigint line checked above, this shows that the text '12' was converted in
    // place and not replaced by the default 0.
    EXPECT_EQ(Joined(Sql(config, "SELECT tries FROM article_flashcards")), "12\n") << "values are cast, not lost";
    EXPECT_EQ(Joined(Sql(config, kConstraints)), kExpectedConstraints);
    EXPECT_EQ(Joined(Sql(config, kIndexes)), kExpectedIndexes);
}

// review_states as it was before it carried its card's owner, with rows
// written then: the next start adds the column, fills it for live cards only,
// and from then on the triggers keep it.
TEST(MigrationTest, AnEarlierReviewStatesTableGainsItsOwners) {
    storage::Config config = FreshDatabase();
    // Builds all the other tables first, so that only review_states and the functions behind its
    // owners have to be taken back to their earlier form.
    Start(config);
    // The table is dropped first and takes its own triggers with it. The first two functions need
    // CASCADE to remove triggers that still use them, while review_state_owner is dropped without
    // it, which PostgreSQL refuses as long as anything depends on the function. Of the cards, 10
    // is live in ann's live article, 11 is deleted itself, 12 belongs to a deleted article and 13
    // is bob's. Card 14 gets no review state yet, so that it can be inserted once the triggers are
    // back.
    Sql(config,
        "DROP TABLE review_states;"
        "DROP FUNCTION review_card_owner, review_article_owner CASCADE;"
        "DROP FUNCTION review_state_owner;"
        "CREATE TABLE \"review_states\" (\"flashcard_id\" bigint,\"stability\" double precision,"
        "\"difficulty\" double precision,\"last_review\" timestamptz,\"due\" timestamptz,"
        "\"review_count\" bigint DEFAULT 0,\"lapse_count\" bigint DEFAULT 0,PRIMARY KEY (\"flashcard_id\"),"
        "CONSTRAINT \"fk_article_flashcards_review_state\" FOREIGN KEY (\"flashcard_id\") REFERENCES "
        "\"article_flashcards\"(\"id\") ON DELETE CASCADE);"
        "INSERT INTO users (username) VALUES ('ann'), ('bob');"
        "INSERT INTO articles (id, username, deleted_at) VALUES (1, 'ann', NULL), (2, 'ann', now()), (3, 'bob', NULL);"
        "INSERT INTO article_flashcards (id, article_id, deleted_at) VALUES (10, 1, NULL), (11, 1, now()), "
        "(12, 2, NULL), (13, 3, NULL), (14, 1, NULL);"
        "INSERT INTO review_states (flashcard_id, due) SELECT id, now() FROM article_flashcards WHERE id < 14;");
    EXPECT_EQ(Start(config), "Connected to postgreSQL!\n");

    // Puts all owners into one string with "-" for a null owner; the ORDER BY inside the aggregate
    // fixes the order of the pairs.
    constexpr const char* kOwners =
        "SELECT string_agg(flashcard_id || ':' || coalesce(username, '-'), ',' ORDER BY flashcard_id) "
        "FROM review_states";
    EXPECT_EQ(Joined(Sql(config, kOwners)), "10:ann,11:-,12:-,13:bob\n") << "deleted cards and articles own none";
    // The whole listing can be compared here because the added username column lands last in
    // review_states, which is also its place in a newly made table.
    EXPECT_EQ(Joined(Sql(config, kColumns)), kExpectedColumns);
    EXPECT_EQ(Joined(Sql(config, kIndexes)), kExpectedIndexes);
    // PostgreSQL implements foreign keys with internal triggers, which are left out of the count.
    // The three that remain are the ones the start has to put back.
    EXPECT_EQ(Joined(Sql(config, "SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal")), "3\n");

    // Each statement changes an owner in a different way. Card 14 gets its state while the user is
    // still called ann. The rename reaches articles through the ON UPDATE CASCADE of their foreign
    // key and must go on to the states of cards 10 and 14. Marking article 3 deleted must clear
    // the owner of card 13.
    Sql(config,
        "INSERT INTO review_states (flashcard_id, due) VALUES (14, now());"
        "UPDATE users SET username = 'anna' WHERE username = 'ann';"
        "UPDATE articles SET deleted_at = now() WHERE id = 3;");
    EXPECT_EQ(Joined(Sql(config, kOwners)), "10:anna,11:-,12:-,13:-,14:anna\n");
}

TEST(MigrationTest, WithoutTheTrigramExtensionStartSaysSoOnceAndGoesOn) {
    storage::Config config = FreshDatabase();
    // A user who may make tables but not extensions (no CREATE on the database).
    std::string role = config.DBName + "_plain";
    // The grant on the schema lets the role create tables, which PostgreSQL 15 and later do not
    // allow ordinary users in public by default.
    Sql(config,
        "CREATE ROLE \"" + role + "\" LOGIN PASSWORD 'plain'; GRANT CREATE ON SCHEMA public TO \"" + role + "\"");
    // Only the start under test runs as the limited role; set-up, checks and clean-up keep using
    // the original config.
    storage::Config plain = config;
    plain.User = role;
    plain.Password = "plain";
    // Equality also proves that the notice comes once, before the connect line, and that no step
    // reported a failure.
    EXPECT_EQ(Start(plain),
              "title search without a trigram index: the pg_trgm extension is not available to this user\n"
              "Connected to postgreSQL!\n");
    EXPECT_EQ(Joined(Sql(config,
                         "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename = "
                         "'articles'")),
              "1\n");
    // Roles belong to the whole server, so this one would outlive the database. DROP ROLE fails
    // while the role still owns tables or holds grants, hence DROP OWNED BY first.
    Sql(config, "DROP OWNED BY \"" + role + "\"; DROP ROLE \"" + role + "\"");
}

TEST(MigrationTest, AFailingStepIsReportedAndTheNextStepsRun) {
    storage::Config config = FreshDatabase();
    Start(config);
    // A row that the re-added constraint would violate makes the articles step fail.
    Sql(config,
        "ALTER TABLE article_links DROP CONSTRAINT fk_articles_links;"
        "INSERT INTO article_links (article_id) VALUES (42);");
    // The output is searched rather than compared whole, since the text around the constraint name
    // comes from the database.
    std::string out = Start(config);
    EXPECT_NE(out.find("fk_articles_links"), std::string::npos) << out;
    // The connect line must follow the failure line directly, so the steps after the failed one
    // printed nothing and the start went on to its end.
    EXPECT_NE(out.find("could not migrate articles db\nConnected to postgreSQL!\n"), std::string::npos) << out;
    // The failure is reported for its own step only, not for the users step as well.
    EXPECT_EQ(out.find("could not migrate user db"), std::string::npos) << out;
}

}  // namespace migrate_pgtest
}  // namespace tenvar::testing

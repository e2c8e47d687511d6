/*
 * Drives the review endpoints through a test app and checks the due queue, the counts and the
 * owner column of the review states against plain SQL over the cards. Queue and Counts read the
 * API, ExpectedQueue and ExpectedCounts read the tables, and both sides build strings of one form,
 * so they compare directly. The first test applies a chain of changes in which later steps build
 * on earlier ones, and compares again after each. The second fills a large database and reads the
 * plans of the repo statements to see that they use indexes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repo/review.hpp"
#include "support/pg.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace review_queue_e2e_test {

using json = nlohmann::json;

// ann owns articles 1 and 2, bob article 3. ann's cards 10..13 were reviewed
// and are due (oldest first: 11, 10, 13, 12), 15 and 16 are due in ten days,
// 14, 17 and 18 were never reviewed; bob's 20 is due and 21 is new. The
// states go in by SQL, as an import writes them: the owner column is left out.
constexpr std::string_view kFixture = R"sql(
INSERT INTO articles (id, username, name) VALUES (1, 'ann', 'one'), (2, 'ann', 'two'), (3, 'bob', 'three');
INSERT INTO article_flashcards (id, article_id, answer, question, created_at) VALUES
    (10, 1, 'a', 'q', '2020-01-01Z'), (11, 1, 'a', 'q', '2020-01-02Z'), (12, 2, 'a', 'q', '2020-01-03Z'),
    (13, 2, 'a', 'q', '2020-01-04Z'), (14, 1, 'a', 'q', '2020-01-05Z'), (15, 1, 'a', 'q', '2020-01-06Z'),
    (16, 2, 'a', 'q', '2020-01-07Z'), (17, 2, 'a', 'q', '2019-01-01Z'), (18, 1, 'a', 'q', '2021-01-01Z'),
    (20, 3, 'a', 'q', '2020-01-01Z'), (21, 3, 'a', 'q', '2020-01-01Z');
SELECT setval('article_flashcards_id_seq', 100);
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count) VALUES
    (10, 2, 5, now() - interval '9 days', now() - interval '5 days', 1, 0),
    (11, 2, 5, now() - interval '9 days', now() - interval '6 days', 1, 0),
    (12, 2, 5, now() - interval '9 days', now() - interval '3 days', 1, 0),
    (13, 2, 5, now() - interval '9 days', now() - interval '4 days', 1, 0),
    (15, 2, 5, now() - interval '9 days', now() + interval '10 days', 1, 0),
    (16, 2, 5, now() - interval '9 days', now() + interval '10 days', 1, 0),
    (20, 2, 5, now() - interval '9 days', now() - interval '5 days', 1, 0);
)sql";

// Adds the quotes and escapes nothing, so the text must not hold a single quote itself.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The queue as a scan of all the learner's cards finds it: the reference.
std::string ExpectedQueue(const TestApp& app, std::string_view user, std::string_view article, int limit) {
    // The left join gives a never reviewed card a NULL due time: the filter lets it through and
    // NULLS LAST puts it behind the due ones. The row number n serves twice, to cut the list at
    // the limit and to keep its order inside string_agg; with limit 3 ann's seven cards come out
    // as 11,10,13. Over no rows string_agg gives NULL, which coalesce turns into the empty string
    // that Queue returns for an empty list.
    return app.SqlValue(
        "SELECT coalesce(string_agg(id::text, ',' ORDER BY n), '') FROM (SELECT f.id, row_number() OVER "
        "(ORDER BY s.due ASC NULLS LAST, f.created_at, f.id) n FROM article_flashcards f JOIN articles a ON "
        "a.id = f.article_id LEFT JOIN review_states s ON s.flashcard_id = f.id WHERE a.username = " +
        Quoted(user) + " AND a.deleted_at IS NULL AND f.deleted_at IS NULL AND (s.due IS NULL OR s.due <= now())" +
        (article.empty() ? "" : " AND f.article_id = " + std::string(article)) +
        ") q WHERE n <= " + std::to_string(limit));
}

// due_now:new:reviewed:reviews in the last 30 days, as that scan counts them.
std::string ExpectedCounts(const TestApp& app, std::string_view user) {
    // Both the outer query and the one over the logs name their tables f and a, so this one
    // condition fits both; inside the subquery its own f and a hide the outer ones.
    const std::string live = " a.username = " + Quoted(user) + " AND a.deleted_at IS NULL AND f.deleted_at IS NULL";
    // A new card has no state row, so its due comparison is NULL and the first filter drops it,
    // while count(s.flashcard_id) skips it for the same reason. Due cards are counted as reviewed
    // too: of ann's nine cards 4 are due, 3 new and 6 reviewed, and 3 + 6 makes the nine.
    return app.SqlValue(
        "SELECT concat_ws(':', count(*) FILTER (WHERE s.due <= now()), count(*) FILTER (WHERE s.flashcard_id IS "
        "NULL), count(s.flashcard_id), (SELECT count(*) FROM review_logs l JOIN article_flashcards f ON f.id = "
        "l.flashcard_id JOIN articles a ON a.id = f.article_id WHERE l.reviewed_at > now() - interval '30 days' AND" +
        live +
        ")) FROM article_flashcards f JOIN articles a ON a.id = f.article_id LEFT JOIN review_states s ON "
        "s.flashcard_id = f.id WHERE" +
        live);
}

// State rows whose owner column disagrees with their card's live owner.
constexpr std::string_view kWrongOwners =
    "SELECT coalesce(string_agg(s.flashcard_id::text, ','), '') FROM review_states s "
    "JOIN article_flashcards f ON f.id = s.flashcard_id JOIN articles a ON a.id = f.article_id "
    "WHERE s.username IS DISTINCT FROM CASE WHEN f.deleted_at IS NULL AND a.deleted_at IS NULL THEN a.username END";

// Queue and Counts return strings, and gtest's ASSERT macros work only in void functions, so they
// use EXPECT and go on. On an answer of the wrong shape they return the body as text, which makes
// the caller's comparison fail and show it.
class ReviewQueueTest : public ::testing::Test {
  protected:
    ReviewQueueTest() {
        app_.User("ann");
        app_.User("bob");
        // The fixture writes card ids by hand and then sets the sequence to 100, so the next card
        // made through the API draws 101 and cannot collide with 10 to 21.
        app_.Sql(kFixture);
    }

    // Returns the card ids in the order of the answer, joined by commas as string_agg joins them.
    // The query is appended to the path as it is, so it must bring its own question mark.
    std::string Queue(std::string_view user, std::string_view query) {
        HttpResponse r = app_.Json("GET", "/tenvar/review/due" + std::string(query), "", app_.TokenFor(user));
        EXPECT_EQ(r.status, 200) << r.body;
        std::string ids;
        // With exceptions switched off, a body that is not JSON parses to a discarded value, which
        // is no array, so the next line catches it as well.
        json list = json::parse(r.body, nullptr, false);
        if (!list.is_array()) return "not a list: " + r.body;
        for (const json& e : list) ids += (ids.empty() ? "" : ",") + std::to_string(e["flashcard"]["id"].get<int>());
        return ids;
    }

    std::string Counts(std::string_view user) {
        HttpResponse r = app_.Json("GET", "/tenvar/review/stats", "", app_.TokenFor(user));
        EXPECT_EQ(r.status, 200) << r.body;
        json stats = json::parse(r.body, nullptr, false);
        if (!stats.is_object()) return "not an object: " + r.body;
        // Nothing is due between now and the day's end, so due_today repeats due_now.
        EXPECT_EQ(stats["due_today"], stats["due_now"]) << r.body;
        // Same order and separator as concat_ws in ExpectedCounts. A missing number reads as null
        // here, and get<int> then throws, which gtest reports as a failure.
        return std::to_string(stats["due_now"].get<int>()) + ":" + std::to_string(stats["new"].get<int>()) + ":" +
               std::to_string(stats["reviewed"].get<int>()) + ":" +
               std::to_string(stats["last_30_days"]["reviews"].get<int>());
    }

    // The queue (whole, cut short, of one article) and the counts of each
    // learner agree with the full scan, and every owner column is right.
    void ExpectAgreement(const std::set<std::string>& users) {
        for (const std::string& user : users) {
            SCOPED_TRACE(user);
            EXPECT_EQ(Queue(user, "?limit=100"), ExpectedQueue(app_, user, "", 100));
            // A limit of 3 makes the cut fall inside the due part while a learner has more than
            // three due cards, and in the new part once fewer are left.
            EXPECT_EQ(Queue(user, "?limit=3"), ExpectedQueue(app_, user, "", 3));
            // Article 1 is never bob's, so for him this checks that naming another learner's
            // article gives an empty queue.
            EXPECT_EQ(Queue(user, "?limit=100&article_id=1"), ExpectedQueue(app_, user, "1", 100));
            EXPECT_EQ(Counts(user), ExpectedCounts(app_, user));
        }
        // Runs once for all learners, since the query looks at the states of every owner; a
        // failure lists the card ids that are wrong.
        EXPECT_EQ(app_.SqlValue(kWrongOwners), "");
    }

    TestApp app_;
};

// Exact values pin the starting state first, because the later comparisons would also pass if the
// API and the scan were both empty.
TEST_F(ReviewQueueTest, QueueAndCountsFollowEveryChangeOfOwnerOrLiveness) {
    ASSERT_EQ(Queue("ann", "?limit=100"), "11,10,13,12,17,14,18") << "due earliest first, then new oldest first";
    ASSERT_EQ(Counts("ann"), "4:3:6:0");
    ASSERT_EQ(Queue("ann", "?limit=5"), "11,10,13,12,17") << "the new part fills what the due part leaves";

    // The steps capture this by reference: after the rename they and the loop use the new name for
    // tokens and queries.
    std::string ann = "ann";
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // The order matters. Card 13 is marked and restored while article 2 is still live, and card 12
    // moves to bob before article 2 is deleted, which is why it survives in his final queue. The
    // steps after the rename name 'anne' in their SQL, so they cannot run before it.
    const Step steps[] = {
        {"a review moves the earliest due card out",
         [&] { EXPECT_EQ(app_.Json("POST", "/tenvar/review/11", R"({"grade":4})", app_.TokenFor(ann)).status, 200); }},
        {"a first review makes a new card a reviewed one",
         [&] { EXPECT_EQ(app_.Json("POST", "/tenvar/review/17", R"({"grade":1})", app_.TokenFor(ann)).status, 200); }},
        {"a card made through the API is new",
         [&] {
             EXPECT_EQ(app_.Json("POST", "/tenvar/articles/flashcards",
                                 R"({"article_id":"1","question":"q","answer":"a"})", app_.TokenFor(ann))
                           .status,
                       201);
         }},
        {"a card marked deleted", [&] { app_.Sql("UPDATE article_flashcards SET deleted_at = now() WHERE id = 13"); }},
        {"and brought back", [&] { app_.Sql("UPDATE article_flashcards SET deleted_at = NULL WHERE id = 13"); }},
        {"a card moved under bob's article",
         [&] { app_.Sql("UPDATE article_flashcards SET article_id = 3 WHERE id = 12"); }},
        {"a card deleted through the API",
         [&] { EXPECT_EQ(app_.Json("DELETE", "/tenvar/articles/flashcards/10", "", app_.TokenFor(ann)).status, 200); }},
        {"an article deleted through the API",
         [&] { EXPECT_EQ(app_.Json("DELETE", "/tenvar/articles/2", "", app_.TokenFor(ann)).status, 200); }},
        {"the account renamed",
         [&] {
             app_.Sql("UPDATE users SET username = 'anne' WHERE username = 'ann'");
             ann = "anne";
         }},
        {"the account marked deleted",
         [&] { app_.Sql("UPDATE users SET deleted_at = now() WHERE username = 'anne'"); }},
        {"the account removed", [&] { app_.Sql("DELETE FROM users WHERE username = 'anne'"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The set folds the two names into one until the rename. From then on the old name is
        // checked beside the new one, so cards left behind under 'ann' would show. Bob is included
        // because the move changes his queue. The scan does not read users, so marking the account
        // deleted is not by itself a reason for the queue to change.
        ExpectAgreement({ann, "ann", "bob"});
    }
    EXPECT_EQ(Queue("bob", "?limit=100"), "20,12,21") << "the moved card is bob's now";
    EXPECT_EQ(Queue("anne", "?limit=100"), "");
    // The states of 12 and 20 are not in this number, as both belong to bob by now.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM review_states WHERE username IS NULL"), "5")
        << "the removed account's states stay, owned by no one";
}

// The texts the server sends, with PostgreSQL's numbered placeholders.
std::string Numbered(std::string_view sql) {
    std::string out;
    int n = 0;
    // Turns "a = ? AND b = ?" into "a = $1 AND b = $2". A question mark inside a literal or an
    // operator would be numbered too, so the statements may use it only as a placeholder. A value
    // used twice gets two numbers, hence the repeated arguments in the cases below.
    for (char c : sql) out += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
    return out;
}

// A learner with 20,000 cards, 500 of them due, 1,000 of them reviewed this
// month and 1,000 new, among other learners' 30,000: the queue and the counts read indexes, and neither the
// cards nor the states are scanned whole, under the generic plan that
// prepared statements end up with.
TEST(ReviewQueuePlanTest, ALargeLearnersQueueAndCountsReadIndexes) {
    TestApp app;
    // 300 articles of others and 200 of 'big', with 100 cards each, give 30,000 and 20,000 cards.
    // Numbering big's cards by id, the first 500 are due, every 19th of the first 19,000 was
    // reviewed five days ago (1,000 cards), and the last 1,000 get no state. Half of the others'
    // cards have a state, some due and some not, so an index on the due time alone would also meet
    // rows of other learners.
    app.Sql(R"sql(
INSERT INTO users (username) SELECT 'user' || g FROM generate_series(1, 100) g;
INSERT INTO users (username) VALUES ('big');
INSERT INTO articles (username, name) SELECT 'user' || (1 + g % 100), 'other ' || g FROM generate_series(1, 300) g;
INSERT INTO articles (username, name) SELECT 'big', 'mine ' || g FROM generate_series(1, 200) g;
INSERT INTO article_flashcards (article_id, answer, question, created_at)
    SELECT a.id, 'a', 'q', now() - k * interval '1 minute' FROM articles a, generate_series(1, 100) k ORDER BY a.id, k;
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count)
    SELECT id, 5, 5, CASE WHEN n % 19 = 0 THEN now() - interval '5 days' ELSE now() - interval '90 days' END,
           CASE WHEN n <= 500 THEN now() - n * interval '1 minute' ELSE now() + n * interval '1 minute' END, 1, 0
    FROM (SELECT f.id, row_number() OVER (ORDER BY f.id) n FROM article_flashcards f
          JOIN articles a ON a.id = f.article_id WHERE a.username = 'big') mine WHERE n <= 19000;
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count)
    SELECT f.id, 5, 5, now() - interval '5 days', now() + (f.id % 20 - 5) * interval '1 day', 1, 0
    FROM article_flashcards f JOIN articles a ON a.id = f.article_id WHERE a.username <> 'big' AND f.id % 2 = 0;
INSERT INTO review_logs (flashcard_id, grade, reviewed_at, elapsed_days, scheduled_days, stability, difficulty)
    SELECT flashcard_id, 3, last_review, 0, 5, 5, 5 FROM review_states;
)sql");
    // As autovacuum leaves the tables: statistics, and pages marked all-visible for index-only scans.
    app.Sql("VACUUM ANALYZE");
    // Cards were inserted in article order, so this article holds big's cards 1 to 100, which are
    // all due: the queue of the article has more rows than its limit of 20.
    const std::string article = app.SqlValue("SELECT min(id) FROM articles WHERE username = 'big'");
    // The entries of types and args go by position and must match the placeholders of sql in
    // number and order; a statement that gains a parameter needs both lists changed.
    struct Case {
        const char* what;
        std::string sql;
        const char* types;
        std::string args;
        const char* index;  // a node the plan must have
    };
    // The article queue asks only for the word "Index", which accepts whichever index the planner
    // picks; the other cases name the index they need.
    const Case cases[] = {
        {"queue", Numbered(repo::DueQueueStatement(false)), "text, timestamptz, bigint, text, bigint, bigint",
         "'big', now(), 20, 'big', 20, 20", "idx_review_states_username_due"},
        {"queue of an article", Numbered(repo::DueQueueStatement(true)),
         "text, timestamptz, bigint, bigint, text, bigint, bigint, bigint",
         "'big', now(), " + article + ", 20, 'big', " + article + ", 20, 20", "Index"},
        {"counts", Numbered(repo::CardCountsStatement()),
         "timestamptz, timestamptz, text, timestamptz, timestamptz, text, text",
         "now(), now() + interval '1 day', 'big', now(), now() + interval '1 day', 'big', 'big'",
         "idx_article_flashcards_live"},
        {"review counts", Numbered(repo::ReviewCountsStatement()),
         "timestamptz, timestamptz, timestamptz, timestamptz, text, timestamptz, timestamptz",
         "now() - interval '1 day', now() - interval '1 day', now() - interval '7 days', now() - interval '7 days', "
         "'big', now() - interval '30 days', now() - interval '30 days'",
         "idx_review_states_username_last_review"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A forced generic plan is made without seeing the argument values. ANALYZE really runs
        // the statement, which is what lets the plan mark branches as never executed. The name q
        // is prepared anew in every pass, and PostgreSQL refuses a duplicate name within a
        // session, so the passes must not share one.
        SqlRows plan =
            Sql(app.db(), "SET plan_cache_mode = force_generic_plan; PREPARE q (" + std::string(c.types) + ") AS " +
                              c.sql + "; EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) EXECUTE q (" + c.args + ")");
        std::string text;
        for (const auto& row : plan) text += row.at(0).value_or("") + "\n";
        EXPECT_NE(text.find(c.index), std::string::npos) << text;
        // The small tables (articles, parameters) may well be read whole; the cards and states must not be.
        for (const char* big : {"Seq Scan on article_flashcards", "Seq Scan on review_states"}) {
            // Visits every match, since a plan can scan a table in several places. A whole scan
            // may stand in a branch that was planned but not run, so only a line without "never
            // executed" fails. The match also covers "Parallel Seq Scan on".
            for (std::size_t at = text.find(big); at != std::string::npos; at = text.find(big, at + 1)) {
                // Each plan row was given a newline above, so the search for the line's end always
                // finds one.
                std::string line = text.substr(at, text.find('\n', at) - at);
                EXPECT_NE(line.find("never executed"), std::string::npos) << line << "\n" << text;
            }
        }
    }
}

}  // namespace review_queue_e2e_test
}  // namespace tenvar::testing

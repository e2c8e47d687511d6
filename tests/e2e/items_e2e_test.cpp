/*
 * Drives the link, quote and flashcard endpoints of a running test app over HTTP and judges a
 * request by its status, its body and the item rows left in PostgreSQL. Three tests are tables of
 * cases: Run reseeds the item tables, sends the request as the chosen user and compares the
 * outcome, so cases do not depend on their order. The rest go step by step because they need more
 * than one request: reading created items back through the article listing, tokens without a
 * usable username, and a create racing an uncommitted article delete. They share the seed, the row
 * queries and the expected texts with the tables, so a change to the seed touches them too.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "auth/hmac.hpp"
#include "support/base64url.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace items_e2e_test {

// ann owns articles 1 and 4 and the deleted article 2; bob owns article 3.
// Every item table holds items of ann's live article, of bob's article and of
// ann's deleted article; new items get ids from 101 on.
constexpr std::string_view kFixture = R"sql(
DELETE FROM article_links; DELETE FROM article_quotes; DELETE FROM article_flashcards;
INSERT INTO article_links (id, article_id, is_main, link) VALUES
    (10, 1, true, 'main'), (11, 1, false, 'side'), (12, 3, false, 'bob'), (13, 2, false, 'gone');
INSERT INTO article_quotes (id, article_id, group_num, priority, fact) VALUES
    (20, 1, 1, 1, 'q1'), (21, 1, 2, 5, 'q2'), (22, 3, 1, 1, 'bobq'), (23, 2, 1, 1, 'goneq');
INSERT INTO article_flashcards (id, article_id, answer, question, tries, wrong) VALUES
    (30, 1, 'ans', 'que', 4, 2), (31, 3, 'bans', 'bque', 0, 0), (32, 2, 'gans', 'gque', 0, 0);
SELECT setval('article_links_id_seq', 100), setval('article_quotes_id_seq', 100),
       setval('article_flashcards_id_seq', 100);
)sql";

// The item tables right after kFixture, as Rows prints them with the k...Rows queries: the link
// (11, 1, false, 'side') becomes "11|1|f|side", with PostgreSQL's t and f for booleans. Cases that
// must change nothing compare against these texts, so they have to be edited together with the
// seed and the column lists of the queries.
constexpr const char* kBaseLinks = "10|1|t|main;11|1|f|side;12|3|f|bob;13|2|f|gone";
constexpr const char* kBaseQuotes = "20|1|1|1|q1;21|1|2|5|q2;22|3|1|1|bobq;23|2|1|1|goneq";
// The last column is deleted_at, so the closing "-" says that the card itself is not marked
// deleted. Card 32 shows it as well: its article is deleted, the card is not.
constexpr const char* kBaseCards = "30|1|ans|que|4|2|-;31|3|bans|bque|0|0|-;32|2|gans|gque|0|0|-";

// A request, its answer and the item table afterwards. `answer` null means an
// answer of the default error handler: plain text, whatever the decoder said.
struct Case {
    // Names the case in failure output; the cases of a table all fail on the same source lines
    // otherwise.
    const char* what;
    const char* method;
    const char* target;
    const char* body;
    int status;
    // Compared byte for byte, so spacing and member order count, and a non-null value also demands
    // the JSON content type.
    const char* answer;
    // The whole table, not just the touched row, so a write that reaches a neighbouring row or
    // another user's row fails the case.
    const char* rows;
    // The defaults let a case end after `rows`. The members are filled by position, so a case that
    // turns `json` off has to spell out the user first: "ann", false.
    const char* user = "ann";
    bool json = true;  // sent as application/json, else without a content type
};

// GoogleTest builds a new ItemsTest for each TEST_F, so the setup below runs once per test, while
// the cases inside one table share its database. Only the item tables are reseeded between those
// cases; the article rows stay as the constructor wrote them, so a case must not alter an article.
class ItemsTest : public ::testing::Test {
  protected:
    // The fixed article ids and the plain CREATE statements need a database that does not hold
    // them yet. The trigger looks for the text with its JSON quotes around it, so a column must
    // equal "refuse me" entirely; "please refuse me" would pass. It covers inserts and updates but
    // not deletes, and it raises before the row is stored, which lets a case break the second
    // element of a list after the first one went through.
    ItemsTest() {
        app_.User("ann");
        app_.User("bob");
        app_.Sql(
            "INSERT INTO articles (id, username, name, deleted_at) VALUES (1, 'ann', 'a1', NULL),"
            " (2, 'ann', 'a2', now()), (3, 'bob', 'b1', NULL), (4, 'ann', 'a4', NULL)");
        // A store failure on demand: any item whose text is "refuse me" is refused.
        app_.Sql(R"sql(
            CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
                IF to_jsonb(NEW)::text LIKE '%"refuse me"%' THEN RAISE EXCEPTION 'refused'; END IF;
                RETURN NEW;
            END $$;
            CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON article_links
                FOR EACH ROW EXECUTE FUNCTION refuse_marked();
            CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON article_quotes
                FOR EACH ROW EXECUTE FUNCTION refuse_marked();
            CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON article_flashcards
                FOR EACH ROW EXECUTE FUNCTION refuse_marked();
        )sql");
    }

    // The rows of a query as "a|b;c|d", NULL written as "-".
    std::string Rows(std::string_view sql) const {
        std::string out;
        for (const auto& row : app_.Sql(sql)) {
            // Separates rows by asking whether anything has been written yet, which relies on the
            // first row not printing as empty text. The queries here start with an id, so that
            // holds.
            if (!out.empty()) out += ';';
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) out += '|';
                // An empty text prints as nothing, which keeps it apart from NULL: a card with an
                // empty answer reads "30|1||Q|5|0|-". A column holding a literal "-" would look
                // like NULL, so test data should avoid it.
                out += row[i].value_or("-");
            }
        }
        return out;
    }

    // Plays one case from a fresh seed to the final table check. The checks are EXPECTs, so a
    // wrong status still gets its body and rows reported, and the remaining cases still run.
    void Run(const Case& c, std::string_view rows_sql) {
        SCOPED_TRACE(c.what);
        // Has to come before the request. Besides restoring the rows, it sets the sequences back
        // to 100, which makes 101 the next id. PostgreSQL does not return sequence values when a
        // transaction rolls back, so without the reset a failed create would shift the ids
        // expected by later cases.
        app_.Sql(kFixture);
        const std::string token = app_.TokenFor(c.user);
        // The second form passes nothing but the Authorization header, so the body arrives with no
        // content type declared.
        HttpResponse r = c.json ? app_.Json(c.method, c.target, c.body, token)
                                : app_.Request(c.method, c.target, c.body, {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, c.status);
        if (c.answer) {
            EXPECT_EQ(r.body, c.answer);
            EXPECT_EQ(r.Header("Content-Type"), "application/json");
        } else {
            // The body is not compared here, since its wording comes from the decoder; it is
            // printed to help when the content type is wrong.
            EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << r.body;
        }
        // Checked after refused requests too: an error answer must leave the table exactly as
        // seeded.
        EXPECT_EQ(Rows(rows_sql), c.rows);
    }

    TestApp app_;
};

// The queries do not filter on deleted_at, so a row missing after a DELETE request is really gone
// and not merely marked. ORDER BY id is needed because PostgreSQL promises no row order without
// it, and an update can move a row.
constexpr std::string_view kLinkRows = "SELECT id, article_id, is_main, link FROM article_links ORDER BY id";
constexpr std::string_view kQuoteRows =
    "SELECT id, article_id, group_num, priority, fact FROM article_quotes ORDER BY id";
constexpr std::string_view kCardRows =
    "SELECT id, article_id, answer, question, tries, wrong, deleted_at FROM article_flashcards ORDER BY id";

// One answer for an article that does not exist, belongs to someone else or is deleted, so the
// caller cannot tell these apart.
constexpr const char* kArticleMissing = R"({"error":"Article not found"})";
// Given when article_id is missing or is text that does not parse as an unsigned 64-bit decimal.
// An id that parses but names nothing gets kArticleMissing instead.
constexpr const char* kBadArticleId = R"({"error":"Invalid article ID"})";

TEST_F(ItemsTest, Links) {
    // Covers a link of another user, a link under the caller's own deleted article and an id with
    // no row. In an update list, one such element undoes the whole request: with ids 10 and 12,
    // ann's link 10 keeps its text because 12 is bob's.
    constexpr const char* kLinkMissing = R"({"error":"Link not found"})";
    // Creates take article_id as JSON text made of digits: "004" names article 4, "+1" is refused,
    // 18446744073709551615 parses and then finds no article, and one more is refused. A JSON
    // number fails in the decoder with a plain 500. An empty or absent list still answers 201 and
    // writes nothing.
    constexpr const char* kCreated = R"({"message":"Link created successfully"})";
    // Updates name their links by the ids in the body; the path id may be 999 or x. Here
    // article_id "0" means stay where you are, whereas a create treats it as an article that does
    // not exist. A false is_main or an empty link counts as not given, so an update can set the
    // main flag but cannot clear it.
    constexpr const char* kUpdated = R"({"message":"Links updated successfully"})";
    // Deletes do read the path id, under the same digit rules: 0011 removes link 11, while x, -3
    // and 2^64 answer 400 before ownership matters.
    constexpr const char* kDeleted = R"({"message":"Link deleted successfully"})";
    // The last case has no id after "links", so the path fits the route for updating an article,
    // with "links" in the place of its id; that explains the article error under a link path.
    const Case cases[] = {
        {"create two", "POST", "/tenvar/articles/links",
         R"({"article_id":"1","Links":[{"link":"a","is_main":false},{"link":"b","is_main":true}]})", 201, kCreated,
         "10|1|t|main;11|1|f|side;12|3|f|bob;13|2|f|gone;101|1|f|a;102|1|t|b"},
        {"create, leading zeros", "POST", "/tenvar/articles/links", R"({"article_id":"004","Links":[{"link":"a"}]})",
         201, kCreated, "10|1|t|main;11|1|f|side;12|3|f|bob;13|2|f|gone;101|4|f|a"},
        {"empty list", "POST", "/tenvar/articles/links", R"({"article_id":"1","Links":[]})", 201, kCreated, kBaseLinks},
        {"absent list", "POST", "/tenvar/articles/links", R"({"article_id":"1"})", 201, kCreated, kBaseLinks},
        {"article_id a number", "POST", "/tenvar/articles/links", R"({"article_id":1,"Links":[{"link":"a"}]})", 500,
         nullptr, kBaseLinks},
        {"not JSON", "POST", "/tenvar/articles/links", "{", 500, nullptr, kBaseLinks},
        {"no content type", "POST", "/tenvar/articles/links", R"({"article_id":"1","Links":[{"link":"a"}]})", 422,
         nullptr, kBaseLinks, "ann", false},
        {"article_id abc", "POST", "/tenvar/articles/links", R"({"article_id":"abc","Links":[{"link":"a"}]})", 400,
         kBadArticleId, kBaseLinks},
        {"article_id missing", "POST", "/tenvar/articles/links", R"({"Links":[{"link":"a"}]})", 400, kBadArticleId,
         kBaseLinks},
        {"article_id signed", "POST", "/tenvar/articles/links", R"({"article_id":"+1","Links":[{"link":"a"}]})", 400,
         kBadArticleId, kBaseLinks},
        {"article_id above 2^64-1", "POST", "/tenvar/articles/links",
         R"({"article_id":"18446744073709551616","Links":[{"link":"a"}]})", 400, kBadArticleId, kBaseLinks},
        {"largest id names no article", "POST", "/tenvar/articles/links",
         R"({"article_id":"18446744073709551615","Links":[{"link":"a"}]})", 404, kArticleMissing, kBaseLinks},
        {"no such article", "POST", "/tenvar/articles/links", R"({"article_id":"99","Links":[{"link":"a"}]})", 404,
         kArticleMissing, kBaseLinks},
        {"article 0", "POST", "/tenvar/articles/links", R"({"article_id":"0","Links":[{"link":"a"}]})", 404,
         kArticleMissing, kBaseLinks},
        {"another user's article", "POST", "/tenvar/articles/links", R"({"article_id":"3","Links":[{"link":"a"}]})",
         404, kArticleMissing, kBaseLinks},
        {"own deleted article", "POST", "/tenvar/articles/links", R"({"article_id":"2","Links":[{"link":"a"}]})", 404,
         kArticleMissing, kBaseLinks},
        {"second element fails", "POST", "/tenvar/articles/links",
         R"({"article_id":"1","Links":[{"link":"a"},{"link":"refuse me"},{"link":"c"}]})", 500,
         R"({"error":"Error creating link"})", kBaseLinks},

        {"update text", "PUT", "/tenvar/articles/links/10", R"({"article_id":"0","Links":[{"id":11,"link":"new"}]})",
         200, kUpdated, "10|1|t|main;11|1|f|new;12|3|f|bob;13|2|f|gone"},
        {"is_main false keeps main, empty link keeps text", "PUT", "/tenvar/articles/links/10",
         R"({"article_id":"0","Links":[{"id":10,"link":"","is_main":false}]})", 200, kUpdated, kBaseLinks},
        {"path id ignored", "PUT", "/tenvar/articles/links/999",
         R"({"article_id":"0","Links":[{"id":11,"is_main":true}]})", 200, kUpdated,
         "10|1|t|main;11|1|t|side;12|3|f|bob;13|2|f|gone"},
        {"move to own article", "PUT", "/tenvar/articles/links/x", R"({"article_id":"4","Links":[{"id":11}]})", 200,
         kUpdated, "10|1|t|main;11|4|f|side;12|3|f|bob;13|2|f|gone"},
        {"move to another user's article", "PUT", "/tenvar/articles/links/11",
         R"({"article_id":"3","Links":[{"id":11}]})", 404, kArticleMissing, kBaseLinks},
        {"another user's link", "PUT", "/tenvar/articles/links/12",
         R"({"article_id":"0","Links":[{"id":12,"link":"mine"}]})", 404, kLinkMissing, kBaseLinks},
        {"link of a deleted article", "PUT", "/tenvar/articles/links/13",
         R"({"article_id":"0","Links":[{"id":13,"link":"back"}]})", 404, kLinkMissing, kBaseLinks},
        {"no such link", "PUT", "/tenvar/articles/links/5", R"({"article_id":"0","Links":[{"id":5,"link":"x"}]})", 404,
         kLinkMissing, kBaseLinks},
        {"second element is not the caller's", "PUT", "/tenvar/articles/links/1",
         R"({"article_id":"0","Links":[{"id":10,"link":"x"},{"id":12,"link":"y"}]})", 404, kLinkMissing, kBaseLinks},
        {"second element fails in the store", "PUT", "/tenvar/articles/links/1",
         R"({"article_id":"0","Links":[{"id":10,"link":"x"},{"id":11,"link":"refuse me"}]})", 500,
         R"({"error":"Error updating link"})", kBaseLinks},
        {"update, article_id abc", "PUT", "/tenvar/articles/links/10",
         R"({"article_id":"abc","Links":[{"id":10,"link":"x"}]})", 400, kBadArticleId, kBaseLinks},
        {"update, article_id a number", "PUT", "/tenvar/articles/links/10",
         R"({"article_id":0,"Links":[{"id":10,"link":"x"}]})", 500, nullptr, kBaseLinks},
        {"bob updates his own", "PUT", "/tenvar/articles/links/12",
         R"({"article_id":"3","Links":[{"id":12,"link":"bob2"}]})", 200, kUpdated,
         "10|1|t|main;11|1|f|side;12|3|f|bob2;13|2|f|gone", "bob"},

        {"delete", "DELETE", "/tenvar/articles/links/11", "", 200, kDeleted, "10|1|t|main;12|3|f|bob;13|2|f|gone"},
        {"delete, leading zeros", "DELETE", "/tenvar/articles/links/0011", "", 200, kDeleted,
         "10|1|t|main;12|3|f|bob;13|2|f|gone"},
        {"delete another user's link", "DELETE", "/tenvar/articles/links/12", "", 404, kLinkMissing, kBaseLinks},
        {"delete a link of a deleted article", "DELETE", "/tenvar/articles/links/13", "", 404, kLinkMissing,
         kBaseLinks},
        {"delete no such link", "DELETE", "/tenvar/articles/links/999", "", 404, kLinkMissing, kBaseLinks},
        {"delete the largest id", "DELETE", "/tenvar/articles/links/18446744073709551615", "", 404, kLinkMissing,
         kBaseLinks},
        {"delete x", "DELETE", "/tenvar/articles/links/x", "", 400, R"({"error":"Invalid link ID"})", kBaseLinks},
        {"delete -3", "DELETE", "/tenvar/articles/links/-3", "", 400, R"({"error":"Invalid link ID"})", kBaseLinks},
        {"delete above 2^64-1", "DELETE", "/tenvar/articles/links/18446744073709551616", "", 400,
         R"({"error":"Invalid link ID"})", kBaseLinks},
        {"update without an id reaches the article update", "PUT", "/tenvar/articles/links",
         R"({"article_id":"1","Links":[]})", 400, kBadArticleId, kBaseLinks},
    };
    for (const Case& c : cases) Run(c, kLinkRows);
}

TEST_F(ItemsTest, Quotes) {
    // Also the answer when the second element of an update is quote 23, under ann's deleted
    // article; the edit of quote 20 before it must then be undone.
    constexpr const char* kQuoteMissing = R"({"error":"Quote not found"})";
    // Members left out of a new quote are stored as 0, so {"fact":"g"} becomes "102|1|0|0|g", and
    // a negative priority is kept as sent. A fraction such as 1.5 for grp_num fails while
    // decoding, before a row is written.
    constexpr const char* kCreated = R"({"message":"Quotes created successfully"})";
    // A grp_num of 0 counts as not given: quote 21 keeps group 2 while its priority goes from 5 to
    // 7. An element with just an id changes no text but still moves when article_id names another
    // article of the caller. Leaving article_id out is a 400, not a request to stay.
    constexpr const char* kUpdated = R"({"message":"Quotes updated successfully"})";
    const Case cases[] = {
        {"create two", "POST", "/tenvar/articles/quotes",
         R"({"article_id":"1","Quotes":[{"grp_num":3,"priority":-1,"fact":"f"},{"fact":"g"}]})", 201, kCreated,
         "20|1|1|1|q1;21|1|2|5|q2;22|3|1|1|bobq;23|2|1|1|goneq;101|1|3|-1|f;102|1|0|0|g"},
        {"empty list", "POST", "/tenvar/articles/quotes", R"({"article_id":"1","Quotes":[]})", 201, kCreated,
         kBaseQuotes},
        {"grp_num a fraction", "POST", "/tenvar/articles/quotes",
         R"({"article_id":"1","Quotes":[{"grp_num":1.5,"fact":"f"}]})", 500, nullptr, kBaseQuotes},
        {"article_id a number", "POST", "/tenvar/articles/quotes", R"({"article_id":1,"Quotes":[{"fact":"f"}]})", 500,
         nullptr, kBaseQuotes},
        {"article_id abc", "POST", "/tenvar/articles/quotes", R"({"article_id":"abc","Quotes":[{"fact":"f"}]})", 400,
         kBadArticleId, kBaseQuotes},
        {"article_id missing", "POST", "/tenvar/articles/quotes", R"({"Quotes":[{"fact":"f"}]})", 400, kBadArticleId,
         kBaseQuotes},
        {"another user's article", "POST", "/tenvar/articles/quotes", R"({"article_id":"3","Quotes":[{"fact":"f"}]})",
         404, kArticleMissing, kBaseQuotes},
        {"no such article", "POST", "/tenvar/articles/quotes", R"({"article_id":"99","Quotes":[{"fact":"f"}]})", 404,
         kArticleMissing, kBaseQuotes},
        {"second element fails", "POST", "/tenvar/articles/quotes",
         R"({"article_id":"1","Quotes":[{"fact":"a"},{"fact":"refuse me"},{"fact":"c"}]})", 500,
         R"({"error":"Error creating quote"})", kBaseQuotes},

        {"grp_num 0 keeps group, new priority", "PUT", "/tenvar/articles/quotes/21",
         R"({"article_id":"0","Quotes":[{"id":21,"grp_num":0,"priority":7}]})", 200, kUpdated,
         "20|1|1|1|q1;21|1|2|7|q2;22|3|1|1|bobq;23|2|1|1|goneq"},
        {"new fact only, path id ignored", "PUT", "/tenvar/articles/quotes/999",
         R"({"article_id":"0","Quotes":[{"id":20,"fact":"new"}]})", 200, kUpdated,
         "20|1|1|1|new;21|1|2|5|q2;22|3|1|1|bobq;23|2|1|1|goneq"},
        {"move to own article", "PUT", "/tenvar/articles/quotes/20", R"({"article_id":"4","Quotes":[{"id":20}]})", 200,
         kUpdated, "20|4|1|1|q1;21|1|2|5|q2;22|3|1|1|bobq;23|2|1|1|goneq"},
        {"move to another user's article", "PUT", "/tenvar/articles/quotes/20",
         R"({"article_id":"3","Quotes":[{"id":20}]})", 404, kArticleMissing, kBaseQuotes},
        {"another user's quote", "PUT", "/tenvar/articles/quotes/22",
         R"({"article_id":"0","Quotes":[{"id":22,"fact":"x"}]})", 404, kQuoteMissing, kBaseQuotes},
        {"second element is not the caller's", "PUT", "/tenvar/articles/quotes/1",
         R"({"article_id":"0","Quotes":[{"id":20,"fact":"x"},{"id":23,"fact":"y"}]})", 404, kQuoteMissing, kBaseQuotes},
        {"update, article_id missing", "PUT", "/tenvar/articles/quotes/20", R"({"Quotes":[{"id":20,"fact":"x"}]})", 400,
         kBadArticleId, kBaseQuotes},

        {"delete", "DELETE", "/tenvar/articles/quotes/20", "", 200, R"({"message":"Quote deleted successfully"})",
         "21|1|2|5|q2;22|3|1|1|bobq;23|2|1|1|goneq"},
        {"delete another user's quote", "DELETE", "/tenvar/articles/quotes/22", "", 404, kQuoteMissing, kBaseQuotes},
        {"delete no such quote", "DELETE", "/tenvar/articles/quotes/999", "", 404, kQuoteMissing, kBaseQuotes},
        {"delete x", "DELETE", "/tenvar/articles/quotes/x", "", 400, R"({"error":"Invalid quote ID"})", kBaseQuotes},
    };
    for (const Case& c : cases) Run(c, kQuoteRows);
}

// Flashcards follow other rules than links and quotes: a request carries one card with its members
// at the top level, and the update replaces the card instead of merging into it.
TEST_F(ItemsTest, Flashcards) {
    constexpr const char* kCardMissing = R"({"error":"Flashcard not found"})";
    // A new card starts with 0 tries and 0 wrong whatever the body says: 3 and 1 are sent,
    // "101|1|a|q|0|0|-" is stored.
    constexpr const char* kCreated = R"({"message":"Flashcard created successfully"})";
    // The path id picks the card and an id in the body is ignored. Absent members are written as
    // empty or zero: {"article_id":1,"question":"Q","tries":5} turns "30|1|ans|que|4|2|-" into
    // "30|1||Q|5|0|-". article_id is a JSON number here, and leaving it out yields no article,
    // hence 404, where a link update would stay in place with "0".
    constexpr const char* kUpdated = R"({"message":"Flashcard updated successfully"})";
    // Updates report a body they cannot decode, or one without a content type, as this JSON 400;
    // creates answer the same mistakes with plain text and 500 or 422.
    constexpr const char* kBadBody = R"({"error":"Invalid request body"})";
    // The path id is checked before the body, which the case with both a bad id and the body "{"
    // pins down.
    constexpr const char* kBadId = R"({"error":"Invalid flashcard ID"})";
    const Case cases[] = {
        {"create drops tries and wrong", "POST", "/tenvar/articles/flashcards",
         R"({"article_id":"1","answer":"a","question":"q","tries":3,"wrong":1})", 201, kCreated,
         "30|1|ans|que|4|2|-;31|3|bans|bque|0|0|-;32|2|gans|gque|0|0|-;101|1|a|q|0|0|-"},
        {"create, article_id a number", "POST", "/tenvar/articles/flashcards", R"({"article_id":1,"answer":"a"})", 500,
         nullptr, kBaseCards},
        {"create, no content type", "POST", "/tenvar/articles/flashcards", R"({"article_id":"1","answer":"a"})", 422,
         nullptr, kBaseCards, "ann", false},
        {"create, article_id abc", "POST", "/tenvar/articles/flashcards", R"({"article_id":"abc","answer":"a"})", 400,
         kBadArticleId, kBaseCards},
        {"create on another user's article", "POST", "/tenvar/articles/flashcards",
         R"({"article_id":"3","answer":"a"})", 404, kArticleMissing, kBaseCards},
        {"create on own deleted article", "POST", "/tenvar/articles/flashcards", R"({"article_id":"2","answer":"a"})",
         404, kArticleMissing, kBaseCards},
        {"create refused by the store", "POST", "/tenvar/articles/flashcards",
         R"({"article_id":"1","answer":"refuse me"})", 500, R"({"error":"Error creating flashcard"})", kBaseCards},

        {"update writes every member", "PUT", "/tenvar/articles/flashcards/30",
         R"({"id":31,"article_id":4,"answer":"A","question":"Q","tries":9,"wrong":0})", 200, kUpdated,
         "30|4|A|Q|9|0|-;31|3|bans|bque|0|0|-;32|2|gans|gque|0|0|-"},
        {"update without answer empties it", "PUT", "/tenvar/articles/flashcards/30",
         R"({"article_id":1,"question":"Q","tries":5})", 200, kUpdated,
         "30|1||Q|5|0|-;31|3|bans|bque|0|0|-;32|2|gans|gque|0|0|-"},
        {"update without article_id", "PUT", "/tenvar/articles/flashcards/30", R"({"answer":"A","question":"Q"})", 404,
         kArticleMissing, kBaseCards},
        {"update moving to another user's article", "PUT", "/tenvar/articles/flashcards/30",
         R"({"article_id":3,"answer":"A"})", 404, kArticleMissing, kBaseCards},
        {"update another user's card", "PUT", "/tenvar/articles/flashcards/31", R"({"article_id":1,"answer":"A"})", 404,
         kCardMissing, kBaseCards},
        {"update a card of a deleted article", "PUT", "/tenvar/articles/flashcards/32",
         R"({"article_id":1,"answer":"A"})", 404, kCardMissing, kBaseCards},
        {"update no such card", "PUT", "/tenvar/articles/flashcards/7", R"({"article_id":1,"answer":"A"})", 404,
         kCardMissing, kBaseCards},
        {"update, article_id as text", "PUT", "/tenvar/articles/flashcards/30", R"({"article_id":"1"})", 400, kBadBody,
         kBaseCards},
        {"update, no content type", "PUT", "/tenvar/articles/flashcards/30", R"({"article_id":1})", 400, kBadBody,
         kBaseCards, "ann", false},
        {"update, bad path id before the body", "PUT", "/tenvar/articles/flashcards/x", "{", 400, kBadId, kBaseCards},
        {"update refused by the store", "PUT", "/tenvar/articles/flashcards/30",
         R"({"article_id":1,"answer":"refuse me"})", 500, R"({"error":"Error updating flashcard"})", kBaseCards},

        {"delete", "DELETE", "/tenvar/articles/flashcards/30", "", 200,
         R"({"message":"Flashcard deleted successfully"})", "31|3|bans|bque|0|0|-;32|2|gans|gque|0|0|-"},
        {"delete another user's card", "DELETE", "/tenvar/articles/flashcards/31", "", 404, kCardMissing, kBaseCards},
        {"delete -3", "DELETE", "/tenvar/articles/flashcards/-3", "", 400, kBadId, kBaseCards},
    };
    for (const Case& c : cases) Run(c, kCardRows);
}

// Creates one item of each kind through the API and reads them back through the article listing.
// Article 4 is used because the seed gives it no items, so its lists must come back with exactly
// one element.
TEST_F(ItemsTest, ItemsComeBackWithTheirArticle) {
    app_.Sql(kFixture);
    const std::string token = app_.TokenFor("ann");
    // An ASSERT, since the listing checks further down make no sense if a create failed.
    ASSERT_EQ(app_.Json("POST", "/tenvar/articles/links", R"({"article_id":"4","Links":[{"link":"l","is_main":true}]})",
                        token)
                  .status,
              201);
    ASSERT_EQ(app_.Json("POST", "/tenvar/articles/quotes",
                        R"({"article_id":"4","Quotes":[{"grp_num":2,"priority":3,"fact":"f"}]})", token)
                  .status,
              201);
    ASSERT_EQ(app_.Json("POST", "/tenvar/articles/flashcards",
                        R"({"article_id":"4","answer":"a","question":"q","tries":3})", token)
                  .status,
              201);

    HttpResponse r = app_.Json("GET", "/tenvar/articles", "", token);
    ASSERT_EQ(r.status, 200) << r.body;
    const nlohmann::json articles = nlohmann::json::parse(r.body);
    const nlohmann::json* a4 = nullptr;
    for (const auto& a : articles) {
        // Points into `articles`, which works because the loop takes its elements by reference; a
        // copy would be gone after the iteration. `articles` has to outlive the pointer.
        if (a["id"] == 4) a4 = &a;
    }
    ASSERT_NE(a4, nullptr) << r.body;
    // Sizes are asserted before element 0 is read, so an empty list ends the test instead of being
    // indexed.
    ASSERT_EQ((*a4)["Links"].size(), 1u);
    // Each item table has its own sequence reset by kFixture, so the first new link gets 101.
    EXPECT_EQ((*a4)["Links"][0]["id"], 101);
    EXPECT_EQ((*a4)["Links"][0]["article_id"], 4);
    EXPECT_EQ((*a4)["Links"][0]["is_main"], true);
    EXPECT_EQ((*a4)["Links"][0]["link"], "l");
    ASSERT_EQ((*a4)["Quotes"].size(), 1u);
    EXPECT_EQ((*a4)["Quotes"][0]["grp_num"], 2);
    EXPECT_EQ((*a4)["Quotes"][0]["priority"], 3);
    EXPECT_EQ((*a4)["Quotes"][0]["fact"], "f");
    ASSERT_EQ((*a4)["Flashcards"].size(), 1u);
    EXPECT_EQ((*a4)["Flashcards"][0]["answer"], "a");
    // The create sent 3 tries; the listing has to show the 0 that was stored.
    EXPECT_EQ((*a4)["Flashcards"][0]["tries"], 0);
    EXPECT_EQ((*a4)["Flashcards"][0]["createdat"], (*a4)["Flashcards"][0]["updatedat"]);
}

// A token the guard accepts whose claims name no usable username: the item
// handlers stop with the answer the username reader gave, and act for nobody,
// not even for an account whose name is the empty text.
TEST_F(ItemsTest, NoUsernameInTheTokenStopsEveryItemHandler) {
    app_.Sql(kFixture);
    // Gives the nameless account an article with one item of each kind. A handler that went on
    // with an empty name would then find rows it owns and change them, which the final comparison
    // would reveal.
    app_.Sql("INSERT INTO users (username) VALUES ('')");
    app_.Sql("INSERT INTO articles (id, username, name) VALUES (5, '', 'nameless')");
    app_.Sql("INSERT INTO article_links (id, article_id, link) VALUES (14, 5, 'n')");
    app_.Sql("INSERT INTO article_quotes (id, article_id, fact) VALUES (24, 5, 'n')");
    app_.Sql("INSERT INTO article_flashcards (id, article_id, answer) VALUES (33, 5, 'n')");
    // Taken after the extra inserts, because the kBase texts do not contain items 14, 24 and 33.
    const std::string items_before = Rows(kLinkRows) + Rows(kQuoteRows) + Rows(kCardRows);

    // Builds a signed HS256 token by hand so that the claims can be chosen freely. The signature
    // covers the encoded header and claims joined by the dot, exactly as they are sent; signing
    // the unencoded text would make the guard refuse the token before a handler ran.
    auto token = [](std::string_view claims) {
        const std::string input = EncodeBase64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + EncodeBase64Url(claims);
        return input + "." + EncodeBase64Url(auth::ComputeHmac(auth::HmacDigest::kSha256, TestApp::kTestKey, input));
    };
    // One token has no username claim, the other an empty one. The expiry lies far ahead so that
    // the tokens are not refused as expired.
    const std::string tokens[] = {token(R"({"exp":4102444800})"), token(R"({"exp":4102444800,"username":""})")};
    struct Request {
        const char* method;
        const char* target;
        const char* body;
    };
    // Create, update and delete for the three item kinds, aimed at rows that exist and belong to
    // the nameless account, so the username is the one thing left to stop them.
    const Request requests[] = {
        {"POST", "/tenvar/articles/links", R"({"article_id":"5","Links":[{"link":"x"}]})"},
        {"PUT", "/tenvar/articles/links/14", R"({"article_id":"0","Links":[{"id":14,"link":"x"}]})"},
        {"DELETE", "/tenvar/articles/links/14", ""},
        {"POST", "/tenvar/articles/quotes", R"({"article_id":"5","Quotes":[{"fact":"x"}]})"},
        {"PUT", "/tenvar/articles/quotes/24", R"({"article_id":"0","Quotes":[{"id":24,"fact":"x"}]})"},
        {"DELETE", "/tenvar/articles/quotes/24", ""},
        {"POST", "/tenvar/articles/flashcards", R"({"article_id":"5","answer":"x"})"},
        {"PUT", "/tenvar/articles/flashcards/33", R"({"article_id":5,"answer":"x"})"},
        {"DELETE", "/tenvar/articles/flashcards/33", ""},
    };
    for (const std::string& t : tokens) {
        for (const Request& q : requests) {
            HttpResponse r = app_.Json(q.method, q.target, q.body, t);
            EXPECT_EQ(r.status, 404) << q.method << " " << q.target;
            // The status alone would not do, as a missing article or item is a 404 as well; the
            // text shows which check stopped the request.
            EXPECT_EQ(r.body, R"({"error":"Username not found from JWT token"})") << q.method << " " << q.target;
        }
    }
    // One comparison after all 18 requests is enough, since nothing reseeds in between and a
    // single write would still show.
    EXPECT_EQ(Rows(kLinkRows) + Rows(kQuoteRows) + Rows(kCardRows), items_before);
}

// The caller's article is deleted by a transaction that has not committed yet
// when a link is created under it: the create waits for that transaction
// instead of trusting what it read before, and then finds no live article.
TEST_F(ItemsTest, CreateWaitsForAConcurrentArticleDelete) {
    app_.Sql(kFixture);
    const storage::Config& db = app_.db();
    // Keywords and values are parallel arrays matched by index, and libpq stops at the null that
    // ends them, so both must keep the same order and length.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {db.Host.c_str(),   db.Port.c_str(),    db.User.c_str(), db.Password.c_str(),
                            db.DBName.c_str(), db.SSLMode.c_str(), nullptr};
    // A separate connection, because its transaction must stay open while the app and the polling
    // query use theirs. Closing it drops an unfinished transaction.
    std::unique_ptr<PGconn, decltype(&PQfinish)> deleter(PQconnectdbParams(keys, values, 0), &PQfinish);
    ASSERT_EQ(PQstatus(deleter.get()), CONNECTION_OK) << PQerrorMessage(deleter.get());
    // Accepts just PGRES_COMMAND_OK, so it suits statements that return no rows; a SELECT would be
    // reported as a failure.
    auto exec = [&](const char* sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(deleter.get(), sql), &PQclear);
        EXPECT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(deleter.get());
    };
    exec("BEGIN");
    // Locks the row of article 1 until COMMIT. Other sessions still read the article as live,
    // which is the stale view the create must not rely on. This has to run before the creator
    // thread starts, or the create could finish first.
    exec("UPDATE articles SET deleted_at = now() WHERE id = 1");

    // Lets the polling loop end if the create answers without waiting; the loop would otherwise
    // spin forever. The loop expects exactly one session of this database to be waiting on a lock.
    std::atomic<bool> answered{false};
    HttpResponse created;
    // Runs in its own thread because the request blocks until this thread commits.
    std::thread creator([&] {
        created = app_.Json("POST", "/tenvar/articles/links", R"({"article_id":"1","Links":[{"link":"late"}]})",
                            app_.TokenFor("ann"));
        // Set after `created` is filled, so once the main thread sees true it may read `created`
        // for the failure message, even before the join.
        answered = true;
    });
    // Until the create waits on the article's row lock (or, wrongly, has answered).
    while (!answered && app_.SqlValue("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                      " AND datname = current_database()") != "1") {
    }
    // The create must still be blocked here. An answer before COMMIT would mean that it had
    // decided on the uncommitted state.
    EXPECT_FALSE(answered) << created.status << " " << created.body;
    // Releases the row lock and lets the create go on. It has to come before the join, which would
    // otherwise wait for a request that cannot finish.
    exec("COMMIT");
    creator.join();

    EXPECT_EQ(created.status, 404);
    EXPECT_EQ(created.body, kArticleMissing);
    // The link "late" must not have been stored under the article that is now deleted.
    EXPECT_EQ(Rows(kLinkRows), kBaseLinks);
}

}  // namespace items_e2e_test
}  // namespace tenvar::testing

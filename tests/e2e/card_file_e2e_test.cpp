/*
 * Exports flashcards as tab-separated files, imports them back over HTTP, and compares the answers
 * and the stored rows. The fixture seeds articles and cards for two users, and Cards reads an
 * article's live rows back as one string. Guids tie the two directions together: an export names
 * each card by one, and an import uses it, within the target article only, to choose between
 * updating a card and creating one. Seeded card ids end at 35 and the sequence is set to 100, so
 * created cards start at 101, which many expected strings rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/card_file.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace card_file_e2e_test {

using json = nlohmann::json;

constexpr std::string_view kHeader =
    "#separator:tab\n#html:false\n#columns:guid\tdeck\tfront\tback\n#guid column:1\n#deck column:2\n";

// ann owns the live articles 1 and 4 and the deleted article 2; bob owns 3.
// Card 35 is deleted; card 30 has been reviewed.
constexpr std::string_view kFixture = R"sql(
INSERT INTO articles (id, username, name, deleted_at) VALUES (1, 'ann', 'Deck "one"', NULL),
    (2, 'ann', 'gone', now()), (3, 'bob', 'bobs', NULL), (4, 'ann', 'four', NULL);
INSERT INTO article_flashcards (id, article_id, question, answer, tries, wrong, deleted_at) VALUES
    (30, 1, 'q30', 'a30', 4, 2, NULL),
    (31, 3, 'q31', 'a31', 0, 0, NULL),
    (32, 2, 'q32', 'a32', 0, 0, NULL),
    (33, 1, E'two\nlines', E'tab\there', 0, 0, NULL),
    (34, 4, '"quoted"', '#hash', 0, 0, NULL),
    (35, 1, 'q35', 'a35', 0, 0, now());
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count)
    VALUES (30, 3.5, 5.25, '2024-01-01T00:00:00Z', '2024-01-05T00:00:00Z', 2, 1);
SELECT setval('article_flashcards_id_seq', 100);
)sql";

class CardFileTest : public ::testing::Test {
  protected:
    // Obtains the tokens for the two usernames that own the articles in kFixture, then loads the
    // rows.
    CardFileTest() {
        ann_ = app_.User("ann");
        bob_ = app_.User("bob");
        app_.Sql(kFixture);
    }

    HttpResponse Get(std::string_view target, const std::string& token) {
        return app_.Request("GET", target, "", {{"Authorization", "Bearer " + token}});
    }
    // An empty token stands for ann's, because a default argument cannot name the member ann_.
    HttpResponse Import(uint64_t article, std::string_view file, const std::string& token = "") {
        return app_.Request("POST", "/tenvar/articles/" + std::to_string(article) + "/import/cards", file,
                            {{"Authorization", "Bearer " + (token.empty() ? ann_ : token)},
                             {"Content-Type", "text/plain; charset=utf-8"}});
    }
    // "id|question|answer|tries|wrong" of the live cards of an article, by id.
    std::string Cards(uint64_t article) {
        // Ordering inside the aggregate keeps the string stable. A row with a NULL in one of these
        // columns would drop out, since || yields NULL and string_agg skips it.
        return app_.SqlValue(
            "SELECT string_agg(id || '|' || question || '|' || answer || '|' || tries || '|' || wrong, ';' "
            "ORDER BY id) FROM article_flashcards WHERE deleted_at IS NULL AND article_id = " +
            std::to_string(article));
    }

    TestApp app_;
    std::string ann_, bob_;
};

TEST_F(CardFileTest, ExportsTheLibraryAndOneArticle) {
    struct Case {
        std::string_view target;
        std::string_view filename;
        std::string lines;
    };
    // A field holding a quote, tab or newline is wrapped in quotes and its inner quotes are
    // doubled: Deck "one" becomes "Deck ""one""". Card 35 is missing because it is deleted.
    const std::string one =
        "tenvar-card-30\t\"Deck \"\"one\"\"\"\tq30\ta30\n"
        "tenvar-card-33\t\"Deck \"\"one\"\"\"\t\"two\nlines\"\t\"tab\there\"\n";
    // The library export joins the live articles' cards, so it equals article 1's lines followed
    // by article 4's. Card 32 is absent because its article is deleted. "#hash" is quoted, which
    // keeps it apart from the # lines of the header.
    const Case cases[] = {
        {"/tenvar/export/cards", "tenvar-cards.txt", one + "tenvar-card-34\tfour\t\"\"\"quoted\"\"\"\t\"#hash\"\n"},
        {"/tenvar/articles/1/export/cards", "tenvar-article-1-cards.txt", one},
        {"/tenvar/articles/4/export/cards", "tenvar-article-4-cards.txt",
         "tenvar-card-34\tfour\t\"\"\"quoted\"\"\"\t\"#hash\"\n"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Get(c.target, ann_);
        ASSERT_EQ(r.status, 200) << c.target << " " << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"" + std::string(c.filename) + "\"");
        EXPECT_EQ(r.body, std::string(kHeader) + c.lines) << c.target;
    }
    // bob's library holds only his card.
    HttpResponse bobs = Get("/tenvar/export/cards", bob_);
    EXPECT_EQ(bobs.body, std::string(kHeader) + "tenvar-card-31\tbobs\tq31\ta31\n");
}

TEST_F(CardFileTest, ArticlesThatAreNotTheCallersLiveOnesAreNotFound) {
    // In turn: ann's deleted article, bob's article, an id with no row, and the largest unsigned
    // 64-bit value, which does not fit a signed 64-bit column. The answers are identical, so ann
    // cannot tell bob's article from one that does not exist.
    for (std::string_view id : {"2", "3", "99", "18446744073709551615"}) {
        HttpResponse exported = Get("/tenvar/articles/" + std::string(id) + "/export/cards", ann_);
        EXPECT_EQ(exported.status, 404) << id;
        EXPECT_EQ(exported.body, R"({"error":"Article not found"})") << id;
        EXPECT_EQ(exported.Header("Content-Disposition"), "") << id;
        HttpResponse imported = app_.Request("POST", "/tenvar/articles/" + std::string(id) + "/import/cards", "q\ta\n",
                                             {{"Authorization", "Bearer " + ann_}});
        EXPECT_EQ(imported.status, 404) << id;
        EXPECT_EQ(imported.body, R"({"error":"Article not found"})") << id;
    }
    EXPECT_EQ(Cards(3), "31|q31|a31|0|0");
    // An id that is not a number is a bad request, not a missing article.
    EXPECT_EQ(Get("/tenvar/articles/x/export/cards", ann_).status, 400);
}

TEST_F(CardFileTest, ExportThenImportIntoAnotherArticleGivesTheSameTexts) {
    HttpResponse exported = Get("/tenvar/articles/1/export/cards", ann_);
    ASSERT_EQ(exported.status, 200);
    HttpResponse imported = Import(4, exported.body);
    ASSERT_EQ(imported.status, 200) << imported.body;
    // The file's guids name cards 30 and 33 of article 1. Neither belongs to article 4, so both
    // lines create cards, with ids 101 and 102.
    EXPECT_EQ(imported.body, R"({"created":2,"updated":0})");
    EXPECT_EQ(Cards(4), "34|\"quoted\"|#hash|0|0;101|q30|a30|0|0;102|two\nlines|tab\there|0|0");
    // The source keeps its own counters, 4 and 2 for card 30, while the copies start at zero.
    EXPECT_EQ(Cards(1), "30|q30|a30|4|2;33|two\nlines|tab\there|0|0");
}

TEST_F(CardFileTest, ImportingIntoTheSourceArticleUpdatesItsCards) {
    HttpResponse exported = Get("/tenvar/articles/1/export/cards", ann_);
    ASSERT_EQ(exported.status, 200);
    std::string file = exported.body;
    // Replaces the first "a30" in the file, which is card 30's answer; its guid ends in "-30" and
    // does not match.
    file.replace(file.find("a30"), 3, "new answer");
    file += "tenvar-card-34\tfour\tnot in this article\tso new\n";  // names ann's card of article 4
    // A deleted card is not revived: the line creates card 102, and card 35 stays deleted. The
    // deck field may be empty.
    file += "tenvar-card-35\t\tdeleted card\tso new\n";
    // The two new cards keep the guids they came with: importing the file
    // again updates them too.
    const char* answers[] = {R"({"created":2,"updated":2})", R"({"created":0,"updated":4})"};
    // The first pass updates 30 and 33 and creates 101 and 102; the second finds all four by guid.
    for (const char* answer : answers) {
        HttpResponse imported = Import(1, file);
        ASSERT_EQ(imported.status, 200) << imported.body;
        EXPECT_EQ(imported.body, answer);
    }
    EXPECT_EQ(Cards(1),
              "30|q30|new answer|4|2;33|two\nlines|tab\there|0|0;101|not in this article|so new|0|0;"
              "102|deleted card|so new|0|0");
    EXPECT_EQ(Cards(4), "34|\"quoted\"|#hash|0|0");
    // Changing the answer must not reset the review schedule. The expected time is rendered by the
    // database as well, so the session's time zone and date format cannot cause a mismatch.
    EXPECT_EQ(app_.SqlValue("SELECT review_count || '|' || due FROM review_states WHERE flashcard_id = 30"),
              "2|" + app_.SqlValue("SELECT '2024-01-05T00:00:00Z'::timestamptz"));
}

TEST_F(CardFileTest, ABadFileWritesNothingAndNamesItsLine) {
    struct Case {
        std::string file;
        std::string error;
    };
    std::string many;
    // The bound is inclusive: 0 to 10000 makes 10001 lines, one more than an import accepts.
    for (int i = 0; i <= 10000; ++i) many += "q" + std::to_string(i) + "\ta\n";
    const Case cases[] = {
        {std::string(kHeader) + "tenvar-card-30\td\tq\tchanged\n\t\tfine\tfine\n\t\tno back\n", "line 8: missing back"},
        {"q\ta\nq\ta\n\"open\ta\n", "line 3: a quoted field has no closing quote"},
        {many, "line 10001: at most 10000 cards can be imported at once"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Import(1, c.file);
        EXPECT_EQ(r.status, 400) << r.body;
        // Parsing with exceptions off turns a body that is not JSON into a discarded value, so the
        // comparison fails instead of throwing.
        EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"error", c.error}}));
    }
    EXPECT_EQ(Cards(1), "30|q30|a30|4|2;33|two\nlines|tab\there|0|0");
    // Counts deleted cards too: the six rows of kFixture and nothing more.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_flashcards"), "6");
}

TEST_F(CardFileTest, ImportsTheBoundOfCardsFromAnUploadedForm) {
    std::string file = "#separator:tab\n";
    // Exactly 10000 cards, the largest import accepted.
    for (int i = 0; i < 10000; ++i) file += "q" + std::to_string(i) + "\ta" + std::to_string(i) + "\n";
    const std::string boundary = "----tenvarBoundary";
    // A plain field precedes the file part, so the import has to pick the right part and not
    // simply the first. The line break before the closing boundary belongs to the delimiter, not
    // to the file.
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nnot the file\r\n--" +
                       boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cards.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\n" +
                       file + "\r\n--" + boundary + "--\r\n";
    HttpResponse r = app_.Request(
        "POST", "/tenvar/articles/4/import/cards", body,
        {{"Authorization", "Bearer " + ann_}, {"Content-Type", "multipart/form-data; boundary=" + boundary}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"created":10000,"updated":0})");
    // The filter leaves only the last card of the file. Its id is 100 + 10000 = 10100, so ids
    // follow file order without gaps.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) || '|' || min(question) || '|' || max(id) FROM article_flashcards "
                            "WHERE article_id = 4 AND tries = 0 AND wrong = 0 AND question = 'q9999' "
                            "AND answer = 'a9999'"),
              "1|q9999|10100");
    // The 10000 imported cards plus card 34, which was there before.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_flashcards WHERE article_id = 4"), "10001");
}

// A file imported twice into one article gives its cards once: the second
// import updates the cards the first made (texts changed since come in,
// tries and review state stay), whether the file is this app's export of
// another article or learner, or a flashcard app's with guids of its own.
TEST_F(CardFileTest, ImportingTheSameFileTwiceGivesItsCardsOnce) {
    // Each case gets an empty article of its own, so its first import can only create cards.
    app_.Sql(
        "INSERT INTO articles (id, username, name) VALUES (5, 'ann', 'five'), (6, 'ann', 'six'), "
        "(7, 'ann', 'seven')");
    const std::string bobs = Get("/tenvar/export/cards", bob_).body;
    const std::string anns = Get("/tenvar/articles/1/export/cards", ann_).body;
    // Declares HTML, so the <br> in the second front is expected back as a newline.
    const std::string foreign =
        "#separator:tab\n#html:true\n#notetype:Basic\n#guid column:1\n"
        "f7Hq;N%1\tfront one\tback one\nxK9*m2!\tfront two<br>more\tback two\n";
    struct Case {
        std::string_view name;
        uint64_t article;
        std::string file;
        std::string again;  // the second file: the same cards, texts changed
        std::string guids;  // the article's export names its cards so
        std::string cards;  // after the second import
    };
    // Changes the first occurrence only. The text must be present: replacing at npos throws
    // std::out_of_range.
    auto changed = [](std::string file, std::string_view from, std::string_view to) {
        file.replace(file.find(from), from.size(), to);
        return file;
    };
    // The cases share one id sequence and must run in this order: the first creates 101, the
    // second 102 and 103, the third 104 and 105.
    const Case cases[] = {
        {"another learner's export", 5, bobs, changed(bobs, "a31", "new a31"), "tenvar-card-31", "101|q31|new a31|5|1"},
        {"another article's export", 6, anns, changed(anns, "q30", "new q30"), "tenvar-card-30,tenvar-card-33",
         "102|new q30|a30|5|1;103|two\nlines|tab\there|5|1"},
        {"foreign guids", 7, foreign, changed(foreign, "back one", "back changed"), "f7Hq;N%1,xK9*m2!",
         "104|front one|back changed|5|1;105|front two\nmore|back two|5|1"},
    };
    for (const Case& c : cases) {
        HttpResponse first = Import(c.article, c.file);
        ASSERT_EQ(first.status, 200) << c.name << ": " << first.body;
        // Cards are counted as commas plus one: "f7Hq;N%1,xK9*m2!" has one comma, hence 2. No guid
        // used here may contain a comma.
        const std::string count = std::to_string(std::count(c.guids.begin(), c.guids.end(), ',') + 1);
        EXPECT_EQ(first.body, R"({"created":)" + count + R"(,"updated":0})") << c.name;
        // Sets counters that differ from a new card's zeros, so the 5|1 expected below shows that
        // the second import left them alone.
        app_.Sql("UPDATE article_flashcards SET tries = 5, wrong = 1 WHERE article_id = " + std::to_string(c.article));
        HttpResponse second = Import(c.article, c.again);
        ASSERT_EQ(second.status, 200) << c.name << ": " << second.body;
        EXPECT_EQ(second.body, R"({"created":0,"updated":)" + count + "}") << c.name;
        EXPECT_EQ(Cards(c.article), c.cards) << c.name;

        // Its export carries the guids the cards came with.
        auto exported =
            codec::ReadCardFile(Get("/tenvar/articles/" + std::to_string(c.article) + "/export/cards", ann_).body);
        ASSERT_TRUE(exported) << c.name;
        std::string guids;
        for (const codec::ReadCard& card : *exported) guids += (guids.empty() ? "" : ",") + card.card.guid;
        // Cards 102 and 103, for example, still export as tenvar-card-30 and tenvar-card-33, not
        // under names built from their new ids.
        EXPECT_EQ(guids, c.guids) << c.name;
    }
    // The articles the files came from are untouched.
    EXPECT_EQ(Cards(1), "30|q30|a30|4|2;33|two\nlines|tab\there|0|0");
    EXPECT_EQ(Cards(3), "31|q31|a31|0|0");
}

TEST_F(CardFileTest, TwoLinesForOneCardAreRefusedNamingBoth) {
    // Card 33 can now be named in two ways: by the guid it keeps and by the name built from its
    // id.
    app_.Sql("INSERT INTO card_guids (flashcard_id, guid) VALUES (33, 'kept-33')");
    struct Case {
        std::string_view name;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"the same guid", "q1\ta1\tg1\nq2\ta2\tg2\n\nq3\ta3\tg1\n", "line 4: the same guid as line 1"},
        {"the same guid in this app's file",
         std::string(kHeader) + "tenvar-card-30\td\tq\ta\ntenvar-card-30\td\tq\tb\n",
         "line 7: the same guid as line 6"},
        {"a card's id and the guid it keeps", "q1\ta1\tkept-33\nq2\ta2\ttenvar-card-33\n",
         "line 2: names the same card as line 1"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Import(1, c.file);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"error", c.error}})) << c.name;
    }
    EXPECT_EQ(Cards(1), "30|q30|a30|4|2;33|two\nlines|tab\there|0|0");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_flashcards"), "6");
    // Only the row inserted at the start of this test; the refused files left no guids behind.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM card_guids"), "1");
}

// Imports into one article take turns: two imports of one file sent at once
// still give its cards once, the later one updating what the first made.
TEST_F(CardFileTest, TwoImportsOfOneFileAtOnceGiveItsCardsOnce) {
    // The guids are what lets the later import recognise the cards the earlier one made.
    std::string file = "#separator:tab\n#guid column:3\n";
    for (int i = 0; i < 500; ++i) file += "q" + std::to_string(i) + "\ta\tforeign-" + std::to_string(i) + "\n";
    std::string answers[2];
    // Each thread writes its own element of answers, and both are joined before the array is read,
    // so no lock is needed.
    std::thread first([&] { answers[0] = Import(4, file).body; });
    std::thread second([&] { answers[1] = Import(4, file).body; });
    first.join();
    second.join();
    // Either import may win. Sorting puts the answer with "created":0 first, whichever thread
    // received it.
    std::sort(std::begin(answers), std::end(answers));
    EXPECT_EQ(answers[0], R"({"created":0,"updated":500})");
    EXPECT_EQ(answers[1], R"({"created":500,"updated":0})");
    // The 500 imported cards plus card 34.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_flashcards WHERE article_id = 4"), "501");
    // Equal counts mean that no guid was stored twice.
    EXPECT_EQ(app_.SqlValue("SELECT count(DISTINCT guid) || '|' || count(*) FROM card_guids"), "500|500");
}

}  // namespace card_file_e2e_test
}  // namespace tenvar::testing

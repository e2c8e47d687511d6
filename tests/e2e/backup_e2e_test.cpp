/*
 * Exports a library as one JSON document, restores it into other accounts and compares what comes
 * back. The fixture loads a fixed set of rows for ann and bob, and the tests export as ann, then
 * restore as carl, who starts with nothing, or as dora, who already has review parameters.
 * Documents that must be refused are made by changing one part of a good export, and the tables
 * are then checked to hold nothing new. Restored rows get new ids, so two exports are compared
 * only after WithoutIds has removed what has to differ.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/review_schedule.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace backup_e2e_test {

using json = nlohmann::ordered_json;  // member order is part of the document

// ann owns the live articles 1 and 4, the deleted article 2 (whose items
// are left out) and a deleted card 35; bob owns article 3. Card 30 has a
// review state and two log rows, card 33 was never reviewed and keeps the
// guid it was imported with.
constexpr std::string_view kFixture = R"sql(
INSERT INTO articles (id, username, name, authors, "use", description, created_at, updated_at, deleted_at) VALUES
    (1, 'ann', 'First "paper"', 'A. Author', 'thesis', E'multi\nline', '2023-01-02T03:04:05.5Z',
     '2023-02-02T00:00:00Z', NULL),
    (2, 'ann', 'gone', '', '', '', now(), now(), now()),
    (3, 'bob', 'bobs', '', '', '', now(), now(), NULL),
    (4, 'ann', 'Empty one', '', '', '', '2023-03-03T00:00:00Z', '2023-03-03T00:00:00Z', NULL);
INSERT INTO article_links (id, article_id, is_main, link, created_at, updated_at) VALUES
    (10, 1, true, 'https://example.org/a', '2023-01-03T00:00:00Z', '2023-01-03T00:00:00Z'),
    (11, 1, false, 'side', '2023-01-04T00:00:00Z', '2023-01-05T00:00:00Z'),
    (12, 3, false, 'bob', now(), now()), (13, 2, false, 'gone', now(), now());
INSERT INTO article_quotes (id, article_id, group_num, priority, fact, created_at, updated_at) VALUES
    (20, 1, 2, -1, 'a fact', '2023-01-06T00:00:00Z', '2023-01-06T00:00:00Z'),
    (21, 3, 1, 1, 'bobq', now(), now());
INSERT INTO article_flashcards (id, article_id, question, answer, tries, wrong, created_at, updated_at, deleted_at)
    VALUES (30, 1, 'q30', 'a30', 4, 2, '2023-01-07T00:00:00Z', '2023-01-08T00:00:00Z', NULL),
    (31, 3, 'q31', 'a31', 0, 0, now(), now(), NULL),
    (33, 1, 'über', '', 0, 0, '2023-01-09T00:00:00Z', '2023-01-09T00:00:00Z', NULL),
    (35, 1, 'q35', 'a35', 0, 0, now(), now(), now());
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count) VALUES
    (30, 3.1733, 5.2, '2024-01-02T00:00:00Z', '2024-01-05T00:00:00Z', 2, 1),
    (31, 1, 1, now(), now(), 1, 0), (35, 1, 1, now(), now(), 1, 0);
INSERT INTO review_logs (flashcard_id, grade, reviewed_at, elapsed_days, scheduled_days, stability, difficulty) VALUES
    (30, 3, '2024-01-01T00:00:00Z', 0, 0, 2.3065, 2.118104), (30, 1, '2024-01-02T00:00:00Z', 1, 2, 3.1733, 5.2),
    (31, 3, now(), 0, 0, 1, 1), (35, 3, now(), 0, 0, 1, 1);
INSERT INTO card_guids (flashcard_id, guid) VALUES (33, 'f7Hq;N%1');
INSERT INTO review_parameters (username, retention, updated_at) VALUES ('ann', 0.85, now()), ('dora', 0.75, now());
SELECT setval('articles_id_seq', 100), setval('article_links_id_seq', 100), setval('article_quotes_id_seq', 100),
       setval('article_flashcards_id_seq', 100);
)sql";

// The users are created before the fixture rows that carry their names. bob's token is not kept:
// he is here only to own rows that must stay out of ann's export.
class BackupTest : public ::testing::Test {
  protected:
    BackupTest() {
        ann_ = app_.User("ann");
        app_.User("bob");
        carl_ = app_.User("carl");
        dora_ = app_.User("dora");
        app_.Sql(kFixture);
    }

    // Uses EXPECT because ASSERT works only in functions returning void. Parsing with exceptions
    // off turns a bad body into a discarded value, so the test reports a failure instead of ending
    // in a throw.
    json Exported(const std::string& token) {
        HttpResponse r = app_.Request("GET", "/tenvar/export/json", "", {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"tenvar-backup.json\"");
        return json::parse(r.body, nullptr, false);
    }
    HttpResponse Restore(const std::string& token, std::string_view document) {
        return app_.Json("POST", "/tenvar/import/json", document, token);
    }

    // The document without what a restore must change: ids, owners and the export's own time.
    static json WithoutIds(json doc) {
        // doc is a copy, so the caller's document stays whole. The guids are left in on purpose: a
        // restore has to keep them, and the comparison covers that.
        doc.erase("exported_at");
        doc.erase("username");
        for (json& a : doc["articles"]) {
            a.erase("id");
            a.erase("username");
            for (const char* list : {"Links", "Quotes", "Flashcards"}) {
                for (json& item : a[list]) {
                    item.erase("id");
                    item.erase("article_id");
                }
            }
        }
        return doc;
    }

    TestApp app_;
    std::string ann_, carl_, dora_;
};

TEST_F(BackupTest, ExportsOnlyTheCallersLiveLibrary) {
    json doc = Exported(ann_);
    EXPECT_EQ(doc["format"], "tenvar-backup");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["username"], "ann");
    // Articles 1 and 4; article 2 is deleted and article 3 is bob's.
    ASSERT_EQ(doc["articles"].size(), 2u) << doc.dump();
    const json& first = doc["articles"][0];
    EXPECT_EQ(first["id"], 1);
    EXPECT_EQ(first["name"], "First \"paper\"");
    EXPECT_EQ(first["Links"].size(), 2u);
    EXPECT_EQ(first["Quotes"][0]["grp_num"], 2);
    // Cards 30 and 33: the deleted card 35 is left out, although it has a review state and a log
    // row.
    ASSERT_EQ(first["Flashcards"].size(), 2u);
    const json& card = first["Flashcards"][0];
    EXPECT_EQ(card["id"], 30);
    EXPECT_EQ(card["review_state"]["stability"], 3.1733);
    EXPECT_EQ(card["review_state"]["review_count"], 2);
    ASSERT_EQ(card["review_log"].size(), 2u);
    // The log runs from oldest to newest, so index 1 is the review of 2 January, graded 1.
    EXPECT_EQ(card["review_log"][1]["grade"], 1);
    EXPECT_TRUE(first["Flashcards"][1]["review_state"].is_null());
    // Card 30 has no stored guid and gets one made from its id, while card 33 shows the one in
    // card_guids.
    EXPECT_EQ(card["guid"], "tenvar-card-30");
    EXPECT_EQ(first["Flashcards"][1]["guid"], "f7Hq;N%1");
    EXPECT_EQ(doc["articles"][1]["Links"], json::array());
    EXPECT_EQ(doc["articles"][1]["Flashcards"], json::array());
    // ann has a retention but no weights, so weights is written as null rather than left out.
    // Members are compared in order too, since json is the ordered type here.
    EXPECT_EQ(doc["review_parameters"], json({{"weights", nullptr}, {"retention", 0.85}}));

    // An account without articles or parameters still gets a complete document, with an empty list
    // and a null.
    json empty = Exported(carl_);
    EXPECT_EQ(empty["articles"], json::array());
    EXPECT_TRUE(empty["review_parameters"].is_null());
}

TEST_F(BackupTest, RestoreIntoAnotherAccountGivesTheSameLibrary) {
    json original = Exported(ann_);
    HttpResponse restored = Restore(carl_, original.dump());
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(restored.body, R"({"created":2,"updated":0})");

    json copy = Exported(carl_);
    // carl had no review parameters, so this also shows that ann's retention of 0.85 came over
    // with the articles.
    EXPECT_EQ(WithoutIds(copy), WithoutIds(original));
    EXPECT_NE(copy["articles"][0]["id"], original["articles"][0]["id"]);
    EXPECT_EQ(copy["articles"][0]["username"], "carl");
    // Both log rows of card 30 were copied; the row of the deleted card 35 was never in the
    // document.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM review_logs l JOIN article_flashcards f ON f.id = l.flashcard_id "
                            "JOIN articles a ON a.id = f.article_id WHERE a.username = 'carl'"),
              "2");

    // A learner with a schedule of their own keeps it.
    ASSERT_EQ(Restore(dora_, original.dump()).status, 200);
    // The document says 0.85, yet dora's 0.75 stands. Her parameters therefore differ from the
    // original's, which is why only the articles are compared next.
    EXPECT_EQ(app_.SqlValue("SELECT retention FROM review_parameters WHERE username = 'dora'"), "0.75");
    EXPECT_EQ(WithoutIds(Exported(dora_))["articles"], WithoutIds(original)["articles"]);
}

TEST_F(BackupTest, ABrokenDocumentWritesNothing) {
    json good = Exported(ann_);
    struct Case {
        std::string document;
        std::string error;
    };
    // Each document below is a copy of the good export with one thing wrong. This fault sits in
    // the second article, so the first, which is sound, must not be written either.
    json bad_text = good;
    bad_text["articles"][1]["Flashcards"] = json::array({{{"question", 5}}});
    json bad_grade = good;
    bad_grade["articles"][0]["Flashcards"][0]["review_log"][1]["grade"] = 7;
    json bad_time = good;
    bad_time["articles"][0]["Flashcards"][0]["review_state"]["due"] = "tomorrow";
    json many = good;
    many["articles"][1]["Links"] = json::array();
    // The limit counts links over the whole document: article 1 brings 2 and these are 9999,
    // together 10001. The last one is the first past the limit, hence index 9998 in the error.
    for (int i = 0; i < 9999; ++i) many["articles"][1]["Links"].push_back({{"link", "l"}});
    const Case cases[] = {
        {"{\n\"format\": ", "line 2: not a JSON document"},
        {R"({"format":"other","version":1,"articles":[]})", "format: must be \"tenvar-backup\""},
        {R"({"format":"tenvar-backup","version":2,"articles":[]})", "version: must be 1"},
        {bad_text.dump(), "articles[1].Flashcards[0].question: must be a string"},
        {bad_grade.dump(), "articles[0].Flashcards[0].review_log[1].grade: must be 1, 2, 3 or 4"},
        {bad_time.dump(), "articles[0].Flashcards[0].review_state.due: must be an RFC 3339 time"},
        {many.dump(), "articles[1].Links[9998]: at most 10000 links can be restored at once"},
    };
    // The error gives the path to the faulty value, indexes counted from 0, or a line number where
    // the text is not JSON at all.
    for (const Case& c : cases) {
        HttpResponse r = Restore(carl_, c.document);
        EXPECT_EQ(r.status, 400) << c.error;
        EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.error;
    }
    // carl has no article, and the 4 cards and 4 log rows are those of the fixture, so no part of
    // a refused document was kept.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM articles WHERE username = 'carl'"), "0");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_flashcards"), "4");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM review_logs"), "4");
}

// A restored card keeps the guid its card files carried, so the card file
// exported before the restore updates the restored cards instead of adding
// copies; a backup without guids restores too, its cards named by their ids.
TEST_F(BackupTest, RestoredCardsKeepTheirGuids) {
    // Taken from ann's article before the restore, so the file carries the guids of her cards and
    // knows nothing of carl's copies.
    const std::string cards =
        app_.Request("GET", "/tenvar/articles/1/export/cards", "", {{"Authorization", "Bearer " + ann_}}).body;
    json original = Exported(ann_);
    ASSERT_EQ(Restore(carl_, original.dump()).status, 200);
    json copy = Exported(carl_);
    const json& restored = copy["articles"][0];
    // carl's copy has an id of its own but keeps the guid made from ann's card 30.
    EXPECT_EQ(restored["Flashcards"][0]["guid"], "tenvar-card-30");
    EXPECT_EQ(restored["Flashcards"][1]["guid"], "f7Hq;N%1");
    HttpResponse imported = app_.Request("POST", "/tenvar/articles/" + restored["id"].dump() + "/import/cards", cards,
                                         {{"Authorization", "Bearer " + carl_}, {"Content-Type", "text/plain"}});
    ASSERT_EQ(imported.status, 200) << imported.body;
    // Both cards in the file found their copy by guid; had the restore given new guids, this would
    // be two created and none updated.
    EXPECT_EQ(imported.body, R"({"created":0,"updated":2})");

    json without = original;
    for (json& a : without["articles"]) {
        for (json& c : a["Flashcards"]) c.erase("guid");
    }
    ASSERT_EQ(Restore(dora_, without.dump()).status, 200);
    // The export is kept in a variable because a range-for over a part of a temporary would
    // outlive the temporary itself.
    const json doras = Exported(dora_);
    for (const json& c : doras["articles"][0]["Flashcards"]) {
        // Without a guid in the document the name comes from the new id of dora's card, not from
        // the id the card had in ann's library.
        EXPECT_EQ(c["guid"], "tenvar-card-" + c["id"].dump());
    }
}

// Weights reach a schedule only from a fit, which keeps them within its
// bounds: a restored file must keep within them too.
TEST_F(BackupTest, WeightsOutsideTheFitsBoundsAreRefused) {
    json good = Exported(ann_);
    // The default weights with the first and the fifth written as given
    // (JSON itself has no NaN or infinity to write them with).
    auto with_weights = [&](std::string_view first, std::string_view fifth) {
        // Weights are put together as text because the cases include NaN and 1e400, which a json
        // value could not carry into the document unchanged.
        std::string list = "[" + std::string(first);
        for (std::size_t i = 1; i < models::kWeightCount; ++i) {
            list += "," + (i == 4 ? std::string(fifth) : json(models::kDefaultWeights[i]).dump());
        }
        list += "]";
        json doc = good;
        // The string holds the place of the list and is swapped for it after dump: 9 characters,
        // the 7 letters and their two quotes. The replaced text must not occur earlier in the
        // document.
        doc["review_parameters"] = {{"weights", "WEIGHTS"}, {"retention", nullptr}};
        std::string text = doc.dump();
        text.replace(text.find("\"WEIGHTS\""), 9, list);
        return text;
    };
    struct Case {
        std::string_view name;
        std::string document;
        std::string error;
    };
    const Case cases[] = {
        {"NaN", with_weights("NaN", "6.4133"), "line 1: not a JSON document"},
        {"infinity", with_weights("Infinity", "6.4133"), "line 1: not a JSON document"},
        {"a number past a double", with_weights("0.212", "1e400"),
         "not a JSON document: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {"the largest double", with_weights("0.212", "1.7976931348623157e308"),
         "review_parameters.weights[4]: must be a number from 1.0 to 10.0"},
        {"below its bound", with_weights("-0.5", "6.4133"),
         "review_parameters.weights[0]: must be a number from 0.001 to 100.0"},
        {"zero", with_weights("0", "6.4133"), "review_parameters.weights[0]: must be a number from 0.001 to 100.0"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Restore(carl_, c.document);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.name;
    }
    // A document refused for its weights alone must not leave its articles behind either.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM articles WHERE username = 'carl'"), "0");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM review_parameters WHERE username = 'carl'"), "0");

    // The defaults are within the bounds, and restore.
    HttpResponse r = Restore(carl_, with_weights("0.212", "6.4133"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(app_.SqlValue("SELECT weights IS NOT NULL FROM review_parameters WHERE username = 'carl'"), "t");
}

}  // namespace backup_e2e_test
}  // namespace tenvar::testing

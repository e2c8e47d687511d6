/*
 * Drives the review routes of a running app over HTTP and checks both the answers and the rows
 * they leave in the database. The fixture tests each get a new app, seeded with ann, bob and the
 * same eight cards, and send requests through helpers that default to ann's token. Histories are
 * posted oldest first, because a card's stored state is the base of its next review and a time
 * before the last review is refused. The last test starts the server binary itself, since it is
 * about a start that has to fail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pg.hpp"
#include "support/process.hpp"
#include "support/test_app.hpp"
#include "support/time.hpp"

namespace tenvar::testing {
namespace review_e2e_test {

using json = nlohmann::ordered_json;  // member order is part of the answer

constexpr int64_t kDay = 86400;

// ann owns the live articles 1 and 4 and the deleted article 2; bob owns 3.
// Cards 30, 33, 36 (article 1) and 34, 37 (article 4) are ann's; 31 is bob's,
// 32 sits under ann's deleted article and 35 is itself deleted.
constexpr std::string_view kFixture = R"sql(
INSERT INTO articles (id, username, name, deleted_at) VALUES (1, 'ann', 'first', NULL),
    (2, 'ann', 'gone', now()), (3, 'bob', 'bobs', NULL), (4, 'ann', 'fourth', NULL);
INSERT INTO article_flashcards (id, article_id, answer, question, tries, wrong, created_at, deleted_at) VALUES
    (30, 1, 'a30', 'q30', 4, 2, '2020-01-01T00:00:00Z', NULL),
    (31, 3, 'a31', 'q31', 0, 0, '2018-01-01T00:00:00Z', NULL),
    (32, 2, 'a32', 'q32', 0, 0, '2018-01-01T00:00:00Z', NULL),
    (33, 1, 'a33', 'q33', 0, 0, '2021-01-01T00:00:00Z', NULL),
    (34, 4, 'a34', 'q34', 0, 0, '2021-01-01T00:00:00Z', NULL),
    (35, 1, 'a35', 'q35', 0, 0, '2018-01-01T00:00:00Z', now()),
    (36, 1, 'a36', 'q36', 0, 0, '2022-01-01T00:00:00Z', NULL),
    (37, 4, 'a37', 'q37', 0, 0, '2019-01-01T00:00:00Z', NULL);
)sql";

// A text that does not parse is reported here without stopping the test; the caller goes on with a
// default Time, so later failures may stem from this one.
Time At(std::string_view text) {
    std::optional<Time> t = ParseRfc3339(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(Time{});
}

// The time is taken by value, so the caller's stays as it was. Negative seconds go back:
// Shift(now, -10 * kDay) is the same UTC time of day ten days ago.
Time Shift(Time t, int64_t seconds) {
    t.unix_seconds += seconds;
    return t;
}

class ReviewTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, and app_ with it, which is why the
    // fixed card ids can be inserted again and no test starts with another's reviews. User returns
    // the token that later requests carry.
    ReviewTest() {
        ann_ = app_.User("ann");
        bob_ = app_.User("bob");
        app_.Sql(kFixture);
    }

    HttpResponse Review(uint64_t id, std::string_view body, const std::string& token = "") {
        // An empty token stands for ann, so this helper cannot send a request without a token.
        return app_.Json("POST", "/tenvar/review/" + std::to_string(id), body, token.empty() ? ann_ : token);
    }

    // A review that must succeed; its answer.
    json Reviewed(uint64_t id, int grade, const Time& at) {
        json body = {{"grade", grade}, {"reviewed_at", FormatRfc3339(at)}};
        HttpResponse r = Review(id, body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        // With exceptions off, a body that is not JSON parses to a discarded value instead of
        // throwing.
        return json::parse(r.body, nullptr, false);
    }

    std::vector<uint64_t> QueueIds(std::string_view query) {
        HttpResponse r = app_.Json("GET", "/tenvar/review/due" + std::string(query), "", ann_);
        EXPECT_EQ(r.status, 200) << query << " " << r.body;
        std::vector<uint64_t> ids;
        json list = json::parse(r.body, nullptr, false);
        // An error answer is an object, whose members have no flashcard to read. The status check
        // above has already reported it, so an empty result cannot pass for an empty queue.
        if (!list.is_array()) return ids;
        for (const json& e : list) ids.push_back(e["flashcard"]["id"].get<uint64_t>());
        return ids;
    }

    // What a review may change, as one text.
    std::string Written() const {
        // The ORDER BY inside each string_agg fixes the row order, so unchanged rows give the same
        // text twice. After one good review of card 30 the text begins with 30:1: and the due
        // time, then has /1/ for the single log row, then the counters, where that card reads
        // 30:5:2.
        return app_.SqlValue(
            "SELECT (SELECT string_agg(concat_ws(':', flashcard_id, review_count, due), ',' ORDER BY flashcard_id) "
            "FROM review_states) || '/' || (SELECT count(*) FROM review_logs) || '/' || "
            "(SELECT string_agg(concat_ws(':', id, tries, wrong), ',' ORDER BY id) FROM article_flashcards)");
    }

    TestApp app_;
    std::string ann_;
    std::string bob_;
};

// The reference history, moved by whole days so that it lies in the past
// whatever today is: the model counts calendar days, so the answers stay.
TEST_F(ReviewTest, AReplayedHistoryGivesTheReferenceAnswers) {
    struct Step {
        const char* reviewed_at;
        int grade;
        const char* due;
        double stability;
        double difficulty;
        int64_t elapsed_days;
    };
    // At the default 90 % retention a card waits its stability rounded to whole days: 13.826903
    // gives 14 and 28.468552 gives 28. The first row gets three days although 2.3065 rounds to
    // two, because good has to wait longer than hard, which already takes two days on a new card.
    const Step history[] = {
        {"2026-01-01T10:00:00Z", 3, "2026-01-04T10:00:00Z", 2.3065, 2.118104, 0},
        {"2026-01-04T10:00:00Z", 3, "2026-01-18T10:00:00Z", 13.826903, 2.111214, 3},
        {"2026-01-18T10:00:00Z", 1, "2026-01-20T10:00:00Z", 1.726362, 7.392238, 14},
        {"2026-01-20T10:00:00Z", 3, "2026-01-25T10:00:00Z", 5.123764, 7.380074, 2},
        {"2026-01-25T10:00:00Z", 2, "2026-02-04T10:00:00Z", 9.621794, 8.246, 5},
        {"2026-02-04T10:00:00Z", 4, "2026-03-04T10:00:00Z", 28.468552, 7.645123, 10},
    };
    // Integer division drops the part of a day, and the extra day keeps the last review, on 4
    // February at 10:00, behind the present. If now is 15 February 2026 at 00:00, the division
    // gives -10, days_back is -9 and the history moves nine days forward, so it ends on 13
    // February at 10:00.
    const int64_t days_back = (At("2026-02-05T00:00:00Z").unix_seconds - Time::Now().unix_seconds) / kDay + 1;
    const int64_t shift = -days_back * kDay;

    for (const Step& step : history) {
        SCOPED_TRACE(step.reviewed_at);
        // The steps cannot be reordered or run alone: stability, difficulty and elapsed days are
        // worked out from the state the step before has stored.
        json answer = Reviewed(30, step.grade, Shift(At(step.reviewed_at), shift));
        const json& state = answer["state"];
        EXPECT_EQ(state["status"], "review");
        EXPECT_NEAR(state["stability"].get<double>(), step.stability, 5e-5);
        EXPECT_NEAR(state["difficulty"].get<double>(), step.difficulty, 5e-5);
        EXPECT_EQ(At(state["due"].get<std::string>()), Shift(At(step.due), shift));
        EXPECT_EQ(At(state["last_review"].get<std::string>()), Shift(At(step.reviewed_at), shift));
    }
    // Each entry is grade, days since the previous review and days until the next. 1:14:2 is the
    // card graded again after 14 days and put back two days ahead; the first entry has 0 elapsed
    // days because nothing came before it.
    EXPECT_EQ(app_.SqlValue("SELECT string_agg(concat_ws(':', grade, elapsed_days, scheduled_days), ',' ORDER BY id) "
                            "FROM review_logs WHERE flashcard_id = 30"),
              "3:0:3,3:3:14,1:14:2,3:2:5,2:5:10,4:10:28");
    EXPECT_EQ(app_.SqlValue("SELECT concat_ws(':', review_count, lapse_count) FROM review_states"), "6:1");
    // The fixture starts card 30 at 4 tries and 2 wrong, so six reviews with a single again lead
    // to 10 and 3.
    EXPECT_EQ(app_.SqlValue("SELECT concat_ws(':', tries, wrong) FROM article_flashcards WHERE id = 30"), "10:3")
        << "every review is a try, the one graded again also a wrong answer";
}

TEST_F(ReviewTest, TheQueueShowsDueCardsEarliestFirstThenNewCardsOldestFirst) {
    const Time now = Time::Now();
    Reviewed(33, 1, Shift(now, -10 * kDay));  // due about nine days ago
    Reviewed(36, 1, Shift(now, -20 * kDay));  // due about nineteen days ago
    Reviewed(34, 3, Shift(now, -60));         // due in a few days: not in the queue

    // 36 has been due longer than 33, so it leads. The new cards follow by creation date, 37 from
    // 2019 before 30 from 2020; the 4 tries of card 30 do not stop it from being new, as it has no
    // review state. Cards 31, 32 and 35 have the oldest dates and would come first among the new
    // ones if owner or deletion were ignored.
    EXPECT_EQ(QueueIds(""), (std::vector<uint64_t>{36, 33, 37, 30}));
    EXPECT_EQ(QueueIds("?limit=3"), (std::vector<uint64_t>{36, 33, 37}));
    EXPECT_EQ(QueueIds("?limit=1"), (std::vector<uint64_t>{36}));
    EXPECT_EQ(QueueIds("?article_id=4"), (std::vector<uint64_t>{37}));
    EXPECT_EQ(QueueIds("?article_id=1&limit=2"), (std::vector<uint64_t>{36, 33}));
    EXPECT_EQ(QueueIds("?article_id=3"), (std::vector<uint64_t>{})) << "bob's article";
    EXPECT_EQ(QueueIds("?article_id=2"), (std::vector<uint64_t>{})) << "a deleted article";
    // The largest 64-bit id is still a valid number that matches no article, so it gives an empty
    // list, unlike the malformed ids refused below.
    EXPECT_EQ(QueueIds("?article_id=18446744073709551615"), (std::vector<uint64_t>{}));

    // One entry in full: the card as the listings show it, its article, state and the four choices.
    HttpResponse r = app_.Json("GET", "/tenvar/review/due?limit=3", "", ann_);
    json list = json::parse(r.body, nullptr, false);
    ASSERT_EQ(list.size(), 3u) << r.body;
    // With two due cards in front, the third entry is new card 37.
    const json& fresh = list[2];
    EXPECT_EQ(fresh["flashcard"]["question"], "q37");
    EXPECT_EQ(fresh["flashcard"]["answer"], "a37");
    EXPECT_EQ(fresh["flashcard"]["article_id"], 4);
    for (const char* member : {"tries", "wrong", "createdat", "updatedat", "deletedat"}) {
        EXPECT_TRUE(fresh["flashcard"].contains(member)) << member;
    }
    EXPECT_EQ(fresh["article_name"], "fourth");
    // Compared as text, which with ordered_json checks the order of the members as well as their
    // values.
    EXPECT_EQ(fresh["state"].dump(),
              R"({"status":"new","stability":null,"difficulty":null,"due":null,"last_review":null,)"
              R"("recall_probability":null,"review_count":0,"lapse_count":0})");
    EXPECT_EQ(fresh["next_days"].dump(), R"({"again":1,"hard":2,"good":3,"easy":8})");
    const json& due = list[0];
    EXPECT_EQ(due["state"]["status"], "review");
    EXPECT_EQ(due["state"]["review_count"], 1);
    double recall = due["state"]["recall_probability"].get<double>();
    EXPECT_GT(recall, 0);
    EXPECT_LT(recall, 0.9) << "overdue cards are past their 90 % point";
    for (const char* grade : {"again", "hard", "good", "easy"}) {
        Time next = At(due["next"][grade].get<std::string>());
        // A lower bound is enough: now was read before the request, so the server counts from the
        // same moment or a later one.
        EXPECT_GE(next.unix_seconds - now.unix_seconds, due["next_days"][grade].get<int64_t>() * kDay) << grade;
    }

    // The limits 0 and 101 sit just outside the accepted range; the others are not unsigned
    // numbers.
    for (const char* bad : {"?limit=0", "?limit=101", "?limit=x", "?limit=-1", "?article_id=x", "?article_id=-4"}) {
        HttpResponse refused = app_.Json("GET", std::string("/tenvar/review/due") + bad, "", ann_);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_TRUE(json::parse(refused.body, nullptr, false).contains("error")) << bad << refused.body;
    }
}

TEST_F(ReviewTest, CardsThatAreNotTheCallersAnswer404AndWriteNothing) {
    const std::string before = Written();
    // In turn: bob's card, a card under a deleted article, a deleted card, an id not in the
    // fixture and the largest 64-bit id. The identical body means a caller cannot tell another
    // learner's card from a missing one.
    for (uint64_t id : {31ull, 32ull, 35ull, 999ull, 18446744073709551615ull}) {
        HttpResponse r = Review(id, R"({"grade":3})");
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_EQ(r.body, R"({"error":"Flashcard not found"})") << id;
    }
    HttpResponse r = Review(30, R"({"grade":3})", bob_);
    EXPECT_EQ(r.status, 404) << "ann's card for bob";
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(app_.Json("GET", "/tenvar/review/due", "", bob_).body.find("q30"), std::string::npos);
}

TEST_F(ReviewTest, BadInputAnswers400AndWritesNothing) {
    const Time now = Time::Now();
    // Gives card 30 a last review two days back, which the case dated three days back then
    // precedes, and puts a state and a log row into the snapshot taken next.
    Reviewed(30, 3, Shift(now, -2 * kDay));
    const std::string before = Written();
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"grade 0", R"({"grade":0})"},
        {"grade 5", R"({"grade":5})"},
        {"a fraction", R"({"grade":2.5})"},
        {"an unknown name", R"({"grade":"meh"})"},
        {"no grade", R"({"reviewed_at":"2026-01-01T00:00:00Z"})"},
        {"a grade of the wrong type", R"({"grade":[3]})"},
        {"not JSON", "grade=3"},
        {"not an object", "[3]"},
        {"a time that is not RFC 3339", R"({"grade":3,"reviewed_at":"yesterday"})"},
        {"a time of the wrong type", R"({"grade":3,"reviewed_at":12})"},
        {"a time in the future", R"({"grade":3,"reviewed_at":")" + FormatRfc3339(Shift(now, 3600)) + "\"}"},
        {"a time before the last review",
         R"({"grade":3,"reviewed_at":")" + FormatRfc3339(Shift(now, -3 * kDay)) + "\"}"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Review(30, c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
        EXPECT_TRUE(json::parse(r.body, nullptr, false).contains("error")) << c.what << ": " << r.body;
    }
    // An id that is not a number is bad input and answers 400, whereas a well-formed id without a
    // card answers 404.
    EXPECT_EQ(app_.Json("POST", "/tenvar/review/abc", R"({"grade":3})", ann_).status, 400);
    EXPECT_EQ(Written(), before);

    // Names are accepted in any letter case, and a little clock skew is forgiven.
    json body = {{"grade", "Easy"}, {"reviewed_at", FormatRfc3339(Shift(now, 30))}};
    // Thirty seconds ahead passes, while the 3600 seconds in the cases above are refused, so the
    // allowed skew lies somewhere between.
    EXPECT_EQ(Review(30, body.dump()).status, 200);
    EXPECT_EQ(app_.SqlValue("SELECT grade FROM review_logs ORDER BY id DESC LIMIT 1"), "4");
}

TEST_F(ReviewTest, ConcurrentReviewsOfOneCardApplyOneAfterTheOther) {
    constexpr int kReviews = 8;
    std::vector<std::thread> threads;
    std::vector<int> statuses(kReviews);
    for (int i = 0; i < kReviews; ++i) {
        // The vector has its full size before the first thread starts and each thread writes its
        // own element, so no lock is needed. i is captured by value because the loop goes on
        // changing it; the statuses are read after the joins.
        threads.emplace_back([&, i] { statuses[i] = Review(30, R"({"grade":"good"})").status; });
    }
    for (std::thread& t : threads) t.join();
    for (int status : statuses) EXPECT_EQ(status, 200);
    EXPECT_EQ(app_.SqlValue("SELECT review_count FROM review_states WHERE flashcard_id = 30"),
              std::to_string(kReviews));
    // The fixture's 4 tries plus eight reviews make 12; an update lost between two threads would
    // leave fewer.
    EXPECT_EQ(app_.SqlValue("SELECT tries FROM article_flashcards WHERE id = 30"), std::to_string(4 + kReviews));
    // Each good review moves the difficulty a little: two reviews built on
    // the same old state would have left the same value twice.
    EXPECT_EQ(app_.SqlValue("SELECT count(DISTINCT difficulty) FROM review_logs"), std::to_string(kReviews));
}

TEST_F(ReviewTest, StatsCountWhatWasDone) {
    const Time now = Time::Now();
    // Card 30 is reviewed twice, and the older review has to be posted first or the second would
    // be refused.
    Reviewed(30, 3, Shift(now, -40 * kDay));  // outside every window; due long ago
    Reviewed(30, 1, Shift(now, -10 * kDay));  // 30 days: again, due about nine days ago
    Reviewed(33, 3, Shift(now, -5 * kDay));   // 7 and 30 days; due two days ago
    Reviewed(34, 2, Shift(now, -3600));       // all windows; due in two days
    ASSERT_EQ(Review(31, R"({"grade":3})", bob_).status, 200) << "bob's card: never counted for ann";

    HttpResponse r = app_.Json("GET", "/tenvar/review/stats", "", ann_);
    ASSERT_EQ(r.status, 200) << r.body;
    // Cards 30 and 33 are due, 36 and 37 are new. Hard counts as recalled, so the one review of
    // the last day has a share of 1. The 30 days hold again, good and hard, two recalled out of
    // three; the review 40 days back is left out.
    EXPECT_EQ(r.body, R"({"due_now":2,"due_today":2,"new":2,"reviewed":3,)"
                      R"("last_1_day":{"reviews":1,"recalled":1,"recalled_share":1},)"
                      R"("last_7_days":{"reviews":2,"recalled":2,"recalled_share":1},)"
                      R"("last_30_days":{"reviews":3,"recalled":2,"recalled_share":0.6666666666666666}})");

    // Deleting a card takes its state with it; its log stays as history but no longer counts.
    ASSERT_EQ(app_.Json("DELETE", "/tenvar/articles/flashcards/33", "", ann_).status, 200);
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM review_states WHERE flashcard_id = 33"), "0");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM review_logs WHERE flashcard_id = 33"), "1");
    json after = json::parse(app_.Json("GET", "/tenvar/review/stats", "", ann_).body, nullptr, false);
    // Of the two due cards 30 remains, and in the 7 days the review of 34.
    EXPECT_EQ(after["due_now"], 1);
    EXPECT_EQ(after["last_7_days"]["reviews"], 1);

    json empty = json::parse(app_.Json("GET", "/tenvar/review/stats", "", app_.User("cid")).body, nullptr, false);
    // With no reviews the share is null, as there is nothing to divide by.
    EXPECT_EQ(empty["last_30_days"].dump(), R"({"reviews":0,"recalled":0,"recalled_share":null})");
}

// Uses no fixture, because the process must exit by itself instead of coming up to serve requests.
TEST(ReviewSettingsTest, AValueOutOfRangeStopsStartUpWithAClearMessage) {
    storage::Config db = FreshDatabase();
    const std::pair<const char*, const char*> cases[] = {
        {"REVIEW_RETENTION", "0.5"},    {"REVIEW_RETENTION", "1"},        {"REVIEW_RETENTION", "0.9x"},
        {"REVIEW_RETENTION", "-0.9"},   {"REVIEW_MAX_INTERVAL", "0"},     {"REVIEW_MAX_INTERVAL", "36501"},
        {"REVIEW_MAX_INTERVAL", "ten"}, {"REVIEW_MAX_INTERVAL", "365.5"},
    };
    for (const auto& [name, value] : cases) {
        std::string dir = MakeTempDir();
        std::ofstream(dir + "/.env") << "SECRET_KEY=k\n";
        // The child gets a working database, a free port and a secret key from the .env file,
        // which leaves the setting under test as the one bad value.
        std::map<std::string, std::string> env = {{"DB_HOST", db.Host},
                                                  {"DB_PORT", db.Port},
                                                  {"DB_USER", db.User},
                                                  {"DB_PASS", db.Password},
                                                  {"DB_NAME", db.DBName},
                                                  {"DB_SSLMODE", db.SSLMode},
                                                  {"PORT", std::to_string(FreePort())},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {name, value}};
        ChildProcess server(ServerBinary(), dir, env);
        std::optional<int> status = server.Wait();
        EXPECT_TRUE(status && *status != 0) << name << "=" << value;
        // The message has to name both the setting and the text it was given, for example
        // REVIEW_RETENTION: 0.9x.
        EXPECT_NE(server.Stderr().find(std::string(name) + ": " + value), std::string::npos) << server.Stderr();
        EXPECT_EQ(server.Stdout(), "") << "stopped before touching the database";
    }
}

}  // namespace review_e2e_test
}  // namespace tenvar::testing

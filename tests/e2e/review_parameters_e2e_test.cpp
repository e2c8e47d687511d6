/*
 * Checks over HTTP that a learner's own memory weights and retention are fitted, stored and used
 * for scheduling. Two learners are simulated, one with unusual weights and one with the defaults,
 * and their reviews are posted once for the suite. The first fit of each is cached and shared, so
 * a test that goes on to change such a learner must ask for the cached fit beforehand. HandModel
 * recomputes recall, difficulty and intervals from the returned weights, giving the server's
 * schedule something independent to agree with. Other tests add learners with users and articles
 * of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "models/review_fit.hpp"
#include "models/review_simulate.hpp"
#include "support/http_client.hpp"
#include "support/test_app.hpp"
#include "support/time.hpp"

namespace tenvar::testing {
namespace review_parameters_e2e_test {

using json = nlohmann::json;
using models::Weights;

constexpr int64_t kDay = 86400;
// Enough reviews for the held-out measures to tell the unusual learner's
// weights from the defaults, few enough to post through the route in seconds;
// the average learner only has to come out no worse.
constexpr int64_t kUnusualReviews = 3000;
constexpr int64_t kAverageReviews = 2000;
// Clients posting histories at once; each card's reviews stay in order on one of them.
constexpr int kPosters = 4;
// The simulated learners start new cards over this many days, ending before today.
constexpr int64_t kSimulatedDays = 365;

// A learner who remembers unlike the average: twice the starting
// stabilities, a faster-falling curve and stability that grows after a
// recall at about a third of the usual pace.
Weights UnusualMemory() {
    Weights w = models::kDefaultWeights;
    // The first four weights are the stabilities after a first review graded again, hard, good and
    // easy.
    for (std::size_t i = 0; i < 4; ++i) w[i] *= 2;
    // HandModel uses this weight as an exponent, so growth after a recall is scaled by exp(0.5),
    // about 1.65.
    w[8] = 0.5;
    w[20] = 0.3;
    return w;
}

// The memory model written out from its definition, over the weights a fit returned.
struct HandModel {
    Weights w;
    // Has a default so that HandModel{weights} works for a learner who has not set a retention.
    double retention = 0.9;

    double Decay() const { return -w[20]; }
    // Chosen so that recall is exactly 90 % once t equals the stability. With a decay of -0.5 the
    // factor is 0.9^-2 - 1, about 0.2346, and 1.2346^-0.5 gives 0.9 again.
    double Factor() const { return std::pow(0.9, 1 / Decay()) - 1; }
    double Recall(double t, double s) const { return std::pow(1 + Factor() * t / s, Decay()); }
    // For again the exponent is 0, so the result is w[4] itself; with a positive w[5] better
    // grades start lower. The clamp keeps difficulty within 1 to 10, which NextStability relies on
    // for 11 - d to stay positive.
    double FirstDifficulty(int g) const { return std::clamp(w[4] - std::exp(w[5] * (g - 1)) + 1, 1.0, 10.0); }
    // Needs a positive s, and takes r as the chance of recall just before the review. Again
    // follows a formula of its own, whose result is capped at the old stability, so forgetting
    // cannot lengthen it.
    double NextStability(double s, double d, double r, int g) const {
        if (g == 1) {
            double next = w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp(w[14] * (1 - r));
            return std::clamp(std::min(next, s), 0.001, 36500.0);
        }
        // The last factor is 0 when r is 1, so a review at full recall leaves the stability
        // unchanged, and the closer the card was to being forgotten the more it gains. Good takes
        // the growth as it is; hard and easy scale it with a weight each.
        double growth = std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) * (std::exp(w[10] * (1 - r)) - 1);
        if (g == 2) growth *= w[15];
        if (g == 4) growth *= w[16];
        return std::clamp(s * (1 + growth), 0.001, 36500.0);
    }
    // Solves Recall for the day on which the chance falls to the retention. At 0.9 the two factors
    // cancel and the result is s rounded; with a decay of -0.5 and a retention of 0.8 it is about
    // 2.4 times s. The clamp gives at least one day.
    int64_t Interval(double s) const {
        double days = s / Factor() * (std::pow(retention, 1 / Decay()) - 1);
        return std::clamp<int64_t>(std::llround(days), 1, 36500);
    }
    // again, hard, good, easy, ordered so that each better grade waits longer.
    std::array<int64_t, 4> Ordered(const std::array<double, 4>& stabilities) const {
        std::array<int64_t, 4> d{};
        for (std::size_t i = 0; i < 4; ++i) d[i] = Interval(stabilities[i]);
        // The order of these four lines matters, as each reads values settled before it. Rounded
        // intervals of 1, 1, 2 and 8 become 1, 2, 3 and 8: again stays, hard is pushed past again,
        // good past hard, and easy is already far enough. If again came out longer than hard, it
        // would first be lowered to hard.
        d[0] = std::min(d[0], d[1]);
        d[1] = std::max(d[1], d[0] + 1);
        d[2] = std::max(d[2], d[1] + 1);
        d[3] = std::max(d[3], d[2] + 1);
        return d;
    }
    std::array<int64_t, 4> NewCardDays() const { return Ordered({w[0], w[1], w[2], w[3]}); }
    std::array<int64_t, 4> ReviewedDays(double s, double d, double t) const {
        // The four previews share one chance of recall, since it depends on the days waited and
        // the old stability and not on the grade still to be given.
        double r = Recall(t, s);
        std::array<double, 4> next{};
        for (int g = 1; g <= 4; ++g) next[static_cast<std::size_t>(g - 1)] = NextStability(s, d, r, g);
        return Ordered(next);
    }
};

// Returns the days in the same order as HandModel::Ordered, so the two arrays compare directly.
std::array<int64_t, 4> NextDays(const json& entry) {
    const json& n = entry["next_days"];
    return {n["again"].get<int64_t>(), n["hard"].get<int64_t>(), n["good"].get<int64_t>(), n["easy"].get<int64_t>()};
}

Weights WeightsOf(const json& list) {
    Weights w{};
    EXPECT_EQ(list.size(), w.size()) << list.dump();
    // Bounded by both sizes, so a list of the wrong length is reported above without reading past
    // its end; weights it lacks stay 0.
    for (std::size_t i = 0; i < w.size() && i < list.size(); ++i) w[i] = list[i].get<double>();
    return w;
}

void ExpectWithinBounds(const Weights& w) {
    const models::WeightBounds& bounds = models::FitBounds();
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_GE(w[i], bounds.low[i]) << "w" << i;
        EXPECT_LE(w[i], bounds.high[i]) << "w" << i;
    }
}

// Integer division cuts the present down to a UTC day number. At 1,000,000 seconds that is day 11,
// so one day ago at noon is 10 * 86400 + 43200 = 907,200. Whatever the hour of the test run, the
// result lies the given number of calendar days back.
Time DaysAgoAtNoon(int64_t days) {
    Time t;
    t.unix_seconds = (Time::Now().unix_seconds / kDay - days) * kDay + 12 * 3600;
    return t;
}

// One app for the suite: the simulated histories are posted once, through
// the review route, and fitted once each; the tests look at those fits.
class ReviewParametersTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The users come first because PostHistory
    // inserts an article under the name and asks for its token.
    static void SetUpTestSuite() {
        app_ = std::make_unique<TestApp>();
        unusual_ = app_->User("uma");
        average_ = app_->User("ava");
        PostHistory("uma", 1, UnusualMemory(), kUnusualReviews, 21);
        PostHistory("ava", 2, models::kDefaultWeights, kAverageReviews, 22);
    }
    // Ends the app here instead of leaving it to the destruction of static objects at program
    // exit.
    static void TearDownTestSuite() { app_.reset(); }

    // Simulates a learner with `memory` and posts every review of theirs
    // through POST /tenvar/review/:id, their cards living under article `article`.
    static void PostHistory(
        const std::string& username, int article, const Weights& memory, int64_t reviews, uint64_t seed) {
        models::SimulatedLearner learner;
        learner.memory = memory;
        learner.reviews = reviews;
        learner.seed = seed;
        learner.new_card_days = kSimulatedDays;
        // Starting 367 days back and adding new cards for 365 days keeps the first reviews behind
        // today; the route refuses a review dated in the future.
        learner.start = DaysAgoAtNoon(kSimulatedDays + 2);
        std::vector<models::CardReviews> cards = models::SimulateReviews(learner);

        // Article 1 gets card ids from 100000 and article 2 from 200000, clear of the small ids
        // other tests insert. The card at index c has the id first_id + c, which the posting
        // threads use to build their targets.
        const int64_t first_id = int64_t{article} * 100000;
        // generate_series includes its upper end, hence the - 1 to get one row per simulated card.
        app_->Sql("INSERT INTO articles (id, username, name) VALUES (" + std::to_string(article) + ", '" + username +
                  "', 'simulated');"
                  "INSERT INTO article_flashcards (id, article_id, question, answer) SELECT id, " +
                  std::to_string(article) + ", 'q', 'a' FROM generate_series(" + std::to_string(first_id) + ", " +
                  std::to_string(first_id + static_cast<int64_t>(cards.size()) - 1) + ") AS id");

        const std::string token = app_->TokenFor(username);
        std::atomic<std::size_t> next{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&] {
                HttpClient client(app_->port());
                const HeaderList headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
                // Each next++ hands out one index, so a card goes to a single thread and its
                // reviews arrive in time order, as the route demands. The counter runs past the
                // end once per thread, which is what stops the loops.
                for (std::size_t c = next++; c < cards.size(); c = next++) {
                    const std::string target = "/tenvar/review/" + std::to_string(first_id + static_cast<int64_t>(c));
                    for (const models::LoggedReview& r : cards[c]) {
                        json body = {{"grade", r.grade}, {"reviewed_at", FormatRfc3339(r.reviewed_at)}};
                        // Failures are counted and reported once after the join, instead of one
                        // message for each of thousands of posts.
                        if (client.Request("POST", target, body.dump(), headers).status != 200) ++failures;
                    }
                }
            });
        }
        // The threads hold references to the locals of this function, so they have to be joined
        // before it returns.
        for (std::thread& t : posters) t.join();
        EXPECT_EQ(failures.load(), 0) << username;
    }

    // Sends a request below /tenvar/review and expects the given status. A mismatch is reported
    // without stopping the test, and a body that is not JSON comes back as a discarded value.
    static json Call(
        std::string_view method, std::string_view path, std::string_view body, const std::string& token, int status) {
        HttpResponse r = app_->Json(method, "/tenvar/review" + std::string(path), body, token);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << body << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }

    // Each simulated learner's first fit, run once and shared by the tests that look at it.
    static const json& UnusualFit() {
        // A static local is initialised on the first call, so whichever test comes first pays for
        // the fit. The answer is a snapshot: later changes to the learner do not show in it.
        static const json fit = Call("POST", "/parameters/fit", "", unusual_, 200);
        return fit;
    }
    static const json& AverageFit() {
        static const json fit = Call("POST", "/parameters/fit", "", average_, 200);
        return fit;
    }

    static std::unique_ptr<TestApp> app_;
    // This and average_ hold the tokens of the two simulated learners, not their names.
    static std::string unusual_;
    static std::string average_;
};

std::unique_ptr<TestApp> ReviewParametersTest::app_;
std::string ReviewParametersTest::unusual_;
std::string ReviewParametersTest::average_;

TEST_F(ReviewParametersTest, AFitToALearnerUnlikeTheAverageBeatsTheDefaultsAndIsKept) {
    const json& fit = UnusualFit();
    ASSERT_TRUE(fit.is_object());
    EXPECT_EQ(fit["kept"], true);
    const double loss_before = fit["before"]["log_loss"].get<double>();
    const double loss_after = fit["after"]["log_loss"].get<double>();
    const double calibration_before = fit["before"]["calibration_error"].get<double>();
    const double calibration_after = fit["after"]["calibration_error"].get<double>();
    // Asks for a clear margin, as a merely smaller loss could come from noise: at least 0.02 less
    // log loss, and below a calibration error of 60 % of the earlier one.
    EXPECT_LT(loss_after, loss_before - 0.02) << loss_before << " -> " << loss_after;
    EXPECT_LT(calibration_after, calibration_before * 0.6) << calibration_before << " -> " << calibration_after;
    EXPECT_EQ(fit["reviews"], kUnusualReviews);
    EXPECT_GE(fit["samples"].get<int64_t>(), models::kMinFitSamples);
    EXPECT_EQ(fit["samples"], fit["train_samples"].get<int64_t>() + fit["test_samples"].get<int64_t>());
    const Weights fitted = WeightsOf(fit["weights"]);
    ExpectWithinBounds(fitted);
    EXPECT_GT(fitted[20], models::kDefaultWeights[20] + 0.05) << "the curve falls faster for this learner";

    // Kept: the fitted weights are in force, with the figures of the fit beside them.
    const json& now = fit["parameters"];
    EXPECT_EQ(now["default"], false);
    EXPECT_EQ(WeightsOf(now["weights"]), fitted);
    // Fitting changes the weights and leaves the retention at its default.
    EXPECT_EQ(now["retention"], 0.9);
    EXPECT_EQ(now["default_retention"], true);
    EXPECT_EQ(now["last_fit"]["kept"], true);
    EXPECT_EQ(now["last_fit"]["reviews"], kUnusualReviews);
    EXPECT_EQ(now["last_fit"]["after"]["log_loss"], fit["after"]["log_loss"]);
    EXPECT_EQ(now["last_fit"]["before"]["calibration"], fit["before"]["calibration"]);
    const json& good = now["curves"]["recall"]["good"];
    // The curve has one value per day from day 0 to kCurveDays, hence one more than the number of
    // days. Index 10 is therefore ten days after a first review graded good, whose stability is
    // the weight with index 2.
    ASSERT_EQ(good.size(), models::kCurveDays + 1);
    EXPECT_EQ(good[0], 1.0);
    EXPECT_NEAR(good[10].get<double>(), HandModel{fitted}.Recall(10, fitted[2]), 1e-12);

    // A reload shows them too, within the bounds of a fit.
    json got = Call("GET", "/parameters", "", unusual_, 200);
    EXPECT_EQ(got["default"], false);
    EXPECT_EQ(WeightsOf(got["weights"]), fitted);
    ExpectWithinBounds(WeightsOf(got["weights"]));
    EXPECT_EQ(got["last_fit"], now["last_fit"]);
}

TEST_F(ReviewParametersTest, TheScheduleAfterAFitUsesTheFittedWeightsAndTheLearnersRetention) {
    // Has to come before the requests below. A fit first run after them would count one review
    // more than kUnusualReviews and answer with a retention of 0.8, and the test of the fit itself
    // would fail.
    const json& fit = UnusualFit();
    ASSERT_EQ(fit["kept"], true);
    HandModel model{WeightsOf(fit["weights"])};
    app_->Sql(
        "INSERT INTO articles (id, username, name) VALUES (3, 'uma', 'fresh');"
        "INSERT INTO article_flashcards (id, article_id, question, answer, created_at) VALUES "
        "(900, 3, 'reviewed', 'a', '2020-01-01T00:00:00Z'), (901, 3, 'new', 'a', '2020-01-02T00:00:00Z')");

    // Graded good forty days ago: its stability is the fitted w2, and today's
    // chance of recall and previews follow the fitted formulas.
    const Time at = DaysAgoAtNoon(40);
    json entry = Call("POST", "/900", json({{"grade", 3}, {"reviewed_at", FormatRfc3339(at)}}).dump(), unusual_, 200);
    const double s = model.w[2];
    const double d = model.FirstDifficulty(3);
    EXPECT_NEAR(entry["state"]["stability"].get<double>(), s, 1e-9);
    EXPECT_NEAR(entry["state"]["difficulty"].get<double>(), d, 1e-9);
    EXPECT_EQ(ParseRfc3339(entry["state"]["due"].get<std::string>())->unix_seconds,
              at.unix_seconds + model.NewCardDays()[2] * kDay);
    // The review is dated forty days back, but the answer gives the chance of recall as of today.
    EXPECT_NEAR(entry["state"]["recall_probability"].get<double>(), model.Recall(40, s), 1e-12);
    EXPECT_EQ(NextDays(entry), model.ReviewedDays(s, d, 40));

    // With a retention of the learner's own, the queue offers both cards the
    // intervals that retention gives; the card's state stays as it was.
    Call("PUT", "/parameters", R"({"retention":0.8})", unusual_, 200);
    // The hand model has to follow the stored retention before the previews are compared. Recall
    // does not depend on it, so the expected stability and chance stay the same.
    model.retention = 0.8;
    // The article filter keeps the simulated cards out, leaving the due card 900 ahead of the new
    // card 901.
    HttpResponse queue = app_->Json("GET", "/tenvar/review/due?article_id=3", "", unusual_);
    json list = json::parse(queue.body, nullptr, false);
    ASSERT_EQ(list.size(), 2u) << queue.body;
    EXPECT_EQ(list[0]["flashcard"]["id"], 900);
    EXPECT_NEAR(list[0]["state"]["stability"].get<double>(), s, 1e-9);
    EXPECT_NEAR(list[0]["state"]["recall_probability"].get<double>(), model.Recall(40, s), 1e-12);
    EXPECT_EQ(NextDays(list[0]), model.ReviewedDays(s, d, 40));
    EXPECT_EQ(list[1]["flashcard"]["id"], 901);
    EXPECT_EQ(NextDays(list[1]), model.NewCardDays());
    // If both retentions rounded to the same days, the checks above would pass even with the
    // setting ignored.
    EXPECT_NE(model.NewCardDays(), (HandModel{model.w, 0.9}.NewCardDays())) << "the retention shows";
}

TEST_F(ReviewParametersTest, AFitToAnAverageLearnerDoesNotMakeThingsWorse) {
    const json& fit = AverageFit();
    const double loss_before = fit["before"]["log_loss"].get<double>();
    const double loss_after = fit["after"]["log_loss"].get<double>();
    const bool kept = fit["kept"].get<bool>();
    // Defaults are what this learner was simulated with, so the fit may end on either side of
    // them. The test accepts both and ties the decision to the strict comparison of the losses.
    EXPECT_EQ(kept, loss_after < loss_before);
    EXPECT_LT(loss_after, loss_before + 0.01);
    EXPECT_LT(fit["after"]["calibration_error"].get<double>(), fit["before"]["calibration_error"].get<double>() + 0.03);
    ExpectWithinBounds(WeightsOf(fit["weights"]));

    // Weights that did not do better are not put in force; the fit's figures are kept either way.
    const json& now = fit["parameters"];
    EXPECT_EQ(now["default"], !kept);
    EXPECT_EQ(WeightsOf(now["weights"]), kept ? WeightsOf(fit["weights"]) : models::kDefaultWeights);
    EXPECT_EQ(now["last_fit"]["kept"], kept);
}

TEST_F(ReviewParametersTest, ASecondFitOfTheSameLearnerMeanwhileAnswers409) {
    AverageFit();  // looked at by its own test, whatever runs first
    // Both requests are on the wire before the first can be answered.
    const std::string request = "POST /tenvar/review/parameters/fit HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                                average_ + "\r\nContent-Length: 0\r\n\r\n";
    // Two connections are needed, because on a single one the second request would wait for its
    // turn behind the first.
    HttpClient first(app_->port());
    HttpClient second(app_->port());
    ASSERT_TRUE(first.SendRaw(request));
    ASSERT_TRUE(second.SendRaw(request));
    std::optional<HttpResponse> a = first.ReadResponse();
    std::optional<HttpResponse> b = second.ReadResponse();
    ASSERT_TRUE(a && b);
    std::vector<int> statuses = {a->status, b->status};
    // Either request may win, so the pair is sorted before it is compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409})) << a->body << "\n" << b->body;
    const HttpResponse& refused = a->status == 409 ? *a : *b;
    EXPECT_TRUE(json::parse(refused.body, nullptr, false).contains("error")) << refused.body;

    // Once it is done, the learner may fit again.
    Call("POST", "/parameters/fit", "", average_, 200);
}

TEST_F(ReviewParametersTest, TooFewReviewsAnswer422AndStoreNothing) {
    const std::string eve = app_->User("eve");
    app_->Sql(
        "INSERT INTO articles (id, username, name) VALUES (5, 'eve', 'few');"
        "INSERT INTO article_flashcards (id, article_id, question, answer) VALUES (500, 5, 'q', 'a')");
    // Oldest first, as the route refuses a review before the last one. The three reviews yield two
    // usable samples, since the first has no earlier review to predict it from.
    for (int64_t days : {30, 20, 5}) {
        Call("POST", "/500", json({{"grade", 3}, {"reviewed_at", FormatRfc3339(DaysAgoAtNoon(days))}}).dump(), eve,
             200);
    }
    json refused = Call("POST", "/parameters/fit", "", eve, 422);
    const std::string text = refused.value("error", "");
    EXPECT_NE(text.find("2 usable"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(models::kMinFitSamples) + " needed"), std::string::npos) << text;
    const std::string none = Call("POST", "/parameters/fit", "", app_->User("fay"), 422).value("error", "");
    EXPECT_NE(none.find("0 usable"), std::string::npos) << "no reviews at all: " << none;
    // A refused fit must not leave a row behind, not even one that holds no weights.
    EXPECT_EQ(app_->SqlValue("SELECT count(*) FROM review_parameters WHERE username IN ('eve', 'fay')"), "0");
}

TEST_F(ReviewParametersTest, RetentionIsSetAndResetAndBadValuesAnswer400) {
    const std::string dee = app_->User("dee");
    app_->Sql(
        "INSERT INTO articles (id, username, name) VALUES (4, 'dee', 'own');"
        "INSERT INTO article_flashcards (id, article_id, question, answer) VALUES (400, 4, 'q', 'a')");
    auto new_card_days = [&] {
        json list = json::parse(app_->Json("GET", "/tenvar/review/due", "", dee).body, nullptr, false);
        // The learner has one card, so a list of another length is unexpected. The zeros returned
        // then match none of the expected intervals, which are at least one day.
        return list.size() == 1 ? NextDays(list[0]) : std::array<int64_t, 4>{};
    };

    json start = Call("GET", "/parameters", "", dee, 200);
    EXPECT_EQ(start["default"], true);
    EXPECT_EQ(WeightsOf(start["weights"]), models::kDefaultWeights);
    EXPECT_EQ(start["retention"], 0.9);
    EXPECT_EQ(start["default_retention"], true);
    EXPECT_TRUE(start["last_fit"].is_null());
    EXPECT_EQ(new_card_days(), (std::array<int64_t, 4>{1, 2, 3, 8}));

    json set = Call("PUT", "/parameters", R"({"retention":0.85})", dee, 200);
    EXPECT_EQ(set["retention"], 0.85);
    EXPECT_EQ(set["default_retention"], false);
    EXPECT_EQ(set["default"], true) << "the weights stay the defaults";
    // Compares the whole answer, so what PUT returns is also what a later GET reads back.
    EXPECT_EQ(Call("GET", "/parameters", "", dee, 200), set);
    EXPECT_EQ(new_card_days(), (HandModel{models::kDefaultWeights, 0.85}.NewCardDays()));

    const std::string kept = app_->SqlValue("SELECT retention FROM review_parameters WHERE username = 'dee'");
    EXPECT_EQ(kept, "0.85");
    // The first three are numbers out of range, just below 0.7 or from 0.995 up; the next three
    // have the wrong type, and the rest lack the member, are not an object or are not JSON.
    for (const char* bad :
         {R"({"retention":0.69})", R"({"retention":0.995})", R"({"retention":1})", R"({"retention":"0.9"})",
          R"({"retention":null})", R"({"retention":true})", R"({})", R"([0.9])", "retention=0.9", ""}) {
        json answer = Call("PUT", "/parameters", bad, dee, 400);
        EXPECT_TRUE(answer.contains("error")) << bad << ": " << answer.dump();
    }
    EXPECT_EQ(app_->SqlValue("SELECT retention FROM review_parameters WHERE username = 'dee'"), kept);

    json reset = Call("DELETE", "/parameters", "", dee, 200);
    // Equal to the answer from before the first PUT, so the reset restores the retention and
    // everything else in the answer. The row itself is removed, not overwritten with defaults.
    EXPECT_EQ(reset, start);
    EXPECT_EQ(app_->SqlValue("SELECT count(*) FROM review_parameters WHERE username = 'dee'"), "0");
    EXPECT_EQ(new_card_days(), (std::array<int64_t, 4>{1, 2, 3, 8}));
    EXPECT_EQ(Call("DELETE", "/parameters", "", dee, 200), start) << "nothing left to remove";
}

}  // namespace review_parameters_e2e_test
}  // namespace tenvar::testing

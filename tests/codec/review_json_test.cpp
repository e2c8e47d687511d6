/*
 * Fills review models with fixed values, runs them through the writers and compares the whole JSON
 * text, so key order, number format, escaping and nulls all count. Entry, kFlashcard and kNext
 * form one fixture: the dates and day counts computed in the first have to match the literals in
 * the other two. The fit test depends in the same way on Calibration, whose text must have its
 * filled bin where the model has it.
 */
#include "codec/review_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "codec/review_parameters_json.hpp"
#include "models/review.hpp"
#include "models/review_fit.hpp"
#include "models/review_parameters.hpp"
#include "support/time.hpp"

namespace tenvar::codec {
namespace review_json_test {

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time.
Time At(std::string_view rfc3339) { return *ParseRfc3339(rfc3339); }

// With reviewed false the card's state and the recall probability stay unset, which makes the
// queue form write nulls and the status "new". The next dates are filled in both cases.
models::ReviewEntry Entry(bool reviewed) {
    models::ReviewEntry e;
    models::ArticleFlashcards& f = e.card.flashcard;
    f.ID = 11;
    f.ArticleID = 4;
    f.Answer = "a";
    f.Question = "q";
    f.Tries = 2;
    f.Wrong = 1;
    f.CreatedAt = At("2026-01-02T03:04:05Z");
    f.UpdatedAt = At("2026-01-02T03:04:05Z");
    e.card.article_name = "On <memory>";
    if (reviewed) {
        models::ReviewState s;
        // These fractions, like 0.75 below, are exact in binary, so the expected text needs no
        // rounding.
        s.memory = {2.5, 6.125};
        s.last_review = At("2026-02-01T08:00:00Z");
        s.due = At("2026-02-04T08:00:00Z");
        s.review_count = 2;
        s.lapse_count = 1;
        e.card.state = s;
        e.recall_probability = 0.75;
    }
    // Day counts run 2, 4, 6, 8 in the order again, hard, good, easy. Added to 5 February they
    // give the 7th, 9th, 11th and 13th, the dates in kNext.
    for (std::size_t i = 0; i < e.next_due.size(); ++i) {
        e.next_days[i] = static_cast<int64_t>(i + 1) * 2;
        e.next_due[i] = models::AddDays(At("2026-02-05T08:00:00Z"), e.next_days[i]);
    }
    return e;
}

const std::string kFlashcard =
    R"({"id":11,"article_id":4,"answer":"a","question":"q","tries":2,"wrong":1,"createdat":"2026-01-02T03:04:05Z",)"
    R"("updatedat":"2026-01-02T03:04:05Z","deletedat":null})";
// Last piece of an entry: its final brace closes the object that the expected text opens before
// "flashcard".
const std::string kNext =
    R"("next":{"again":"2026-02-07T08:00:00Z","hard":"2026-02-09T08:00:00Z","good":"2026-02-11T08:00:00Z",)"
    R"("easy":"2026-02-13T08:00:00Z"},"next_days":{"again":2,"hard":4,"good":6,"easy":8}})";

TEST(ReviewJsonTest, WritesEachFormOfTheReviewState) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    auto entry = [](bool reviewed) {
        JsonWriter w;
        WriteReviewEntry(w, Entry(reviewed));
        return w.Take();
    };
    auto stored = [](bool reviewed) {
        JsonWriter w;
        WriteStoredState(w, Entry(reviewed).card.state);
        return w.Take();
    };
    // The two forms differ in more than nulls: the queue form carries status and
    // recall_probability and puts due before last_review, while the stored form has neither of
    // them and puts last_review before due. Without a state, the stored form is the bare word
    // null.
    const Case cases[] = {
        {"a new card in the queue", entry(false),
         R"({"flashcard":)" + kFlashcard + R"(,"article_name":"On \u003cmemory\u003e",)" +
             R"("state":{"status":"new","stability":null,"difficulty":null,"due":null,"last_review":null,)" +
             R"("recall_probability":null,"review_count":0,"lapse_count":0},)" + kNext},
        {"a reviewed card in the queue", entry(true),
         R"({"flashcard":)" + kFlashcard + R"(,"article_name":"On \u003cmemory\u003e",)" +
             R"("state":{"status":"review","stability":2.5,"difficulty":6.125,"due":"2026-02-04T08:00:00Z",)" +
             R"("last_review":"2026-02-01T08:00:00Z","recall_probability":0.75,"review_count":2,"lapse_count":1},)" +
             kNext},
        {"a stored state", stored(true),
         R"({"stability":2.5,"difficulty":6.125,"last_review":"2026-02-01T08:00:00Z","due":"2026-02-04T08:00:00Z",)"
         R"("review_count":2,"lapse_count":1})"},
        {"no stored state", stored(false), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.json, c.expected) << c.name;
}

TEST(ReviewJsonTest, WritesTheStatsWithAShareOnlyWhereThereWereReviews) {
    models::ReviewStats stats;
    stats.due_now = 3;
    stats.due_today = 5;
    stats.new_cards = 7;
    stats.reviewed = 9;
    // 3 recalled of 4 reviews gives 0.75 and 2 of 8 gives 0.25. With no reviews there is nothing
    // to divide by, so the share is null and not 0.
    stats.windows = {models::ReviewWindow{1, 0, 0}, models::ReviewWindow{7, 4, 3}, models::ReviewWindow{30, 8, 2}};
    JsonWriter w;
    WriteReviewStats(w, stats);
    EXPECT_EQ(w.Take(), R"({"due_now":3,"due_today":5,"new":7,"reviewed":9,)"
                        R"("last_1_day":{"reviews":0,"recalled":0,"recalled_share":null},)"
                        R"("last_7_days":{"reviews":4,"recalled":3,"recalled_share":0.75},)"
                        R"("last_30_days":{"reviews":8,"recalled":2,"recalled_share":0.25}})");
}

// Calibration of ten bins, one of them filled: empty bins write nulls.
std::string Calibration(std::string_view filled) {
    std::string text = "[";
    for (std::size_t i = 0; i < models::kCalibrationBins; ++i) {
        if (i > 0) text += ',';
        // Position 8 has to be the index that the fit test fills in its calibration arrays.
        text += i == 8 ? std::string(filled) : R"({"predicted":null,"observed":null,"count":0})";
    }
    return text + "]";
}

TEST(ReviewParametersJsonTest, WritesTheFitsFiguresAndCurves) {
    models::LearnerFit fit;
    fit.fitted_at = At("2026-02-01T08:00:00Z");
    fit.kept = true;
    fit.reviews = 120;
    fit.samples = 110;
    fit.test_samples = 11;
    fit.before.log_loss = 0.5;
    fit.before.calibration_error = 0.125;
    fit.before.calibration[8] = {0.85, 0.8, 10};
    // The copy keeps the bins and the calibration error, so both halves share one expected bins
    // text and differ just in log_loss.
    fit.after = fit.before;
    fit.after.log_loss = 0.25;
    models::WeightsAssessment assessment;
    assessment.held_out.log_loss = 0.5;
    assessment.held_out.calibration_error = 0.125;
    assessment.held_out.calibration[8] = {0.85, 0.8, 10};
    assessment.curves.first_interval_days = {1, 2, 3, 8};
    for (auto& curve : assessment.curves.recall) curve.fill(0.5);

    std::string halves = "[";
    // The bound is inclusive: a curve has kCurveDays + 1 points, t = 0 among them.
    for (std::size_t t = 0; t <= models::kCurveDays; ++t) halves += t > 0 ? ",0.5" : "0.5";
    halves += "]";
    const std::string curves = R"({"recall":{"again":)" + halves + R"(,"hard":)" + halves + R"(,"good":)" + halves +
                               R"(,"easy":)" + halves +
                               R"(},"first_interval_days":{"again":1,"hard":2,"good":3,"easy":8}})";
    const std::string bins = Calibration(R"({"predicted":0.85,"observed":0.8,"count":10})");

    JsonWriter last, none, assessed;
    WriteLastFit(last, fit);
    WriteLastFit(none, std::nullopt);
    WriteAssessment(assessed, assessment);
    EXPECT_EQ(last.Take(), R"({"fitted_at":"2026-02-01T08:00:00Z","kept":true,"reviews":120,"samples":110,)"
                           R"("test_samples":11,"before":{"log_loss":0.5,"calibration_error":0.125,"calibration":)" +
                               bins + R"(},"after":{"log_loss":0.25,"calibration_error":0.125,"calibration":)" + bins +
                               "}}");
    EXPECT_EQ(none.Take(), "null");
    EXPECT_EQ(assessed.Take(),
              R"({"log_loss":0.5,"calibration_error":0.125,"calibration":)" + bins + R"(,"curves":)" + curves + "}");
}

}  // namespace review_json_test
}  // namespace tenvar::codec

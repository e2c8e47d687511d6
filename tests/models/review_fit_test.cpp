/*
 * Checks how review weights are fitted to a learner's history, from the single prediction up to
 * the whole fit. Predictions are compared with formulas written out here, and the model's
 * derivatives with finite differences. The fit tests then feed simulated or hand-made histories to
 * FitWeights and compare the held-out measures of the starting weights (before) with those of the
 * fitted ones (after). Fixed seeds and start times keep the histories repeatable, and FitOf shares
 * a finished fit between tests that ask for the same learner. The remaining tests cover extreme
 * learners, too few samples, refused input and repeatability.
 */
#include "models/review_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/detail/dual.hpp"
#include "models/detail/memory_model.hpp"
#include "models/review_simulate.hpp"

namespace tenvar::models {
namespace review_fit_test {

// A malformed time fails the test with its text but still returns a value, so the caller can carry
// on without reading an empty optional.
Time At(const char* rfc3339) {
    std::optional<Time> t = ParseRfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(Time{});
}

// R(t, S) written out from the model's definition.
double Recall(double t, double s, double w20) {
    // The factor is chosen so that recall is exactly 0.9 when t equals s: 1 + factor is then
    // 0.9^(-1/w20), and raising that to -w20 gives 0.9 back for any w20.
    double factor = std::pow(0.9, 1 / -w20) - 1;
    return std::pow(1 + factor * t / s, -w20);
}

// A learner who remembers unlike the average: twice the starting stabilities,
// a faster-falling curve and stability that grows after a recall at about a
// third of the usual pace, so the defaults' schedule finds them recalling far
// less than it expects.
Weights UnusualMemory() {
    Weights w = kDefaultWeights;
    // The first four weights are the starting stabilities for a first grade of 1 to 4.
    for (std::size_t i = 0; i < 4; ++i) w[i] *= 2;
    // This weight enters the growth after a recall as exp(w8), so 0.5 gives a factor of about
    // 1.65.
    w[8] = 0.5;
    w[20] = 0.3;
    return w;
}

SimulatedLearner Learner(const Weights& memory, int64_t reviews, uint64_t seed) {
    SimulatedLearner learner;
    learner.memory = memory;
    learner.reviews = reviews;
    learner.seed = seed;
    learner.start = At("2026-01-01T00:00:00Z");
    return learner;
}

// Enough reviews for the held-out measures to tell the weights apart, few enough to fit quickly.
constexpr int64_t kSimulatedReviews = 4000;

const FitResult& FitOf(const Weights& memory, uint64_t seed) {
    // Fitted once per learner and shared by the tests that look at it.
    static std::map<std::pair<Weights, uint64_t>, FitResult> done;
    // The review count is not part of the key because it is the same constant for each learner
    // fitted here.
    auto key = std::make_pair(memory, seed);
    if (auto found = done.find(key); found != done.end()) return found->second;
    auto fit = FitWeights(SimulateReviews(Learner(memory, kSimulatedReviews, seed)), ScheduleSettings{});
    EXPECT_TRUE(fit) << (fit ? "" : fit.error().text);
    // A failed fit is stored as an empty result, so later callers get that instead of a second
    // attempt. Returning a reference is sound because a std::map does not move its elements when
    // others are added.
    return done.emplace(key, fit.value_or(FitResult{})).first->second;
}

void ExpectWithinBounds(const Weights& w) {
    const WeightBounds& bounds = FitBounds();
    for (std::size_t i = 0; i < kWeightCount; ++i) {
        EXPECT_GE(w[i], bounds.low[i]) << "w" << i;
        EXPECT_LE(w[i], bounds.high[i]) << "w" << i;
        // Weights 17 to 19 must come back exactly as they went in. Comparing with the defaults
        // works because the callers all start the fit from default settings.
        if (i >= 17 && i <= 19) {
            EXPECT_EQ(w[i], kDefaultWeights[i]) << "w" << i << " takes no part";
        }
    }
}

TEST(ReviewFitTest, PredictionsFollowTheFormulas) {
    // The two reference cards of the schedule's tests; their stabilities are known from there.
    const std::vector<CardReviews> cards = {
        {{3, At("2026-01-01T10:00:00Z")},
         {3, At("2026-01-04T10:00:00Z")},
         {1, At("2026-01-18T10:00:00Z")},
         {3, At("2026-01-20T10:00:00Z")},
         {2, At("2026-01-25T10:00:00Z")},
         {4, At("2026-02-04T10:00:00Z")}},
        {{4, At("2026-03-01T08:00:00Z")},
         {3, At("2026-03-05T08:00:00Z")},
         {3, At("2026-03-05T20:00:00Z")},  // the same day: not a sample, and the card carries on without it
         {1, At("2026-06-01T08:00:00Z")}},
    };
    struct Expected {
        std::size_t card, review;
        int64_t days;
        double stability;
        bool recalled;
    };
    // A card's first review gives no sample, as there is nothing to predict from yet. Card 1 skips
    // from review 1 to review 3 because review 2 fell on the same day, and 5 March to 1 June makes
    // the 88 days. Only grade 1 counts as not recalled, so the hard review 4 of card 0 is still a
    // recall.
    const Expected expected[] = {
        {0, 1, 3, 2.3065, true},      {0, 2, 14, 13.826903, false}, {0, 3, 2, 1.726362, true},
        {0, 4, 5, 5.123764, true},    {0, 5, 10, 9.621794, true},   {1, 1, 4, 8.2956, true},
        {1, 3, 88, 26.194801, false},
    };
    std::vector<RecallSample> samples = PredictRecall(cards, kDefaultWeights);
    // Stops the test on a wrong count, since the loop below uses the same index for both lists.
    ASSERT_EQ(samples.size(), std::size(expected));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i].card, e.card);
        EXPECT_EQ(samples[i].review, e.review);
        EXPECT_EQ(samples[i].elapsed_days, e.days);
        EXPECT_EQ(samples[i].recalled, e.recalled);
        EXPECT_NEAR(samples[i].predicted, Recall(static_cast<double>(e.days), e.stability, kDefaultWeights[20]), 1e-6);
    }

    // With a learner's own weights, the second sample of a card first graded good, by hand.
    const Weights w = UnusualMemory();
    // The times of day are chosen to show that dates are counted, not hours: the first gap is an
    // hour short of four days yet counts as 4, and the second is fifteen and a half days yet
    // counts as 15.
    const std::vector<CardReviews> card = {
        {{3, At("2026-01-01T10:00:00Z")}, {3, At("2026-01-05T09:00:00Z")}, {2, At("2026-01-20T22:00:00Z")}}};
    double s0 = w[2];
    // The factor 2 is the first grade, 3, less one.
    double d0 = w[4] - std::exp(w[5] * 2) + 1;
    double r1 = Recall(4, s0, w[20]);
    // Growth shrinks with higher difficulty and higher stability, and rises the less likely the
    // recall was. A good grade has no extra hard or easy factor, which keeps the hand calculation
    // this short.
    double s1 = s0 * (1 + std::exp(w[8]) * (11 - d0) * std::pow(s0, -w[9]) * (std::exp(w[10] * (1 - r1)) - 1));
    std::vector<RecallSample> own = PredictRecall(card, w);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_NEAR(own[0].predicted, r1, 1e-12);
    // The last review's grade, hard, has no influence here, because a prediction is made from the
    // state before the review.
    EXPECT_NEAR(own[1].predicted, Recall(15, s1, w[20]), 1e-12);
}

TEST(ReviewFitTest, GradientMatchesFiniteDifferences) {
    // A card first graded good, then through a lapse, a hard and an easy review: w2, w4..w16 and w20 take
    // part (w0, w1 and w3 start cards of the other first grades).
    struct Review {
        int grade;
        double days;
    };
    // The first entry's days are never read, as the loop over the history starts at its second
    // entry.
    const Review history[] = {{3, 0}, {1, 9}, {2, 2}, {4, 6}, {3, 20}};
    constexpr std::size_t kUsed = 18;
    // Maps the 18 derivative slots to weights: slots 0 to 16 are w0 to w16, and slot 17 is w20,
    // skipping the three that take no part.
    auto index = [](std::size_t j) { return j < 17 ? j : 20; };
    // Generic over the model's number type, so the very same steps run once with derivatives and
    // once with plain doubles.
    auto last_recall = [&](const auto& model) {
        auto s = model.InitialStability(history[0].grade);
        auto d = model.InitialDifficulty(history[0].grade);
        for (std::size_t k = 1; k < std::size(history); ++k) {
            auto r = model.Recall(history[k].days, s);
            // Kept aside until the difficulty is updated: the new stability must be worked out
            // from the difficulty and stability as they were before this review.
            auto next_s = model.NextStability(s, d, r, history[k].grade);
            d = model.NextDifficulty(d, history[k].grade);
            s = next_s;
        }
        return model.Recall(30, s);
    };
    // No clamp is reached on this path, so every partial derivative exists; w7 is raised from its
    // near-zero default so that its term weighs.
    Weights w = kDefaultWeights;
    w[7] = 0.05;
    using Grad = detail::Dual<kUsed>;
    std::array<Grad, kWeightCount> dw;
    for (std::size_t i = 0; i < kWeightCount; ++i) dw[i] = Grad(w[i]);
    // All weights were first set as constants; this turns the 18 used ones into inputs, each with
    // a derivative slot of its own.
    for (std::size_t j = 0; j < kUsed; ++j) dw[index(j)] = Grad::Input(w[index(j)], j);
    Grad exact = last_recall(detail::MemoryModel<Grad>(dw));
    // Carrying derivatives along must not change the value itself.
    EXPECT_NEAR(exact.v, last_recall(detail::MemoryModel<double>(w)), 1e-12);
    for (std::size_t j = 0; j < kUsed; ++j) {
        // The step grows with the weight so that it is not lost in rounding: a weight of 0.05
        // moves by 1e-6, one of 8 by 8e-6.
        const double h = 1e-6 * std::max(1.0, std::abs(w[index(j)]));
        Weights up = w;
        Weights down = w;
        up[index(j)] += h;
        down[index(j)] -= h;
        double numeric =
            (last_recall(detail::MemoryModel<double>(up)) - last_recall(detail::MemoryModel<double>(down))) / (2 * h);
        // The tolerance has an absolute part for derivatives near zero and a relative part for
        // larger ones; at 0.5 it allows 5.1e-5.
        EXPECT_NEAR(exact.d[j], numeric, 1e-6 + 1e-4 * std::abs(numeric)) << "w" << index(j);
    }
}

TEST(ReviewFitTest, FitBeatsTheDefaultsForALearnerUnlikeTheAverage) {
    const FitResult& fit = FitOf(UnusualMemory(), 11);
    const HeldOutMeasures& before = fit.before.held_out;
    const HeldOutMeasures& after = fit.after.held_out;
    EXPECT_TRUE(fit.kept);
    // The margins ask for a clear gain, not a lucky one: the loss must fall by more than 0.02 and
    // the calibration error by more than 40 percent.
    EXPECT_LT(after.log_loss, before.log_loss - 0.02) << before.log_loss << " -> " << after.log_loss;
    EXPECT_LT(after.calibration_error, before.calibration_error * 0.6)
        << before.calibration_error << " -> " << after.calibration_error;
    // The weights move the way the learner differs.
    EXPECT_GT(fit.after.weights[20], kDefaultWeights[20] + 0.05);
    EXPECT_GT(fit.after.weights[2], kDefaultWeights[2] * 1.2);
    // Plans a review of the same remembered card under the given weights and returns the stability
    // after grade 3, at index 2, so any difference comes from the weights alone.
    auto grown = [](const Weights& w) {
        ScheduleSettings settings;
        settings.weights = w;
        Time at = At("2026-01-01T00:00:00Z");
        return Plan(ReviewedMemory{{10, 5}, at}, AddDays(at, 10), settings).memory[2].stability;
    };
    EXPECT_LT(grown(fit.after.weights), grown(kDefaultWeights) * 0.8) << "a recall strengthens this learner less";
    EXPECT_EQ(fit.before.weights, kDefaultWeights);
    ExpectWithinBounds(fit.after.weights);
}

TEST(ReviewFitTest, AnAverageLearnerDoesNotGetWorse) {
    // This learner's reviews are generated from the defaults themselves, so a fit has little but
    // noise to gain from.
    const FitResult& fit = FitOf(kDefaultWeights, 12);
    EXPECT_TRUE(!fit.kept || fit.after.held_out.log_loss <= fit.before.held_out.log_loss)
        << "kept weights always predict the held-out samples better";
    // Within noise of the defaults, whichever is kept.
    EXPECT_LT(fit.after.held_out.log_loss, fit.before.held_out.log_loss + 0.01);
    EXPECT_LT(fit.after.held_out.calibration_error, fit.before.held_out.calibration_error + 0.03);
    ExpectWithinBounds(fit.after.weights);
}

TEST(ReviewFitTest, HeldOutSamplesAreTheLatestTenth) {
    std::vector<CardReviews> cards = SimulateReviews(Learner(UnusualMemory(), 600, 5));
    auto fit = FitWeights(cards, ScheduleSettings{});
    ASSERT_TRUE(fit) << fit.error().text;
    std::vector<RecallSample> samples = PredictRecall(cards, kDefaultWeights);
    ASSERT_EQ(static_cast<int64_t>(samples.size()), fit->usable_samples);
    EXPECT_EQ(fit->train_samples + fit->test_samples, fit->usable_samples);
    // The tenth is rounded up: 95 usable samples hold out 10, and 90 hold out 9.
    EXPECT_EQ(fit->test_samples, (fit->usable_samples + 9) / 10);
    EXPECT_EQ(fit->reviews, 600);
    // Makes sure the simulated history contains the same-day case at all, since such reviews count
    // as reviews but not as samples.
    EXPECT_GT(fit->same_day_reviews, 0);

    // The current weights' held-out loss is the mean over the latest samples by review time.
    auto time_of = [&](const RecallSample& s) { return cards[s.card][s.review].reviewed_at.unix_seconds; };
    // A stable sort leaves samples of the same moment in the order they were predicted, so the cut
    // before the latest tenth falls in a definite place.
    std::stable_sort(samples.begin(), samples.end(),
                     [&](const RecallSample& a, const RecallSample& b) { return time_of(a) < time_of(b); });
    double loss = 0;
    for (std::size_t i = samples.size() - static_cast<std::size_t>(fit->test_samples); i < samples.size(); ++i) {
        // Keeps the logarithm finite: a certain prediction that turns out wrong costs at most
        // -ln(0.0001), about 9.2.
        double p = std::clamp(samples[i].predicted, 1e-4, 1 - 1e-4);
        loss -= samples[i].recalled ? std::log(p) : std::log(1 - p);
    }
    EXPECT_NEAR(fit->before.held_out.log_loss, loss / static_cast<double>(fit->test_samples), 1e-12);
    // The bins' counts must add up to the held-out samples, so none may be missing from the
    // calibration.
    int64_t binned = 0;
    for (const CalibrationBin& bin : fit->before.held_out.calibration) binned += bin.count;
    EXPECT_EQ(binned, fit->test_samples);
}

TEST(ReviewFitTest, CurvesShowANewCardUnderEachSetOfWeights) {
    const FitResult& fit = FitOf(UnusualMemory(), 11);
    // A new card's waits at the default retention with the defaults, as the schedule offers them.
    EXPECT_EQ(fit.before.curves.first_interval_days, (std::array<int64_t, kGradeCount>{1, 2, 3, 8}));
    for (const WeightsAssessment* side : {&fit.before, &fit.after}) {
        for (std::size_t g = 0; g < kGradeCount; ++g) {
            const auto& curve = side->curves.recall[g];
            EXPECT_EQ(curve[0], 1);
            for (std::size_t t = 1; t < curve.size(); ++t) {
                // A new card's stability is simply the starting weight for its first grade, so
                // index g serves both the curve and the weight.
                EXPECT_DOUBLE_EQ(curve[t], RecallProbability(static_cast<double>(t), side->weights[g], side->weights));
            }
        }
    }
}

TEST(ReviewFitTest, ExtremeLearnersStayWithinBounds) {
    struct Case {
        const char* what;
        int grade;
        int64_t gap_days;
    };
    const Case cases[] = {
        {"forgets everything, even the next day", 1, 1},
        {"remembers everything, even after years", 4, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sixty cards of four reviews give three samples each, 180 in all, which is enough for a
        // fit to be accepted.
        std::vector<CardReviews> cards(60);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            Time at = At("2020-01-01T12:00:00Z");
            // Cards begin a day apart, so that they do not all share the same review times.
            at.unix_seconds += static_cast<int64_t>(i) * 86400;
            for (int k = 0; k < 4; ++k) {
                cards[i].push_back(LoggedReview{c.grade, at});
                at = AddDays(at, c.gap_days);
            }
        }
        auto fit = FitWeights(cards, ScheduleSettings{});
        ASSERT_TRUE(fit) << fit.error().text;
        ExpectWithinBounds(fit->after.weights);
        // Equality is allowed, since the fit may end up no better than the weights it began with.
        EXPECT_LE(fit->after.held_out.log_loss, fit->before.held_out.log_loss);
    }
}

TEST(ReviewFitTest, TooFewSamplesAnswerHowManyAreNeeded) {
    // Each card gives one sample; a review later the same day gives none.
    for (int64_t usable : {0, 1, 99}) {
        std::vector<CardReviews> cards;
        for (int64_t i = 0; i < usable; ++i) {
            // The second review comes eight hours after the first, on the same day, so only the
            // third one yields a sample.
            cards.push_back(
                {{3, At("2026-01-01T10:00:00Z")}, {3, At("2026-01-01T18:00:00Z")}, {3, At("2026-01-04T10:00:00Z")}});
        }
        cards.push_back({{3, At("2026-01-01T10:00:00Z")}});  // seen once: nothing to predict
        auto fit = FitWeights(cards, ScheduleSettings{});
        ASSERT_FALSE(fit);
        EXPECT_EQ(fit.error().kind, FitError::Kind::kTooFewSamples);
        EXPECT_EQ(fit.error().usable_samples, usable);
        // The error carries the total that is required, not how many are still lacking.
        EXPECT_EQ(fit.error().needed_samples, kMinFitSamples);
    }
}

TEST(ReviewFitTest, InvalidInputIsRefused) {
    // Each case copies this history and spoils one thing, so a refusal can be traced to that one
    // change.
    const std::vector<CardReviews> fine = SimulateReviews(Learner(kDefaultWeights, 300, 3));
    struct Case {
        const char* what;
        std::vector<CardReviews> cards;
        ScheduleSettings settings;
    };
    std::vector<Case> cases;
    for (int grade : {0, 5}) {
        Case c{"a grade outside 1-4", fine, {}};
        c.cards[0][0].grade = grade;
        cases.push_back(c);
    }
    cases.push_back({"a retention below its range", fine, {0.5, 36500}});
    cases.push_back({"a longest wait of no days", fine, {0.9, 0}});
    Case nan{"weights that are not numbers", fine, {}};
    // Weight 18 takes no part in the fit, yet a value that is not a number is refused there too.
    nan.settings.weights[18] = std::numeric_limits<double>::quiet_NaN();
    cases.push_back(nan);
    Case no_decay{"a curve that never falls", fine, {}};
    no_decay.settings.weights[20] = 0;
    cases.push_back(no_decay);
    Case many{"more reviews than one fit reads", fine, {}};
    // One card already holds the maximum, so together with the reviews in fine the total goes over
    // the limit.
    many.cards.push_back(CardReviews(kMaxFitReviews, LoggedReview{3, At("2026-01-01T10:00:00Z")}));
    cases.push_back(many);
    for (const Case& c : cases) {
        auto fit = FitWeights(c.cards, c.settings);
        ASSERT_FALSE(fit) << c.what;
        EXPECT_EQ(fit.error().kind, FitError::Kind::kInvalidInput) << c.what;
    }
}

TEST(ReviewFitTest, TheSameReviewsGiveTheSameFit) {
    const std::vector<CardReviews> cards = SimulateReviews(Learner(UnusualMemory(), 800, 9));
    auto first = FitWeights(cards, ScheduleSettings{});
    auto second = FitWeights(cards, ScheduleSettings{});
    ASSERT_TRUE(first && second);
    // Compared exactly, without a tolerance: the fit must not depend on anything that varies
    // between two runs, such as an unseeded random order.
    EXPECT_EQ(first->after.weights, second->after.weights);
    EXPECT_EQ(first->after.held_out.log_loss, second->after.held_out.log_loss);
    EXPECT_EQ(first->after.held_out.calibration_error, second->after.held_out.calibration_error);
    EXPECT_EQ(first->kept, second->kept);
}

}  // namespace review_fit_test
}  // namespace tenvar::models

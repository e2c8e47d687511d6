#include "models/review_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/detail/dual.hpp"
#include "models/detail/memory_model.hpp"
#include "models/detail/review_fit_data.hpp"

namespace tenvar::models {

namespace {

using detail::FitCard;
using detail::FitData;
using detail::FitStep;

// The weights that take part in the day-based model: w0..w16 and w20.
constexpr std::size_t kFreeCount = 18;
constexpr std::array<std::size_t, kFreeCount> kFreeWeights = {0, 1,  2,  3,  4,  5,  6,  7,  8,
                                                              9, 10, 11, 12, 13, 14, 15, 16, 20};
using Grad = detail::Dual<kFreeCount>;
using Model = detail::MemoryModel<double>;
using GradModel = detail::MemoryModel<Grad>;
using Gradient = std::array<double, kFreeCount>;

// The typical spread of each weight across learners: the pull on a weight
// grows with the square of its distance from the default in these units.
constexpr Weights kSpread = {6.43, 9.66, 17.58, 27.85, 0.57, 0.28, 0.6,  0.12, 0.39, 0.18, 0.33,
                             0.3,  0.09, 0.16,  0.57,  0.25, 1.03, 0.31, 0.32, 0.14, 0.27};
// Strength of that pull, per sample: few samples cannot drag the weights far.
constexpr double kPull = 1;
// A prediction of exactly 0 or 1 that turns out wrong would cost an infinite loss.
constexpr double kMinPrediction = 1e-4;
constexpr double kMaxPrediction = 1 - 1e-4;
// A first grade's starting stability is fitted from data only with this many cards behind it.
constexpr std::size_t kMinCardsPerFirstStability = 30;
// A first stability's fit is pulled towards the default by a log-normal prior
// of this spread (one e-fold): a few dozen cards all recalled at one short wait
// say little about how long they would last, and would otherwise drive it to
// its upper bound.
constexpr double kFirstStabilityLogSpread = 1;
// Points of the coarse scan, then rounds of golden-section refinement, of that one-dimensional fit.
constexpr int kStabilityScanPoints = 64;
constexpr int kStabilityRefineRounds = 40;
// Adam: the usual moment decays; a step moves a weight by at most about the learning rate.
constexpr double kLearningRate = 0.04;
constexpr double kBeta1 = 0.9;
constexpr double kBeta2 = 0.999;
constexpr double kAdamEpsilon = 1e-8;
// Cards per step: enough for a steady gradient, few enough for many steps per pass.
constexpr std::size_t kBatchCards = 256;
// Passes over the training cards: at least a few, more when the data give few steps per pass.
constexpr int kMinEpochs = 5;
constexpr int kMaxEpochs = 64;
constexpr int kMinSteps = 128;
// Fixed, so that a fit is deterministic.
constexpr uint64_t kShuffleSeed = 0x5eed'f5a5'2026'0001;

constexpr WeightBounds MakeBounds() {
    WeightBounds b;
    b.low = kDefaultWeights;
    b.high = kDefaultWeights;  // w17..w19 stay pinned at their defaults
    for (std::size_t i = 0; i < 4; ++i) {
        b.low[i] = 0.001;
        b.high[i] = 100;
    }
    constexpr std::pair<double, double> kRest[] = {{1, 10},  {0.001, 4},   {0.001, 4}, {0.001, 0.75}, {0, 4.5},
                                                   {0, 0.8}, {0.001, 3.5}, {0.001, 5}, {0.001, 0.25}, {0.001, 0.9},
                                                   {0, 4},   {0, 1},       {1, 6}};
    for (std::size_t i = 0; i < std::size(kRest); ++i) {
        b.low[4 + i] = kRest[i].first;
        b.high[4 + i] = kRest[i].second;
    }
    b.low[20] = 0.1;
    b.high[20] = 0.8;
    return b;
}
constexpr WeightBounds kBounds = MakeBounds();

// splitmix64: a small, portable generator, so that shuffles are the same everywhere.
struct Shuffler {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    template <class T>
    void Shuffle(std::vector<T>& v) {
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[Next() % i]);
    }
};

double KeepPrediction(double p) { return std::clamp(p, kMinPrediction, kMaxPrediction); }

double LogLoss(double p, bool recalled) {
    p = KeepPrediction(p);
    return recalled ? -std::log(p) : -std::log(1 - p);
}

// Replays a card's used reviews, calling on_sample(k, r) with the predicted
// recall r at each sample k in [1, stop). The state is carried only as far as
// a later sample needs it.
template <class T, class OnSample>
void ReplayCard(const detail::MemoryModel<T>& m, const FitStep* steps, std::size_t stop, OnSample&& on_sample) {
    int g = steps[0].grade;
    T s = m.InitialStability(g);
    T d = m.InitialDifficulty(g);
    for (std::size_t k = 1; k < stop; ++k) {
        T r = m.Recall(steps[k].elapsed_days, s);
        on_sample(k, r);
        if (k + 1 == stop) break;
        g = steps[k].grade;
        T next_s = m.NextStability(s, d, r, g);
        d = m.NextDifficulty(d, g);
        s = next_s;
    }
}

double Penalty(const Weights& w) {
    double sum = 0;
    for (std::size_t i : kFreeWeights) {
        double z = (w[i] - kDefaultWeights[i]) / kSpread[i];
        sum += z * z;
    }
    return kPull * sum;
}

// The objective on the training samples: mean log loss plus the pull towards the defaults.
double TrainObjective(const FitData& data, const Weights& w) {
    const Model m(w);
    double loss = 0;
    for (const FitCard& card : data.cards) {
        const FitStep* steps = data.steps.data() + card.begin;
        ReplayCard(m, steps, card.first_test,
                   [&](std::size_t k, double r) { loss += LogLoss(r, !CountsAsWrong(steps[k].grade)); });
    }
    auto n = static_cast<double>(data.train_samples);
    return (loss + Penalty(w)) / n;
}

// Adds the gradient of the summed log loss over the training samples of `card` to `grad`.
void AddCardGradient(const GradModel& m, const FitData& data, const FitCard& card, Gradient& grad) {
    const FitStep* steps = data.steps.data() + card.begin;
    ReplayCard(m, steps, card.first_test, [&](std::size_t k, const Grad& r) {
        if (r.v <= kMinPrediction || r.v >= kMaxPrediction) return;  // held at the limit: no slope
        double slope = !CountsAsWrong(steps[k].grade) ? -1 / r.v : 1 / (1 - r.v);
        for (std::size_t i = 0; i < kFreeCount; ++i) grad[i] += slope * r.d[i];
    });
}

GradModel GradientModel(const Weights& w) {
    std::array<Grad, kWeightCount> dw;
    for (std::size_t i = 0; i < kWeightCount; ++i) dw[i] = Grad(w[i]);
    for (std::size_t j = 0; j < kFreeCount; ++j) dw[kFreeWeights[j]] = Grad::Input(w[kFreeWeights[j]], j);
    return GradModel(dw);
}

void KeepWithinBounds(Weights& w) {
    for (std::size_t i = 0; i < kWeightCount; ++i) w[i] = std::clamp(w[i], kBounds.low[i], kBounds.high[i]);
}

// The stability that best explains the second reviews of the cards first
// graded `grade`, under the decay of `w`; nullopt with too few such cards.
std::optional<double> FitFirstStability(const FitData& data, const Weights& w, int grade) {
    std::vector<std::pair<double, bool>> outcomes;
    for (const FitCard& card : data.cards) {
        const FitStep* steps = data.steps.data() + card.begin;
        if (steps[0].grade != grade || card.first_test < 2) continue;
        outcomes.emplace_back(steps[1].elapsed_days, !CountsAsWrong(steps[1].grade));
    }
    if (outcomes.size() < kMinCardsPerFirstStability) return std::nullopt;
    const Model m(w);
    auto i = static_cast<std::size_t>(grade - 1);
    const double log_default = std::log(kDefaultWeights[i]);
    auto loss = [&](double log_s) {
        double s = std::exp(log_s);
        double z = (log_s - log_default) / kFirstStabilityLogSpread;
        double sum = z * z / 2;
        for (const auto& [t, recalled] : outcomes) sum += LogLoss(m.Recall(t, s), recalled);
        return sum;
    };
    const double lo = std::log(kBounds.low[i]);
    const double hi = std::log(kBounds.high[i]);
    const double step = (hi - lo) / (kStabilityScanPoints - 1);
    int best = 0;
    double best_loss = loss(lo);
    for (int k = 1; k < kStabilityScanPoints; ++k) {
        double l = loss(lo + k * step);
        if (l < best_loss) {
            best_loss = l;
            best = k;
        }
    }
    double a = lo + std::max(best - 1, 0) * step;
    double b = lo + std::min(best + 1, kStabilityScanPoints - 1) * step;
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double x1 = b - ratio * (b - a);
    double x2 = a + ratio * (b - a);
    double f1 = loss(x1);
    double f2 = loss(x2);
    for (int round = 0; round < kStabilityRefineRounds; ++round) {
        if (f1 < f2) {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - ratio * (b - a);
            f1 = loss(x1);
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + ratio * (b - a);
            f2 = loss(x2);
        }
    }
    double x = (a + b) / 2;
    if (loss(x) > best_loss) x = lo + best * step;
    return std::clamp(std::exp(x), kBounds.low[i], kBounds.high[i]);
}

Weights StartingWeights(const FitData& data) {
    Weights w = kDefaultWeights;
    for (int g = 1; g <= kGradeCount; ++g) {
        if (auto s = FitFirstStability(data, kDefaultWeights, g)) w[static_cast<std::size_t>(g - 1)] = *s;
    }
    return w;
}

Weights Fit(const FitData& data) {
    Weights w = StartingWeights(data);
    Weights best = w;
    double best_objective = TrainObjective(data, w);

    std::vector<uint32_t> order;
    for (std::size_t c = 0; c < data.cards.size(); ++c) {
        if (data.cards[c].first_test > 1) order.push_back(static_cast<uint32_t>(c));
    }
    const std::size_t batches = (order.size() + kBatchCards - 1) / kBatchCards;
    const int epochs = std::clamp(static_cast<int>((kMinSteps + batches - 1) / batches), kMinEpochs, kMaxEpochs);
    const auto total_steps = static_cast<double>(batches) * epochs;
    const double n = static_cast<double>(data.train_samples);

    Gradient moment{};
    Gradient second{};
    Shuffler shuffler{kShuffleSeed};
    int step = 0;
    for (int epoch = 0; epoch < epochs; ++epoch) {
        shuffler.Shuffle(order);
        for (std::size_t b = 0; b < batches; ++b) {
            const GradModel m = GradientModel(w);
            Gradient grad{};
            int64_t samples = 0;
            std::size_t end = std::min(order.size(), (b + 1) * kBatchCards);
            for (std::size_t c = b * kBatchCards; c < end; ++c) {
                const FitCard& card = data.cards[order[c]];
                AddCardGradient(m, data, card, grad);
                samples += static_cast<int64_t>(card.first_test) - 1;
            }
            bool finite = true;
            for (std::size_t j = 0; j < kFreeCount; ++j) {
                std::size_t i = kFreeWeights[j];
                grad[j] = grad[j] / static_cast<double>(samples) +
                          2 * kPull * (w[i] - kDefaultWeights[i]) / (kSpread[i] * kSpread[i]) / n;
                finite = finite && std::isfinite(grad[j]);
            }
            ++step;
            if (!finite) continue;
            // Cosine annealing: large steps first, settling towards zero at the end.
            double rate = kLearningRate * 0.5 * (1 + std::cos(std::numbers::pi * (step - 1) / total_steps));
            double fix1 = 1 - std::pow(kBeta1, step);
            double fix2 = 1 - std::pow(kBeta2, step);
            for (std::size_t j = 0; j < kFreeCount; ++j) {
                moment[j] = kBeta1 * moment[j] + (1 - kBeta1) * grad[j];
                second[j] = kBeta2 * second[j] + (1 - kBeta2) * grad[j] * grad[j];
                w[kFreeWeights[j]] -= rate * (moment[j] / fix1) / (std::sqrt(second[j] / fix2) + kAdamEpsilon);
            }
            KeepWithinBounds(w);
        }
        double objective = TrainObjective(data, w);
        if (objective < best_objective) {
            best_objective = objective;
            best = w;
        }
    }
    return best;
}

HeldOutMeasures MeasureHeldOut(const FitData& data, const Weights& w) {
    const Model m(w);
    HeldOutMeasures out;
    std::array<double, kCalibrationBins> predicted{};
    std::array<double, kCalibrationBins> recalled{};
    double loss = 0;
    for (const FitCard& card : data.cards) {
        if (card.first_test == card.size) continue;
        const FitStep* steps = data.steps.data() + card.begin;
        ReplayCard(m, steps, card.size, [&](std::size_t k, double r) {
            if (k < card.first_test) return;
            bool y = !CountsAsWrong(steps[k].grade);
            double p = KeepPrediction(r);
            loss += LogLoss(p, y);
            auto bin = std::min(static_cast<std::size_t>(p * kCalibrationBins), kCalibrationBins - 1);
            predicted[bin] += p;
            recalled[bin] += y ? 1 : 0;
            ++out.calibration[bin].count;
        });
    }
    const auto n = static_cast<double>(data.test_samples);
    out.log_loss = loss / n;
    double squares = 0;
    for (std::size_t b = 0; b < kCalibrationBins; ++b) {
        CalibrationBin& bin = out.calibration[b];
        if (bin.count == 0) continue;
        auto count = static_cast<double>(bin.count);
        bin.mean_predicted = predicted[b] / count;
        bin.observed = recalled[b] / count;
        double gap = bin.mean_predicted - bin.observed;
        squares += count * gap * gap;
    }
    out.calibration_error = std::sqrt(squares / n);
    return out;
}

RecallCurves Curves(const Weights& w, const ScheduleSettings& current) {
    const Model m(w);
    RecallCurves out;
    for (int g = 1; g <= kGradeCount; ++g) {
        auto& curve = out.recall[static_cast<std::size_t>(g - 1)];
        double s = m.InitialStability(g);
        for (std::size_t t = 0; t < curve.size(); ++t) curve[t] = m.Recall(static_cast<double>(t), s);
    }
    ScheduleSettings settings = current;
    settings.weights = w;
    out.first_interval_days = Plan(std::nullopt, Time{}, settings).interval_days;
    return out;
}

WeightsAssessment Assess(const FitData& data, const Weights& w, const ScheduleSettings& current) {
    return WeightsAssessment{w, MeasureHeldOut(data, w), Curves(w, current)};
}

bool UsableWeights(const Weights& w) { return !WeightOutOfBounds(w).has_value(); }

tl::unexpected<FitError> Invalid(std::string text) {
    return tl::unexpected<FitError>(FitError{FitError::Kind::kInvalidInput, std::move(text), 0, 0});
}

}  // namespace

const WeightBounds& FitBounds() { return kBounds; }

// Within the bounds the model is defined everywhere: no stability or decay of 0, no difficulty below 1.
std::optional<std::size_t> WeightOutOfBounds(const Weights& w) {
    for (std::size_t i = 0; i < kWeightCount; ++i) {
        if (!std::isfinite(w[i])) return i;
        if (IsUnusedWeight(i)) continue;
        if (w[i] < kBounds.low[i] || w[i] > kBounds.high[i]) return i;
    }
    return std::nullopt;
}

RecallCurves NewCardCurves(const ScheduleSettings& settings) { return Curves(settings.weights, settings); }

tl::expected<FitResult, FitError> FitWeights(const std::vector<CardReviews>& cards, const ScheduleSettings& current) {
    if (!(current.retention >= ScheduleSettings::kMinRetention &&
          current.retention <= ScheduleSettings::kMaxRetention)) {
        return Invalid("retention out of range");
    }
    if (current.max_interval_days < ScheduleSettings::kMinMaxIntervalDays ||
        current.max_interval_days > ScheduleSettings::kMaxMaxIntervalDays) {
        return Invalid("maximum interval out of range");
    }
    if (!UsableWeights(current.weights)) return Invalid("current weights outside the bounds of a fit");
    int64_t reviews = 0;
    for (const CardReviews& card : cards) {
        reviews += static_cast<int64_t>(card.size());
        for (const LoggedReview& r : card) {
            if (r.grade < 1 || r.grade > kGradeCount) return Invalid("grade outside 1-4");
        }
    }
    if (reviews > kMaxFitReviews) return Invalid("more reviews than one fit reads");

    FitData data = detail::BuildFitData(cards);
    if (data.train_samples + data.test_samples < kMinFitSamples) {
        int64_t usable = data.train_samples + data.test_samples;
        return tl::unexpected<FitError>(FitError{FitError::Kind::kTooFewSamples,
                                                 "too few reviews to fit: " + std::to_string(usable) + " usable, " +
                                                     std::to_string(kMinFitSamples) + " needed",
                                                 usable, kMinFitSamples});
    }

    FitResult out;
    out.reviews = data.reviews;
    out.same_day_reviews = data.same_day_reviews;
    out.train_samples = data.train_samples;
    out.test_samples = data.test_samples;
    out.usable_samples = data.train_samples + data.test_samples;
    out.before = Assess(data, current.weights, current);
    out.after = Assess(data, Fit(data), current);
    out.kept = out.after.held_out.log_loss < out.before.held_out.log_loss;
    return out;
}

std::vector<RecallSample> PredictRecall(const std::vector<CardReviews>& cards, const Weights& weights) {
    FitData data = detail::BuildFitData(cards);
    const Model m(weights);
    std::vector<RecallSample> out;
    out.reserve(static_cast<std::size_t>(data.train_samples + data.test_samples));
    for (const FitCard& card : data.cards) {
        const FitStep* steps = data.steps.data() + card.begin;
        ReplayCard(m, steps, card.size, [&](std::size_t k, double r) {
            out.push_back(RecallSample{card.source, steps[k].review, static_cast<int64_t>(steps[k].elapsed_days), r,
                                       !CountsAsWrong(steps[k].grade)});
        });
    }
    return out;
}

}  // namespace tenvar::models

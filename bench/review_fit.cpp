// Time of fitting the review weights to one simulated learner, on one core,
// and how much better the fitted weights predict the held-out reviews. The
// learner remembers unlike the average (twice the starting stabilities, a
// decay of 0.3, stability growing after a recall at about a third of the usual
// pace) and was scheduled with the defaults. The learner's own weights,
// measured on the same held-out reviews, are the yardstick: no fit can expect
// to do better. Times on a busy machine are noise.
//   build-release/bench/review_fit [reviews ...]     (default: 10000 100000)
#include "models/review_fit.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "models/review_simulate.hpp"

namespace {

using tenvar::models::HeldOutMeasures;
using tenvar::models::Weights;

void PrintWeights(const char* what, const Weights& w) {
    std::printf("  %-8s", what);
    for (double x : w) std::printf(" %.4g", x);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {10'000, 100'000};

    tenvar::models::SimulatedLearner learner;
    for (std::size_t i = 0; i < 4; ++i) learner.memory[i] *= 2;
    learner.memory[8] = 0.5;
    learner.memory[20] = 0.3;
    learner.start.unix_seconds = 1'767'225'600;  // 2026-01-01
    learner.seed = 7;
    tenvar::models::ScheduleSettings own;
    own.weights = learner.memory;

    std::printf("%9s %7s %7s %7s | %-23s | %-23s | %-23s | %5s %8s\n", "reviews", "train", "test", "usable",
                "defaults: loss  calib", "fitted: loss  calib", "own: loss  calib", "kept", "fit ms");
    for (long long n : sizes) {
        learner.reviews = n;
        std::vector<tenvar::models::CardReviews> cards = tenvar::models::SimulateReviews(learner);
        auto t0 = std::chrono::steady_clock::now();
        auto fit = tenvar::models::FitWeights(cards, tenvar::models::ScheduleSettings{});
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        auto yardstick = tenvar::models::FitWeights(cards, own);
        if (!fit || !yardstick) {
            std::printf("%9lld  %s\n", n, (fit ? yardstick : fit).error().text.c_str());
            continue;
        }
        const HeldOutMeasures& was = fit->before.held_out;
        const HeldOutMeasures& now = fit->after.held_out;
        const HeldOutMeasures& best = yardstick->before.held_out;
        std::printf("%9lld %7lld %7lld %7lld | %15.4f %7.4f | %15.4f %7.4f | %15.4f %7.4f | %5s %8.0f\n", n,
                    static_cast<long long>(fit->train_samples), static_cast<long long>(fit->test_samples),
                    static_cast<long long>(fit->usable_samples), was.log_loss, was.calibration_error, now.log_loss,
                    now.calibration_error, best.log_loss, best.calibration_error, fit->kept ? "yes" : "no", ms);
        PrintWeights("own", learner.memory);
        PrintWeights("fitted", fit->after.weights);
    }
}

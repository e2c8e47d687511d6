#pragma once

#include <array>
#include <cmath>

#include "models/detail/dual.hpp"
#include "models/review_schedule.hpp"

namespace tenvar::models::detail {

inline constexpr double kMinStability = 0.001;
inline constexpr double kMaxStability = 36500;
inline constexpr double kMinDifficulty = 1;
inline constexpr double kMaxDifficulty = 10;

// x kept within [lo, hi]; a kept value has no derivative.
template <class T>
T Clamp(const T& x, double lo, double hi) {
    if (Value(x) < lo) return T(lo);
    if (hi < Value(x)) return T(hi);
    return x;
}

// The smaller of a and b, a when they are equal.
template <class T>
T Min(const T& a, const T& b) {
    return Value(b) < Value(a) ? b : a;
}

// The memory model's formulas over one set of weights, written once for
// plain numbers (the schedule) and for Duals (the gradient when fitting the
// weights). Quantities that depend on the weights alone are computed once.
template <class T>
class MemoryModel {
  public:
    using WeightArray = std::array<T, kWeightCount>;

    explicit MemoryModel(const WeightArray& w) : w_(w) {
        using std::exp;
        using std::pow;
        decay_ = -w_[20];
        // Chosen so that R(S, S) = 0.9: stability is the time to 90 % recall.
        factor_ = pow(0.9, 1 / decay_) - 1;
        easy_start_ = InitialDifficultyUnclamped(4);
        growth_scale_ = exp(w_[8]);
    }

    const T& Weight(std::size_t i) const { return w_[i]; }
    const T& Decay() const { return decay_; }
    const T& Factor() const { return factor_; }

    T Recall(double elapsed_days, const T& stability) const {
        using std::pow;
        return pow(1 + factor_ * elapsed_days / stability, decay_);
    }

    T InitialStability(int g) const { return Clamp(w_[static_cast<std::size_t>(g - 1)], kMinStability, kMaxStability); }

    T InitialDifficulty(int g) const { return Clamp(InitialDifficultyUnclamped(g), kMinDifficulty, kMaxDifficulty); }

    T NextDifficulty(const T& d, int g) const {
        T delta = -w_[6] * (g - 3);
        T damped = d + delta * (10 - d) / 9;
        // Pulled slightly towards the easy start, which is deliberately left unclamped.
        return Clamp(w_[7] * easy_start_ + (1 - w_[7]) * damped, kMinDifficulty, kMaxDifficulty);
    }

    // Uses the difficulty before this review.
    T StabilityAfterRecall(const T& s, const T& d, const T& recall, int g) const {
        using std::exp;
        using std::pow;
        T growth = growth_scale_ * (11 - d) * pow(s, -w_[9]) * (exp(w_[10] * (1 - recall)) - 1);
        // Multiplying by 1 changes nothing, so the penalty and bonus are applied only where they are not 1.
        if (g == 2) growth = growth * w_[15];
        if (g == 4) growth = growth * w_[16];
        return Clamp(s * (1 + growth), kMinStability, kMaxStability);
    }

    // Uses the difficulty before this review.
    T StabilityAfterLapse(const T& s, const T& d, const T& recall) const {
        using std::exp;
        using std::pow;
        T next = w_[11] * pow(d, -w_[12]) * (pow(s + 1, w_[13]) - 1) * exp(w_[14] * (1 - recall));
        return Clamp(Min(next, s), kMinStability, kMaxStability);
    }

    T NextStability(const T& s, const T& d, const T& recall, int g) const {
        return g == 1 ? StabilityAfterLapse(s, d, recall) : StabilityAfterRecall(s, d, recall, g);
    }

  private:
    T InitialDifficultyUnclamped(int g) const {
        using std::exp;
        return w_[4] - exp(w_[5] * (g - 1)) + 1;
    }

    WeightArray w_;
    T decay_{};
    T factor_{};
    T easy_start_{};
    T growth_scale_{};
};

}  // namespace tenvar::models::detail

#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace tenvar::models::detail {

// A number carrying its partial derivatives with respect to N inputs: every
// operation applies the chain rule, so running the memory model on Duals
// gives the exact gradient of its result in one pass (forward-mode
// differentiation). Operations are hidden friends so that plain numbers
// convert where a Dual is expected.
template <std::size_t N>
struct Dual {
    double v = 0;
    std::array<double, N> d{};

    Dual() = default;
    Dual(double value) : v(value) {}  // implicit: a constant, with no derivative

    // The input with index `i`, whose own derivative is 1.
    static Dual Input(double value, std::size_t i) {
        Dual x(value);
        x.d[i] = 1;
        return x;
    }

    friend Dual operator-(const Dual& a) {
        Dual r(-a.v);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = -a.d[i];
        return r;
    }
    friend Dual operator+(const Dual& a, const Dual& b) {
        Dual r(a.v + b.v);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] + b.d[i];
        return r;
    }
    friend Dual operator+(const Dual& a, double b) {
        Dual r = a;
        r.v += b;
        return r;
    }
    friend Dual operator+(double a, const Dual& b) { return b + a; }
    friend Dual operator-(const Dual& a, const Dual& b) {
        Dual r(a.v - b.v);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] - b.d[i];
        return r;
    }
    friend Dual operator-(const Dual& a, double b) {
        Dual r = a;
        r.v -= b;
        return r;
    }
    friend Dual operator-(double a, const Dual& b) {
        Dual r(a - b.v);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = -b.d[i];
        return r;
    }
    friend Dual operator*(const Dual& a, const Dual& b) {
        Dual r(a.v * b.v);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
        return r;
    }
    friend Dual operator*(const Dual& a, double b) {
        Dual r(a.v * b);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] * b;
        return r;
    }
    friend Dual operator*(double a, const Dual& b) { return b * a; }
    friend Dual operator/(const Dual& a, const Dual& b) {
        Dual r(a.v / b.v);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
        return r;
    }
    friend Dual operator/(const Dual& a, double b) {
        Dual r(a.v / b);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] / b;
        return r;
    }
    friend Dual operator/(double a, const Dual& b) {
        Dual r(a / b.v);
        double k = -r.v / b.v;
        for (std::size_t i = 0; i < N; ++i) r.d[i] = k * b.d[i];
        return r;
    }

    friend Dual exp(const Dual& a) {
        Dual r(std::exp(a.v));
        for (std::size_t i = 0; i < N; ++i) r.d[i] = r.v * a.d[i];
        return r;
    }
    friend Dual log(const Dual& a) {
        Dual r(std::log(a.v));
        for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] / a.v;
        return r;
    }
    // a^b with a > 0.
    friend Dual pow(const Dual& a, const Dual& b) {
        Dual r(std::pow(a.v, b.v));
        double ln_a = std::log(a.v);
        double by_a = r.v * b.v / a.v;
        for (std::size_t i = 0; i < N; ++i) r.d[i] = by_a * a.d[i] + r.v * ln_a * b.d[i];
        return r;
    }
    friend Dual pow(double a, const Dual& b) {
        Dual r(std::pow(a, b.v));
        double k = r.v * std::log(a);
        for (std::size_t i = 0; i < N; ++i) r.d[i] = k * b.d[i];
        return r;
    }
};

template <std::size_t N>
double Value(const Dual<N>& x) {
    return x.v;
}
inline double Value(double x) { return x; }

}  // namespace tenvar::models::detail

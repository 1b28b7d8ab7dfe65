// Shared by the KSG tests: an O(n^2) transcription of the estimators straight from
// their formulas, independent of the indexes, the sorted marginals and the pool, and
// a few data sets that stress ties, magnitudes and rounding.
//
// Distances are max over axes of |a - b|, where an axis whose difference is NaN (the
// same infinity on both sides) counts 0. Window counts take lo = c - eps and
// hi = c + eps in float64 and count the values strictly between them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/sample_view.hpp"
#include "info/digamma.hpp"
#include "pool/worker_pool.hpp"
#include "pool_test_support.hpp"
#include "test_support.hpp"

namespace ksg_test {

using velmarquist::SampleView;
using velmarquist::info::digamma;
using Sample = std::vector<double>;
using Points = std::vector<const Sample*>;   // one sample per axis

inline constexpr double ln_2 = 0.6931471805599453;
inline constexpr double ln_4 = 1.3862943611198906;

using test_support::bits;
using test_support::view;
inline double as_float(std::size_t v) { return static_cast<double>(v); }
inline double psi_count(std::uint64_t m) { return digamma(static_cast<double>(m + 1)); }

inline double gap(double a, double b) {
    const double d = std::fabs(a - b);
    return std::isnan(d) ? 0.0 : d;
}

inline double distance(const Points& p, std::size_t i, std::size_t j) {
    double d = 0.0;
    for (const Sample* axis : p) d = std::max(d, gap((*axis)[i], (*axis)[j]));
    return d;
}

// The distance from point i to its k-th nearest other point (the point itself is
// among the candidates at distance 0), floored at 1e-7.
inline double radius(const Points& p, std::size_t i, std::uint64_t k) {
    const std::size_t n = p[0]->size();
    std::vector<double> d(n);
    for (std::size_t j = 0; j < n; ++j) d[j] = distance(p, i, j);
    std::sort(d.begin(), d.end());
    const double r = d[static_cast<std::size_t>(k)];
    return r > 1e-7 ? r : 1e-7;
}

inline std::vector<double> radii(const Points& p, std::uint64_t k) {
    std::vector<double> out;
    for (std::size_t i = 0; i < p[0]->size(); ++i) out.push_back(radius(p, i, k));
    return out;
}

inline std::uint64_t less_one(std::uint64_t c) { return c == 0 ? 0 : c - 1; }

inline std::uint64_t window(const Sample& s, double centre, double eps) {
    const double lo = centre - eps;
    const double hi = centre + eps;
    if (!(lo < hi)) return 0;
    std::uint64_t c = 0;
    for (double v : s) c += (lo < v && v < hi) ? 1 : 0;
    return c;
}

inline std::uint64_t within(const Points& p, std::size_t i, double eps) {
    std::uint64_t c = 0;
    for (std::size_t j = 0; j < p[0]->size(); ++j) c += distance(p, i, j) < eps ? 1 : 0;
    return c;
}

inline std::vector<double> mi_terms(const Sample& x, const Sample& y, std::uint64_t k) {
    const std::vector<double> eps = radii({&x, &y}, k);
    std::vector<double> t;
    for (std::size_t i = 0; i < x.size(); ++i)
        t.push_back(psi_count(less_one(window(x, x[i], eps[i]))) + psi_count(less_one(window(y, y[i], eps[i]))));
    return t;
}

inline std::vector<double> cmi_terms(const Sample& x, const Sample& y, const Sample& z, std::uint64_t k) {
    const std::vector<double> eps = radii({&x, &y, &z}, k);
    std::vector<double> t;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint64_t n_xz = less_one(within({&x, &z}, i, eps[i]));
        const std::uint64_t n_yz = less_one(within({&y, &z}, i, eps[i]));
        const std::uint64_t n_z = less_one(window(z, z[i], eps[i]));
        t.push_back((psi_count(n_z) - psi_count(n_xz)) - psi_count(n_yz));
    }
    return t;
}

// In index order from -0.0: the pool's grouping whenever n is at most one leaf.
inline double sequential_sum(const std::vector<double>& t) {
    double s = -0.0;
    for (double v : t) s = s + v;
    return s;
}

// The pool's fixed halving, as pool_test_support transcribes it independently.
inline double grouped_sum(const std::vector<double>& t) { return pool_test::reference_sum(t); }

template <class Sum>
double raw_mi(const Sample& x, const Sample& y, std::uint64_t k, Sum sum) {
    const double n = as_float(x.size());
    return (digamma(static_cast<double>(k)) + digamma(n)) - sum(mi_terms(x, y, k)) / n;
}

template <class Sum>
double raw_cmi(const Sample& x, const Sample& y, const Sample& z, std::uint64_t k, Sum sum) {
    const double n = as_float(x.size());
    return sum(cmi_terms(x, y, z, k)) / n + digamma(static_cast<double>(k));
}

inline double clamp(double v) { return v > 0.0 ? v : 0.0; }

inline double capped(double i, double d) { return d >= 1e-10 && std::isfinite(d) ? std::min(i / d, 1.0) : i; }

// The entropy of a sample (one axis) or a plane (two axes) under the maximum norm.
inline double entropy(const Points& p, std::uint64_t k) {
    const std::vector<double> r = radii(p, k);
    double t = -0.0;
    for (double v : r) t = t + std::log(v);
    const double n = as_float(r.size());
    const double offset = digamma(n) - digamma(static_cast<double>(k));
    if (p.size() == 1) return (t / n) + (offset + ln_2);
    return (t + t) / n + (offset + ln_4);
}

inline double reference_mi(const Sample& x, const Sample& y, std::uint64_t k, bool normalize) {
    const auto sum = x.size() <= velmarquist::pool::kSumGrain ? sequential_sum : grouped_sum;
    const double i = clamp(raw_mi(x, y, k, sum));
    if (!normalize) return i;
    return capped(i, std::sqrt(entropy({&x}, k) * entropy({&y}, k)));
}

inline double reference_cmi(const Sample& x, const Sample& y, const Sample& z, std::uint64_t k, bool normalize) {
    const auto sum = x.size() <= velmarquist::pool::kSumGrain ? sequential_sum : grouped_sum;
    const double i = clamp(raw_cmi(x, y, z, k, sum));
    if (!normalize) return i;
    const double h_z = entropy({&z}, k);
    return capped(i, std::sqrt((entropy({&y, &z}, k) - h_z) * (entropy({&x, &z}, k) - h_z)));
}

inline double reference_ii(const Sample& x, const Sample& y, const Sample& z, std::uint64_t k, bool normalize) {
    const auto sum = x.size() <= velmarquist::pool::kSumGrain ? sequential_sum : grouped_sum;
    const double mi = raw_mi(x, y, k, sum);
    const double cmi = raw_cmi(x, y, z, k, sum);
    const double ii = cmi - mi;
    if (!normalize) return ii;
    const double d = std::fabs(mi) + std::fabs(cmi);
    return d < 1e-10 ? 0.0 : ii / d;
}

// Data sets: (name, x, y, z). y and z depend on x so that counts are not trivial.
struct DataSet {
    std::string name;
    Sample x, y, z;
};

inline std::vector<DataSet> data_sets(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> small(0, 3);
    std::vector<DataSet> out;
    auto add = [&](std::string name, auto fx, auto fy, auto fz) {
        DataSet d{std::move(name), {}, {}, {}};
        for (std::size_t i = 0; i < n; ++i) {
            const double a = fx(i);
            const double b = fy(a);
            d.x.push_back(a);
            d.y.push_back(b);
            d.z.push_back(fz(a, b));
        }
        out.push_back(std::move(d));
    };
    add("normal", [&](std::size_t) { return normal(gen); }, [&](double a) { return a + normal(gen); },
        [&](double a, double b) { return 0.5 * (a - b) + normal(gen); });
    // Heavy ties: a few distinct values on each axis, many exact duplicate points.
    add("ties", [&](std::size_t) { return static_cast<double>(small(gen)); },
        [&](double a) { return a + static_cast<double>(small(gen) / 2); },
        [&](double, double) { return static_cast<double>(small(gen)); });
    // Rounded values: ties mixed with distinct values, and distances equal to eps.
    add("rounded", [&](std::size_t) { return std::round(normal(gen) * 4.0) / 4.0; },
        [&](double a) { return a + std::round(normal(gen) * 2.0) / 4.0; },
        [&](double a, double) { return std::round((a + normal(gen)) * 2.0) / 2.0; });
    // Near 1e10 the floored radius 1e-7 is below half a unit in the last place, so the
    // windows of duplicates round shut.
    add("offset 1e10", [&](std::size_t) { return 1e10 + static_cast<double>(small(gen)) * 0x1p-19; },
        [&](double a) { return a + static_cast<double>(small(gen)) * 0x1p-18; },
        [&](double a, double) { return 1e10 + std::round(a - 1e10) + static_cast<double>(small(gen)); });
    add("huge", [&](std::size_t) { return normal(gen) * 1e300; }, [&](double a) { return a * 0.5 + normal(gen) * 1e299; },
        [&](double, double) { return normal(gen) * 1e-300; });
    add("tiny", [&](std::size_t) { return normal(gen) * 1e-9; }, [&](double a) { return a + normal(gen) * 1e-9; },
        [&](double a, double) { return a * 3.0; });
    return out;
}

}  // namespace ksg_test

// Point clouds for the neighbour-index tests (test_kd_tree.cpp): seeded generators
// and the table of layouts that stress a k-d tree.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kd_tree_clouds {

// Builds reproducible point clouds and query points of a compile-time dimension. A callback gives
// the value of one axis, a helper assembles the axes into a point, and a generator calls that for
// each index with its own seeded engine. The table of named cases and the query set are built on
// these helpers. No state is shared between clouds, so adding, dropping or reordering a case
// leaves the points of the others unchanged.
inline constexpr double inf = std::numeric_limits<double>::infinity();

template <int Dim>
using Pt = std::array<double, Dim>;

template <int Dim>
using Cloud = std::vector<Pt<Dim>>;

template <int Dim>
struct CloudCase {
    std::string name;
    Cloud<Dim> points;
};

// The callback gets the engine by reference and points are filled in index order, so its draws
// advance one sequence. A callback that ignores the engine makes the seed irrelevant.
template <int Dim>
Cloud<Dim> generate(std::size_t n, std::uint64_t seed, auto&& point) {
    std::mt19937_64 rng(seed);
    Cloud<Dim> cloud(n);
    for (std::size_t i = 0; i < n; ++i) cloud[i] = point(rng, i);
    return cloud;
}

// Calls value once per axis in ascending order; with a random callback that order decides which
// draw lands on which axis.
template <int Dim>
Pt<Dim> each_axis(auto&& value) {
    Pt<Dim> p;
    for (std::size_t k = 0; k < Dim; ++k) p[k] = value(k);
    return p;
}

// Grids, sorted runs and periodic values put many equal coordinates at the split
// positions; the large clouds reach the partition used for long ranges.
template <int Dim>
std::vector<CloudCase<Dim>> cloud_cases() {
    using Rng = std::mt19937_64;
    auto uniform = [](Rng& r, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); };
    // Both bounds of the integer distribution are inclusive, hence size() - 1; the list must not
    // be empty or the subtraction wraps.
    auto pick = [](Rng& r, std::initializer_list<double> values) {
        const auto i = std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(r);
        return *(values.begin() + i);
    };
    // Rounded rather than truncated: pow(1000, 1.0 / 3) lands just below 10 and would otherwise
    // give 9. In two dimensions 31.6 becomes 32, so the grid has 1024 points.
    const auto side = static_cast<std::size_t>(std::lround(std::pow(1000.0, 1.0 / Dim)));
    std::vector<CloudCase<Dim>> cases;
    cases.push_back({"uniform", generate<Dim>(1000, 1, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t) { return uniform(r, -1.0, 1.0); });
                     })});
    cases.push_back({"normal_large", generate<Dim>(20000, 2, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t) { return std::normal_distribution<double>()(r); });
                     })});
    cases.push_back({"three_values", generate<Dim>(1000, 3, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t) { return pick(r, {-1.0, 0.0, 1.0}); });
                     })});
    cases.push_back({"three_values_large", generate<Dim>(20000, 4, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t) { return pick(r, {0.0, 1.0, 2.0}); });
                     })});
    // Every pairwise distance is 0 and no coordinate can separate the points.
    cases.push_back({"duplicates", Cloud<Dim>(1000, each_axis<Dim>([](std::size_t) { return 0.25; }))});
    cases.push_back({"grid", generate<Dim>(std::size_t(std::pow(double(side), Dim)), 0, [&](Rng&, std::size_t i) {
                         return each_axis<Dim>([&](std::size_t k) {
                             // Digit k of i written in base side, so each lattice point occurs
                             // once. With side 32, i = 37 gives 5 on axis 0 and 37 / 32 % 32 = 1
                             // on axis 1.
                             return double(i / std::size_t(std::pow(double(side), double(k))) % side);
                         });
                     })});
    cases.push_back({"first_axis_constant", generate<Dim>(1000, 5, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t k) { return k == 0 ? 7.0 : uniform(r, 0.0, 1.0); });
                     })});
    cases.push_back({"diagonal", generate<Dim>(1000, 6, [&](Rng& r, std::size_t) {
                         // Drawn once per point, outside the axis callback, so all coordinates of
                         // a point are equal.
                         const double t = uniform(r, -3.0, 3.0);
                         return each_axis<Dim>([&](std::size_t) { return t; });
                     })});
    cases.push_back({"magnitudes", generate<Dim>(1000, 7, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t) {
                             const double sign = pick(r, {-1.0, 1.0});
                             const double tiny = std::numeric_limits<double>::denorm_min();
                             // Mixes scales within one point: differences of opposite huge values
                             // overflow to infinity, squares of the tiny ones underflow to 0, and
                             // zeros come with both signs.
                             switch (std::uniform_int_distribution<int>(0, 5)(r)) {
                                 case 0: return sign * uniform(r, 0.0, 1e300);
                                 case 1: return sign * uniform(r, 0.0, 1e-300);
                                 case 2: return sign * tiny * double(std::uniform_int_distribution<int>(0, 9)(r));
                                 case 3: return sign * std::numeric_limits<double>::max();
                                 case 4: return sign * 0.0;
                                 default: return uniform(r, -1.0, 1.0);
                             }
                         });
                     })});
    cases.push_back({"infinities", generate<Dim>(1000, 8, [&](Rng& r, std::size_t) {
                         return each_axis<Dim>([&](std::size_t) {
                             // About one coordinate in three is uniform; the rest repeat five
                             // values, so equal infinities often meet on an axis, where their
                             // difference is NaN.
                             return std::uniform_int_distribution<int>(0, 2)(r) == 0 ? uniform(r, -1.0, 1.0)
                                                                                   : pick(r, {-inf, inf, -1.0, 0.0, 1.0});
                         });
                     })});
    cases.push_back({"sorted_large", generate<Dim>(20000, 0, [&](Rng&, std::size_t i) {
                         return each_axis<Dim>([&](std::size_t k) { return k % 2 == 0 ? double(i) : -double(i); });
                     })});
    cases.push_back({"periodic_large", generate<Dim>(32768, 0, [&](Rng&, std::size_t i) {
                         // All axes repeat together every 181 indices, so the cloud has at most
                         // 181 distinct points. For i = 100, k = 1: 300 % 181 = 119, and 119 % 64
                         // = 55.
                         return each_axis<Dim>([&](std::size_t k) { return double((i * (2 * k + 1)) % 181 % 64); });
                     })});
    return cases;
}

// Queries beside the cloud's own points: off-cloud points and the extremes.
template <int Dim>
Cloud<Dim> extra_queries() {
    // The range reaches past the [-1, 1) of the uniform cloud, so some queries fall outside its
    // bounds.
    Cloud<Dim> q = generate<Dim>(20, 99, [](std::mt19937_64& r, std::size_t) {
        return each_axis<Dim>([&](std::size_t) { return std::uniform_real_distribution<double>(-2.0, 2.0)(r); });
    });
    for (double v : {0.0, inf, -inf, 1e300, -1e-300}) q.push_back(each_axis<Dim>([&](std::size_t) { return v; }));
    q.push_back(each_axis<Dim>([](std::size_t k) { return k % 2 == 0 ? inf : -inf; }));
    // Only the first axis is infinite, so the other axes still contribute finite differences
    // against finite points.
    q.push_back(each_axis<Dim>([](std::size_t k) { return k == 0 ? inf : 0.5; }));
    return q;
}

}  // namespace kd_tree_clouds

// The leaf kernel of the k-d tree's strict-radius count, at both lane widths, against a
// point-by-point reference: every block length from 1 to past a leaf's capacity (full
// lane groups and every tail), with points exactly at the radius, one ulp either side,
// infinities (a query on the same infinity is at distance 0 on that axis) and radii
// that are zero, negative, NaN, infinite or the largest double.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "neighbours/kd_leaf_count.hpp"

namespace {

using velmarquist::neighbours::leaf::leaf_count;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

template <int Dim>
using Pt = std::array<double, Dim>;

// Written from the definition: the largest coordinate difference, equal coordinates
// (equal infinities included) differing by 0, strictly below r.
template <int Dim>
std::uint64_t reference_count(const std::vector<Pt<Dim>>& points, const Pt<Dim>& q, double r) {
    std::uint64_t inside = 0;
    for (const Pt<Dim>& p : points) {
        double d = 0.0;
        for (std::size_t a = 0; a < p.size(); ++a) d = std::max(d, p[a] == q[a] ? 0.0 : std::fabs(p[a] - q[a]));
        inside += d < r ? 1 : 0;
    }
    return inside;
}

// The points laid out as a leaf block: axis by axis.
template <int Dim>
std::vector<double> block_of(const std::vector<Pt<Dim>>& points) {
    std::vector<double> block;
    for (std::size_t a = 0; a < static_cast<std::size_t>(Dim); ++a) {
        for (const Pt<Dim>& p : points) block.push_back(p[a]);
    }
    return block;
}

// Coordinates around 0 that sit at, just inside and just outside distance 1 and 0.5,
// plus infinities of both signs.
double tricky_coordinate(std::mt19937_64& gen) {
    static const std::array<double, 14> values = {
        0.0, -0.0, 1.0, -1.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 0.5, -0.5,
        std::nextafter(-0.5, 0.0), 0.25, 3.0, inf, -inf, 1e300};
    std::uniform_int_distribution<std::size_t> pick(0, values.size() + 3);
    const std::size_t i = pick(gen);
    if (i < values.size()) return values[i];
    return std::uniform_real_distribution<double>(-1.5, 1.5)(gen);
}

template <int Dim>
void expect_kernels_exact(std::mt19937_64& gen) {
    const std::vector<double> radii = {
        0.0, -0.0, -1.0, nan, inf, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
        0.5, std::nextafter(0.5, 1.0), 1.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 2.0};
    const std::vector<Pt<Dim>> queries = [] {
        std::vector<Pt<Dim>> q(4);
        q[0].fill(0.0);
        q[1].fill(inf);
        q[2].fill(-0.0);
        q[3].fill(0.5);
        if (Dim > 1) q[1][0] = 0.0;   // finite on the first axis, infinite on the others
        return q;
    }();
    for (std::size_t count = 1; count <= 37; ++count) {
        std::vector<Pt<Dim>> points(count);
        for (Pt<Dim>& p : points) {
            for (double& c : p) c = tricky_coordinate(gen);
        }
        const std::vector<double> block = block_of<Dim>(points);
        for (const Pt<Dim>& q : queries) {
            for (double r : radii) {
                const std::uint64_t want = reference_count<Dim>(points, q, r);
                const std::string what = "Dim " + std::to_string(Dim) + ", " + std::to_string(count) +
                                         " points, q[0]=" + std::to_string(q[0]) + ", r=" + std::to_string(r);
                ASSERT_EQ((leaf_count<Dim, 2>(block.data(), count, q, r)), want) << what << ", two lanes";
                ASSERT_EQ((leaf_count<Dim, 4>(block.data(), count, q, r)), want) << what << ", four lanes";
            }
        }
    }
}

TEST(KdLeafCount, BothWidthsMatchTheDefinitionOnEveryBlockLength) {
    std::mt19937_64 gen(11);
    for (int round = 0; round < 20; ++round) {
        expect_kernels_exact<1>(gen);
        expect_kernels_exact<2>(gen);
        expect_kernels_exact<3>(gen);
    }
}

// A block whose every point is inside, and one whose every point is exactly at r: the
// lane tallies add up to the whole block and to nothing, whatever the tail.
TEST(KdLeafCount, WholeAndEmptyBlocks) {
    for (std::size_t count = 1; count <= 33; ++count) {
        const std::vector<double> near(2 * count, 0.25);
        const std::vector<double> at_r(2 * count, -1.0);
        const Pt<2> q = {0.0, 0.0};
        EXPECT_EQ((leaf_count<2, 2>(near.data(), count, q, 1.0)), count);
        EXPECT_EQ((leaf_count<2, 4>(near.data(), count, q, 1.0)), count);
        EXPECT_EQ((leaf_count<2, 2>(at_r.data(), count, q, 1.0)), 0u);
        EXPECT_EQ((leaf_count<2, 4>(at_r.data(), count, q, 1.0)), 0u);
    }
}

}  // namespace

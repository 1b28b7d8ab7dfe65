// The nearest-items query of the neighbour index (KdTree::nearest_items_at) against a brute
// force, on the clouds that break k-d trees (ties, duplicates, grids, lines, infinities):
// from every stored point (a sample of them on large clouds), the item itself first, then
// the others by (distance, item), for counts inside a leaf, at its size and past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "common/internal_error.hpp"
#include "kd_tree_clouds.hpp"
#include "neighbours/kd_tree.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::neighbours::KdTree;
using kd_tree_clouds::Cloud;
using kd_tree_clouds::CloudCase;
using kd_tree_clouds::cloud_cases;

template <int Dim>
KdTree<Dim> build(const Cloud<Dim>& cloud) {
    std::vector<std::vector<double>> columns(Dim);
    for (const auto& p : cloud) {
        for (std::size_t a = 0; a < Dim; ++a) columns[a].push_back(p[a]);
    }
    std::array<const double*, Dim> pointers;
    for (std::size_t a = 0; a < Dim; ++a) pointers[a] = columns[a].data();
    return KdTree<Dim>(pointers, cloud.size());
}

// The largest coordinate difference, equal coordinates (equal infinities too) at 0.
template <int Dim>
double distance(const kd_tree_clouds::Pt<Dim>& a, const kd_tree_clouds::Pt<Dim>& b) {
    double d = 0.0;
    for (std::size_t k = 0; k < Dim; ++k) d = std::max(d, a[k] == b[k] ? 0.0 : std::fabs(a[k] - b[k]));
    return d;
}

template <int Dim>
std::vector<std::uint64_t> reference(const Cloud<Dim>& cloud, std::size_t i, std::size_t m) {
    std::vector<std::uint64_t> order(cloud.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        const double da = a == i ? -1.0 : distance<Dim>(cloud[a], cloud[i]);
        const double db = b == i ? -1.0 : distance<Dim>(cloud[b], cloud[i]);
        return da < db;
    });
    order.resize(m);
    return order;
}

template <class DimConstant>
class KdTreeNearest : public testing::Test {};

using Dimensions = testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                  std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(KdTreeNearest, Dimensions);

TYPED_TEST(KdTreeNearest, ItselfFirstThenByDistanceAndItem) {
    constexpr int Dim = TypeParam::value;
    for (const CloudCase<Dim>& c : cloud_cases<Dim>()) {
        SCOPED_TRACE(c.name);
        const KdTree<Dim> tree = build<Dim>(c.points);
        const std::size_t n = c.points.size();
        // Large clouds: about 40 of their points as queries, for the O(n log n) reference.
        const std::size_t stride = n > 500 ? n / 40 + 1 : 1;
        const std::vector<std::size_t> counts = {1, 2, 6, KdTree<Dim>::kLeafCapacity, KdTree<Dim>::kLeafCapacity + 3};
        std::vector<double> scratch(counts.back());
        std::vector<std::uint64_t> got(counts.back());
        for (std::size_t p = 0; p < n; p += stride) {
            const std::vector<std::uint64_t> expected = reference<Dim>(c.points, tree.item_at(p), std::min(counts.back(), n));
            for (std::size_t count : counts) {
                const std::size_t m = std::min(count, n);
                tree.nearest_items_at(p, m, scratch.data(), got.data());
                ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(m), got.begin()))
                    << "m=" << m << " position=" << p;
            }
        }
    }
}

TEST(KdTreeNearestRefusals, CountsAndPositionsOutsideTheIndexAreInternalFailures) {
    const Cloud<2> cloud = {{0.0, 0.0}, {1.0, 1.0}, {2.0, 0.5}};
    const KdTree<2> tree = build<2>(cloud);
    std::vector<double> scratch(4);
    std::vector<std::uint64_t> out(4);
    EXPECT_THROW(tree.nearest_items_at(0, 4, scratch.data(), out.data()), InternalError);
    EXPECT_THROW(tree.nearest_items_at(0, 0, scratch.data(), out.data()), InternalError);
    EXPECT_THROW(tree.nearest_items_at(3, 2, scratch.data(), out.data()), InternalError);
}

}  // namespace

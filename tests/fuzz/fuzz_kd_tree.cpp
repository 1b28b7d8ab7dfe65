// The k-d tree against a brute force over the same points, in 1, 2 and 3 dimensions.
//
//     input -> dim, n <= 300 points (heavy ties, infinities, huge and subnormal values;
//              NaN in some inputs), m, query points, radii
//     NaN in any coordinate:   the constructor raises InternalError, nothing else
//     otherwise, for every stored point and for decoded query points:
//         nearest(q, m)        == the min(m, n) smallest brute-force distances, ascending,
//                                 each record's distance that of its own item, items distinct
//         kth_distance(q, m)   == the m-th smallest brute-force distance
//         kth_distance_at(p)   == kth_distance(point_at(p))
//         count_within(q, r)   == #{distance < r}    (strict), r at and around the distances
//         within(q, r)         == the items of those points, with their distances
//     point_at / item_at       a permutation of the items, each with its own coordinates
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common/internal_error.hpp"
#include "fuzz_input.hpp"
#include "neighbours/kd_tree.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::neighbours::KdTree;
using velmarquist::neighbours::Neighbour;

constexpr std::size_t kMaxPoints = 300;
constexpr std::size_t kSelfQueries = 24;

// The contract's distance: the largest per-axis |difference|; an axis whose
// difference is NaN (inf - inf) contributes nothing.
template <int Dim>
double distance(const std::array<double, Dim>& a, const std::array<double, Dim>& b) {
    double d = 0.0;
    for (int axis = 0; axis < Dim; ++axis) {
        const double gap = std::fabs(a[axis] - b[axis]);
        if (gap > d) d = gap;
    }
    return d;
}

template <int Dim>
void check_query(const KdTree<Dim>& tree, const std::vector<std::array<double, Dim>>& points,
                 const std::array<double, Dim>& q, std::size_t m, const std::vector<double>& extra_radii) {
    const std::size_t n = points.size();
    std::vector<double> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = distance<Dim>(q, points[i]);
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());

    std::vector<Neighbour> scratch(std::max<std::size_t>(m, 1));
    const std::span<Neighbour> found = tree.nearest(q, m, scratch);
    FUZZ_CHECK(found.size() == std::min(m, n), "nearest returned the wrong number of records");
    std::vector<bool> seen(n, false);
    for (std::size_t j = 0; j < found.size(); ++j) {
        FUZZ_CHECK(found[j].item < n && !seen[found[j].item], "nearest returned an unknown item or one twice");
        seen[found[j].item] = true;
        FUZZ_CHECK(found[j].distance == all[found[j].item], "nearest record distance is not its item's");
        FUZZ_CHECK(found[j].distance == sorted[j], "nearest distances differ from brute force");
    }

    if (m >= 1 && m <= n) {
        std::vector<double> distances(m);
        FUZZ_CHECK(tree.kth_distance(q, m, distances.data()) == sorted[m - 1],
                   "kth_distance differs from brute force");
    }

    std::vector<double> radii = extra_radii;
    for (std::size_t j = 0; j < n; j += 1 + n / 6) {
        radii.push_back(sorted[j]);
        radii.push_back(std::nextafter(sorted[j], std::numeric_limits<double>::infinity()));
        radii.push_back(std::nextafter(sorted[j], -std::numeric_limits<double>::infinity()));
    }
    std::vector<Neighbour> within;
    for (const double r : radii) {
        if (std::isnan(r)) continue;
        std::size_t expected = 0;
        for (double d : all) expected += d < r ? 1 : 0;
        FUZZ_CHECK(tree.count_within(q, r) == expected, "count_within differs from brute force");
        within.clear();
        tree.within(q, r, within);
        FUZZ_CHECK(within.size() == expected, "within found the wrong number of points");
        std::vector<bool> reported(n, false);
        for (const Neighbour& record : within) {
            FUZZ_CHECK(record.item < n && all[record.item] < r, "within reported a point outside the radius");
            FUZZ_CHECK(record.distance == all[record.item], "within record distance is not its item's");
            FUZZ_CHECK(!reported[record.item], "within reported an item twice");
            reported[record.item] = true;
        }
    }
}

template <int Dim>
void run(fuzz::FuzzInput& in) {
    using Point = std::array<double, Dim>;
    // Each coordinate takes at least one byte: the input's length bounds the size.
    const std::size_t n = std::min(in.below(kMaxPoints + 1), in.remaining() / Dim);
    std::array<std::vector<double>, Dim> axes;
    bool has_nan = false;
    for (int axis = 0; axis < Dim; ++axis) {
        axes[axis] = in.sample(n, (in.byte() & 7) == 0);
        has_nan = has_nan || fuzz::any_nan(axes[axis]);
    }
    std::array<const double*, Dim> coords;
    for (int axis = 0; axis < Dim; ++axis) coords[axis] = axes[axis].data();

    if (has_nan) {
        bool refused = false;
        try {
            const KdTree<Dim> tree(coords, n);
        } catch (const InternalError&) {
            refused = true;
        }
        FUZZ_CHECK(refused, "a NaN coordinate was not refused");
        return;
    }

    const KdTree<Dim> tree(coords, n);
    FUZZ_CHECK(tree.size() == n, "size() is not the number of points");
    std::vector<Point> points(n);
    for (std::size_t i = 0; i < n; ++i)
        for (int axis = 0; axis < Dim; ++axis) points[i][axis] = axes[axis][i];

    std::vector<bool> item_seen(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t item = tree.item_at(p);
        FUZZ_CHECK(item < n && !item_seen[item], "item_at is not a permutation");
        item_seen[item] = true;
        const Point stored = tree.point_at(p);
        for (int axis = 0; axis < Dim; ++axis)
            FUZZ_CHECK(fuzz::same_bits(stored[axis], points[item][axis]), "point_at is not its item's point");
    }

    // m from 1 to past n, with the large counts that switch to the heap.
    const std::size_t m = (in.byte() & 1) ? 1 + in.below(8) : 1 + in.below(n + 3);
    std::vector<double> extra_radii = {0.0, 1e-7, -1.0, std::numeric_limits<double>::infinity(), in.value(false)};

    // Self-queries, as the estimators make them, at up to kSelfQueries stored points.
    const std::size_t step = 1 + n / kSelfQueries;
    for (std::size_t i = in.below(step); i < n; i += step) check_query<Dim>(tree, points, points[i], m, extra_radii);
    if (m <= n) {
        std::vector<double> scratch(m);
        std::vector<double> other(m);
        for (std::size_t p = 0; p < n; ++p) {
            FUZZ_CHECK(tree.kth_distance_at(p, m, scratch.data()) ==
                           tree.kth_distance(tree.point_at(p), m, other.data()),
                       "kth_distance_at differs from the query at the point");
        }
    }
    const std::size_t queries = in.below(8);
    for (std::size_t j = 0; j < queries; ++j) {
        Point q;
        for (int axis = 0; axis < Dim; ++axis) q[axis] = in.value(false);
        check_query<Dim>(tree, points, q, m, extra_radii);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    switch (in.byte() % 3) {
        case 0: run<1>(in); break;
        case 1: run<2>(in); break;
        default: run<3>(in); break;
    }
    return 0;
}

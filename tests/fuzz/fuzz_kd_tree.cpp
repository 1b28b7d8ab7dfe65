// The k-d tree against a brute force over the same points, in 1, 2 and 3 dimensions.
//
//     input -> dim, n <= 300 points (heavy ties, infinities, huge and subnormal values;
//              NaN in some inputs), m, query points, radii
//     NaN in any coordinate:   the constructor raises InternalError, nothing else
//     otherwise, from stored points and from decoded query points (added to the points
//     and queried from their own position):
//         kth_distance_at(p, m)  == the m-th smallest brute-force distance, for every
//                                   m up to the drawn one and for the drawn one
//         leaf_counts_within, r for the whole leaf of p == #{distance < r} from p (strict),
//                                   r at and around the distances
//         leaf_counts_within(leaf, radii), a radius a point == the brute-force counts
//     item_at                  a permutation of the items
//     leaf_kth_distances(leaf, m) == kth_distance_at(p, m) for every position p of every leaf
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/internal_error.hpp"
#include "../cpp/kd_tree_queries.hpp"
#include "fuzz_input.hpp"
#include "neighbours/kd_tree.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::neighbours::KdTree;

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

// The self-queries from position p of the tree over points.
template <int Dim>
void check_at(const KdTree<Dim>& tree, const std::vector<std::array<double, Dim>>& points, std::size_t p,
              std::size_t m, const std::vector<double>& extra_radii) {
    const std::size_t n = points.size();
    const std::array<double, Dim>& q = points[tree.item_at(p)];
    std::vector<double> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = distance<Dim>(q, points[i]);
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());

    // Every m up to a small bound (each of the fixed collectors), and the drawn m.
    std::vector<double> scratch(std::max<std::size_t>(m, 1));
    for (std::size_t j = 1; j <= std::min<std::size_t>(n, 9); ++j) {
        std::vector<double> small(j);
        FUZZ_CHECK(tree.kth_distance_at(p, j, small.data()) == sorted[j - 1], "kth_distance_at differs from brute force");
    }
    if (m >= 1 && m <= n) {
        FUZZ_CHECK(tree.kth_distance_at(p, m, scratch.data()) == sorted[m - 1], "kth_distance_at differs from brute force");
    }

    std::vector<double> radii = extra_radii;
    for (std::size_t j = 0; j < n; j += 1 + n / 6) {
        radii.push_back(sorted[j]);
        radii.push_back(std::nextafter(sorted[j], std::numeric_limits<double>::infinity()));
        radii.push_back(std::nextafter(sorted[j], -std::numeric_limits<double>::infinity()));
    }
    for (const double r : radii) {
        if (std::isnan(r)) continue;
        std::size_t expected = 0;
        for (double d : all) expected += d < r ? 1 : 0;
        FUZZ_CHECK(kd_tree_queries::count_within<Dim>(tree, p, r) == expected, "leaf_counts_within differs from brute force");
    }
}

template <int Dim>
KdTree<Dim> build(const std::vector<std::array<double, Dim>>& points) {
    std::array<std::vector<double>, Dim> axes;
    for (const auto& point : points)
        for (int axis = 0; axis < Dim; ++axis) axes[axis].push_back(point[axis]);
    std::array<const double*, Dim> coords;
    for (int axis = 0; axis < Dim; ++axis) coords[axis] = axes[axis].data();
    return KdTree<Dim>(coords, points.size());
}

// The queries from q, which need not be stored: over the points with q added last,
// from the position q took.
template <int Dim>
void check_query(const std::vector<std::array<double, Dim>>& points, const std::array<double, Dim>& q, std::size_t m,
                 const std::vector<double>& extra_radii) {
    std::vector<std::array<double, Dim>> with_q = points;
    with_q.push_back(q);
    const KdTree<Dim> tree = build<Dim>(with_q);
    std::size_t p = 0;
    while (tree.item_at(p) != points.size()) ++p;
    check_at<Dim>(tree, with_q, p, m, extra_radii);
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
    }

    // m from 1 to past n, with the large counts that switch to the heap.
    const std::size_t m = (in.byte() & 1) ? 1 + in.below(8) : 1 + in.below(n + 3);
    std::vector<double> extra_radii = {0.0, 1e-7, -1.0, std::numeric_limits<double>::infinity(), in.value(false)};

    // Self-queries, as the estimators make them, at up to kSelfQueries stored positions.
    const std::size_t step = 1 + n / kSelfQueries;
    for (std::size_t p = in.below(step); p < n; p += step) check_at<Dim>(tree, points, p, m, extra_radii);
    const std::size_t queries = in.below(8);
    for (std::size_t j = 0; j < queries; ++j) {
        Point q;
        for (int axis = 0; axis < Dim; ++axis) q[axis] = in.value(false);
        check_query<Dim>(points, q, m, extra_radii);
    }

    // The queries of whole leaves agree with the single queries (checked above against
    // the brute force) from every position of the leaf.
    if (m > n) return;
    std::vector<double> scratch(m);
    std::array<double, KdTree<Dim>::kLeafCapacity> radii;
    for (std::size_t leaf = 0; leaf < tree.leaves(); ++leaf) {
        tree.leaf_kth_distances(leaf, m, scratch.data(), radii.data());
        for (std::size_t p = tree.leaf_begin(leaf); p < tree.leaf_begin(leaf + 1); ++p) {
            FUZZ_CHECK(radii[p - tree.leaf_begin(leaf)] == tree.kth_distance_at(p, m, scratch.data()),
                       "leaf_kth_distances differs from kth_distance_at");
        }
        // The leaf's counts at those radii, some of them moved a step or replaced by
        // the extra radii, against the brute force.
        const std::size_t size = tree.leaf_begin(leaf + 1) - tree.leaf_begin(leaf);
        for (std::size_t i = 0; i < size; ++i) {
            switch (in.byte() % 4) {
                case 0: break;
                case 1: radii[i] = std::nextafter(radii[i], std::numeric_limits<double>::infinity()); break;
                case 2: radii[i] = std::nextafter(radii[i], -std::numeric_limits<double>::infinity()); break;
                default: radii[i] = extra_radii[in.below(extra_radii.size())]; break;
            }
        }
        std::array<std::uint64_t, KdTree<Dim>::kLeafCapacity> counts;
        tree.leaf_counts_within(leaf, radii.data(), counts.data());
        for (std::size_t i = 0; i < size; ++i) {
            const Point& q = points[tree.item_in_leaf(leaf, i)];
            std::uint64_t expected = 0;
            for (const Point& point : points) expected += distance<Dim>(q, point) < radii[i] ? 1 : 0;
            FUZZ_CHECK(counts[i] == expected, "leaf_counts_within differs from brute force");
        }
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

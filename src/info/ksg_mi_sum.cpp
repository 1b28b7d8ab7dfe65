// mi_marginal_sum of ksg_passes.hpp.
#include <cstddef>
#include <limits>

#include "common/index_type.hpp"
#include "common/large_array.hpp"
#include "info/entropy.hpp"
#include "info/ksg_builds.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_windows.hpp"
#include "pool/worker_pool.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_build.hpp"
#include "neighbours/sorted_index.hpp"
#include "neighbours/sorted_index_build.hpp"

namespace velmarquist::info {

namespace {

using neighbours::KdTree;
using neighbours::KdTreeBuild;
using neighbours::SortedIndex;
using neighbours::SortedIndexBuild;

// S over sorted marginals: the windows are counted in sorted order, where each search
// starts at the centre's own position and consecutive windows share their cache
// lines; the counts land at their samples' indexes, and the sum runs over sample order.
template <class Item>
double marginal_sum(const SortedIndex<Item>& sorted_x, const SortedIndex<Item>& sorted_y, SampleView x,
                    SampleView y, std::uint64_t k) {
    const std::size_t n = x.size();
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    {
        const KdTree<2> joint = [&] {
            KdTreeBuild<2> build({x, y});
            build_side_by_side({&build});
            return build.take();
        }();
        radius_pass<2>(joint, k, radii.get());
    }
    const LargeArray<Item> n_x = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_y = LargeArray<Item>::uninitialised(n);
    pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        const double* vx = sorted_x.values().data();
        const double* vy = sorted_y.values().data();
        const Item* ix = sorted_x.items().data();
        const Item* iy = sorted_y.items().data();
        for (std::size_t j = begin; j < end; ++j) {
            if (j + kSlotsAhead < end) {
                prefetch_slots(radii.get(), n_x.get(), ix[j + kSlotsAhead]);
                prefetch_slots(radii.get(), n_y.get(), iy[j + kSlotsAhead]);
            }
            n_x[ix[j]] = static_cast<Item>(neighbours(window_count_at(vx, n, j, radii[ix[j]])));
            n_y[iy[j]] = static_cast<Item>(neighbours(window_count_at(vy, n, j, radii[iy[j]])));
        }
    });
    const CountDigamma psi(n);
    return pool::parallel_sum(n, [&](std::size_t i) { return psi(n_x[i]) + psi(n_y[i]); });
}

template <class Item>
MarginalSums marginal_sums(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    // The radii and counts are gone before the entropies allocate their terms.
    SortedIndexBuild<Item> build_x(x, kMarginalNanMessage);
    SortedIndexBuild<Item> build_y(y, kMarginalNanMessage);
    build_side_by_side({&build_x, &build_y});
    const SortedIndex<Item> sorted_x = build_x.take();
    const SortedIndex<Item> sorted_y = build_y.take();
    MarginalSums out{};
    out.sum = marginal_sum(sorted_x, sorted_y, x, y, k);
    out.h_x = std::numeric_limits<double>::quiet_NaN();
    out.h_y = std::numeric_limits<double>::quiet_NaN();
    if (entropies) {
        out.h_x = entropy_estimate_1d(sorted_x, k);
        out.h_y = entropy_estimate_1d(sorted_y, k);
    }
    return out;
}

}  // namespace

MarginalSums mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    return with_index_type(x.size(), [&](auto item) { return marginal_sums<decltype(item)>(x, y, k, entropies); });
}

}  // namespace velmarquist::info

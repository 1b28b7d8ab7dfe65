// cmi_conditional_sum of ksg_passes.hpp.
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

// The plane entropy over an index of the pairs (a_i, b_i): the log radii are computed
// on the pool into sample order and summed from -0.0 in sample order on the calling
// thread. The scratch holds n values.
double plane_entropy(const KdTree<2>& plane, std::uint64_t k, double* scratch) {
    const std::size_t n = plane.size();
    log_radius_pass<2>(plane, k, scratch);
    double t = -0.0;
    for (std::size_t i = 0; i < n; ++i) t = t + scratch[i];
    return entropy_2d_estimate(t, n, k);
}

template <class Item>
ConditionalSums conditional_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    const std::size_t n = x.size();
    // The sort of z runs beside the joint build: together they hold less than the
    // planes' count below.
    SortedIndexBuild<Item> build_z(z, kMarginalNanMessage);
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    {
        KdTreeBuild<3> build_joint({x, y, z});
        build_side_by_side({&build_z, &build_joint});
        const KdTree<3> joint = build_joint.take();
        radius_pass<3>(joint, k, radii.get());
    }
    const SortedIndex<Item> sorted_z = build_z.take();
    ConditionalSums out{};
    out.h_xz = std::numeric_limits<double>::quiet_NaN();
    out.h_yz = std::numeric_limits<double>::quiet_NaN();
    out.h_z = std::numeric_limits<double>::quiet_NaN();
    {
        // Built after the joint index is gone, so the call holds at most two indexes at
        // a time (a build needs no memory beyond its index).
        KdTreeBuild<2> build_xz({x, z});
        KdTreeBuild<2> build_yz({y, z});
        build_side_by_side({&build_xz, &build_yz});
        const KdTree<2> xz = build_xz.take();
        const KdTree<2> yz = build_yz.take();

        // Each count runs in its own index's order: a plane count starts at the point's
        // own leaf, and a window count at the centre's own sorted position. The counts
        // land at their samples' indexes; the sum runs over sample order.
        {
            const LargeArray<Item> n_xz = LargeArray<Item>::uninitialised(n);
            const LargeArray<Item> n_yz = LargeArray<Item>::uninitialised(n);
            const LargeArray<Item> n_z = LargeArray<Item>::uninitialised(n);
            pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
                const double* vz = sorted_z.values().data();
                const Item* iz = sorted_z.items().data();
                for (std::size_t p = begin; p < end; ++p) {
                    if (p + kSlotsAhead < end) {
                        prefetch_slots(radii.get(), n_xz.get(), xz.item_at(p + kSlotsAhead));
                        prefetch_slots(radii.get(), n_yz.get(), yz.item_at(p + kSlotsAhead));
                        prefetch_slots(radii.get(), n_z.get(), iz[p + kSlotsAhead]);
                    }
                    const std::uint64_t a = xz.item_at(p);
                    n_xz[a] = static_cast<Item>(neighbours(xz.count_within_at(p, radii[a])));
                    const std::uint64_t b = yz.item_at(p);
                    n_yz[b] = static_cast<Item>(neighbours(yz.count_within_at(p, radii[b])));
                    n_z[iz[p]] = static_cast<Item>(neighbours(window_count_at(vz, n, p, radii[iz[p]])));
                }
            });
            const CountDigamma psi(n);
            out.sum = pool::parallel_sum(n, [&](std::size_t i) { return (psi(n_z[i]) - psi(n_xz[i])) - psi(n_yz[i]); });
        }
        if (!entropies) return out;
        // The radii are spent; their storage serves the log radii.
        out.h_xz = plane_entropy(xz, k, radii.get());
        out.h_yz = plane_entropy(yz, k, radii.get());
    }
    // The planes are gone before the terms of H_Z are allocated.
    out.h_z = entropy_estimate_1d(sorted_z, k);
    return out;
}

}  // namespace

ConditionalSums cmi_conditional_sum(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    return with_index_type(x.size(),
                           [&](auto item) { return conditional_sums<decltype(item)>(x, y, z, k, entropies); });
}

}  // namespace velmarquist::info

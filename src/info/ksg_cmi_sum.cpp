// cmi_conditional_sum of ksg_sums.hpp.
#include <utility>

#include "common/index_type.hpp"
#include "info/entropy.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/ksg_sums.hpp"

namespace velmarquist::info {

namespace {

using neighbours::KdTree;
using neighbours::KdTreeBuild;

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

// The joint tree is gone before z is sorted, and the sorted z is gone (its windows
// counted, H_Z estimated) before the planes are built side by side, so the call holds
// at most two indexes at a time, beside the radii and the counts.
template <class Item>
ConditionalSums conditional_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    ConditionalSums out;
    const LargeArray<double> radii = joint_radii<3>({x, y, z}, k);
    const LargeArray<Item> n_z = marginal_counts<Item>(z, radii.get(), k, entropies ? &out.h_z : nullptr);
    const Planes planes = planes_of(x, y, z);
    out.sum = conditional_sum(planes, n_z, radii.get());
    if (entropies) {
        // The radii are spent; their storage serves the log radii.
        out.h_xz = plane_entropy(planes.xz, k, radii.get());
        out.h_yz = plane_entropy(planes.yz, k, radii.get());
    }
    return out;
}

// Below kPiecedSortMin values, the small call of small_marginal_sums (ksg_mi_sum.cpp):
// the radius pass runs beside the sort of z, the window counts of z beside the first
// stage of the planes' build, and both planes are counted in one job. The planes are
// built after the radius pass, as in conditional_sums, so that they are still in the
// workers' caches when they are counted. The indexes, the counts and the sums are
// conditional_sums'.
template <class Item>
ConditionalSums small_conditional_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    const std::size_t n = x.size();
    ConditionalSums out;
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    neighbours::SortedIndexBuild<Item> build_z(z, kMarginalNanMessage);
    {
        const KdTree<3> joint = tree_of<3>({x, y, z});
        pool::ChunkedPass radius(n, radius_chunks<3>(joint, k, radii.get()));
        pool::build_side_by_side({&build_z, &radius});
    }
    neighbours::SortedIndex<Item> sorted_z = build_z.take();
    const LargeArray<Item> n_z = LargeArray<Item>::uninitialised(n);
    KdTreeBuild<2> build_xz({x, z});
    KdTreeBuild<2> build_yz({y, z});
    pool::ChunkedPass count_z(n, WindowChunk<Item>{&sorted_z, radii.get(), n_z.get()});
    pool::build_side_by_side({&build_xz, &build_yz, &count_z});
    const Planes planes{build_xz.take(), build_yz.take()};
    out.sum = conditional_sum_in_one_job(planes, n_z, radii.get());
    if (entropies) {
        out.h_z = entropy_estimate_1d(std::move(sorted_z), k);
        out.h_xz = plane_entropy(planes.xz, k, radii.get());
        out.h_yz = plane_entropy(planes.yz, k, radii.get());
    }
    return out;
}

}  // namespace

ConditionalSums cmi_conditional_sum(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    return with_index_type(x.size(), [&](auto item) {
        using Item = decltype(item);
        if (x.size() < neighbours::kPiecedSortMin) return small_conditional_sums<Item>(x, y, z, k, entropies);
        return conditional_sums<Item>(x, y, z, k, entropies);
    });
}

}  // namespace velmarquist::info

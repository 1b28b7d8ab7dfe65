// interaction_sums of ksg_sums.hpp.
#include "common/index_type.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/ksg_sums.hpp"

namespace velmarquist::info {

namespace {

using neighbours::KdTree;
using neighbours::KdTreeBuild;

// Both joint trees are built side by side, so each one's single-task stages run
// beside the other's; both radius passes run before either tree is released. Every
// sample is sorted once, and each sorted sample lives only while its windows are
// counted; the unconditional term is summed and its radii released before the planes
// are built, so the planes' phase holds what ksg_cmi's holds.
template <class Item>
InteractionSums interaction(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    const std::size_t n = x.size();
    InteractionSums out;
    LargeArray<double> radii_xy = LargeArray<double>::uninitialised(n);
    const LargeArray<double> radii_xyz = LargeArray<double>::uninitialised(n);
    {
        KdTreeBuild<2> build_xy({x, y});
        KdTreeBuild<3> build_xyz({x, y, z});
        pool::build_side_by_side({&build_xy, &build_xyz});
        const KdTree<2> xy = build_xy.take();
        const KdTree<3> xyz = build_xyz.take();
        radius_pass<2>(xy, k, radii_xy.get());
        radius_pass<3>(xyz, k, radii_xyz.get());
    }
    {
        const auto [n_x, n_y] = marginal_pair_counts<Item>(x, y, radii_xy.get(), k, nullptr, nullptr);
        out.mi_sum = marginal_sum(n_x, n_y, n);
    }
    radii_xy = LargeArray<double>();
    const LargeArray<Item> n_z = marginal_counts<Item>(z, radii_xyz.get(), k, nullptr);
    out.cmi_sum = conditional_sum(planes_of(x, y, z), n_z, radii_xyz.get());
    return out;
}

// Below kPiecedSortMin values, the small call of small_marginal_sums (ksg_mi_sum.cpp):
// both radius passes run beside the three sorts, and the three samples' window counts
// beside the first stage of the planes' build; then both planes are counted in one
// job. The indexes, the counts and the sums are interaction's.
template <class Item>
InteractionSums small_interaction(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    const std::size_t n = x.size();
    InteractionSums out;
    const LargeArray<double> radii_xy = LargeArray<double>::uninitialised(n);
    const LargeArray<double> radii_xyz = LargeArray<double>::uninitialised(n);
    neighbours::SortedIndexBuild<Item> build_x(x, kMarginalNanMessage);
    neighbours::SortedIndexBuild<Item> build_y(y, kMarginalNanMessage);
    neighbours::SortedIndexBuild<Item> build_z(z, kMarginalNanMessage);
    {
        KdTreeBuild<2> build_xy({x, y});
        KdTreeBuild<3> build_xyz({x, y, z});
        pool::build_side_by_side({&build_xy, &build_xyz});
        const KdTree<2> xy = build_xy.take();
        const KdTree<3> xyz = build_xyz.take();
        pool::ChunkedPass radius_xy(n, radius_chunks<2>(xy, k, radii_xy.get()));
        pool::ChunkedPass radius_xyz(n, radius_chunks<3>(xyz, k, radii_xyz.get()));
        pool::build_side_by_side({&build_x, &build_y, &build_z, &radius_xy, &radius_xyz});
    }
    const neighbours::SortedIndex<Item> sorted_x = build_x.take();
    const neighbours::SortedIndex<Item> sorted_y = build_y.take();
    const neighbours::SortedIndex<Item> sorted_z = build_z.take();
    const LargeArray<Item> n_x = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_y = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_z = LargeArray<Item>::uninitialised(n);
    KdTreeBuild<2> build_xz({x, z});
    KdTreeBuild<2> build_yz({y, z});
    pool::ChunkedPass count_x(n, WindowChunk<Item>{&sorted_x, radii_xy.get(), n_x.get()});
    pool::ChunkedPass count_y(n, WindowChunk<Item>{&sorted_y, radii_xy.get(), n_y.get()});
    pool::ChunkedPass count_z(n, WindowChunk<Item>{&sorted_z, radii_xyz.get(), n_z.get()});
    pool::build_side_by_side({&build_xz, &build_yz, &count_x, &count_y, &count_z});
    out.mi_sum = marginal_sum(n_x, n_y, n);
    const Planes planes{build_xz.take(), build_yz.take()};
    out.cmi_sum = conditional_sum_in_one_job(planes, n_z, radii_xyz.get());
    return out;
}

}  // namespace

InteractionSums interaction_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    return with_index_type(x.size(), [&](auto item) {
        using Item = decltype(item);
        if (x.size() < neighbours::kPiecedSortMin) return small_interaction<Item>(x, y, z, k);
        return interaction<Item>(x, y, z, k);
    });
}

}  // namespace velmarquist::info

// interaction_sums of ksg_passes.hpp.
#include "common/index_type.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_sum_parts.hpp"

namespace velmarquist::info {

namespace {

using neighbours::KdTree;
using neighbours::KdTreeBuild;
using neighbours::SortedIndex;

// Both joint trees are built side by side, so each one's single-task stages run
// beside the other's; both radius passes run before either tree is released. Every
// sample is sorted once; x and y are released before the planes are built, so the
// planes' phase holds what ksg_cmi's holds.
template <class Item>
InteractionSums interaction(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    const std::size_t n = x.size();
    InteractionSums out{};
    const LargeArray<double> radii_xy = LargeArray<double>::uninitialised(n);
    LargeArray<double> radii_xyz = LargeArray<double>::uninitialised(n);
    {
        KdTreeBuild<2> build_xy({x, y});
        KdTreeBuild<3> build_xyz({x, y, z});
        build_side_by_side({&build_xy, &build_xyz});
        const KdTree<2> xy = build_xy.take();
        const KdTree<3> xyz = build_xyz.take();
        radius_pass<2>(xy, k, radii_xy.get());
        radius_pass<3>(xyz, k, radii_xyz.get());
    }
    {
        const SortedIndex<Item> sorted_z = sorted_marginal<Item>(z);
        KdTreeBuild<2> build_xz({x, z});
        KdTreeBuild<2> build_yz({y, z});
        build_side_by_side({&build_xz, &build_yz});
        out.cmi_sum = conditional_count_sum(build_xz.take(), build_yz.take(), sorted_z, radii_xyz.get());
    }
    radii_xyz = LargeArray<double>();
    const auto [sorted_x, sorted_y] = sorted_marginals<Item>(x, y);
    out.mi_sum = marginal_count_sum(sorted_x, sorted_y, radii_xy.get());
    return out;
}

}  // namespace

InteractionSums interaction_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    return with_index_type(x.size(), [&](auto item) { return interaction<decltype(item)>(x, y, z, k); });
}

}  // namespace velmarquist::info

// interaction_sums of ksg_passes.hpp.
#include "common/index_type.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_sum_parts.hpp"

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
    InteractionSums out{};
    LargeArray<double> radii_xy = LargeArray<double>::uninitialised(n);
    const LargeArray<double> radii_xyz = LargeArray<double>::uninitialised(n);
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
        const auto [n_x, n_y] = marginal_pair_counts<Item>(x, y, radii_xy.get(), k, nullptr, nullptr);
        out.mi_sum = marginal_sum(n_x, n_y, n);
    }
    radii_xy = LargeArray<double>();
    const LargeArray<Item> n_z = marginal_counts<Item>(z, radii_xyz.get(), k, nullptr);
    out.cmi_sum = conditional_sum(planes_of(x, y, z), n_z, radii_xyz.get());
    return out;
}

}  // namespace

InteractionSums interaction_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    return with_index_type(x.size(), [&](auto item) { return interaction<decltype(item)>(x, y, z, k); });
}

}  // namespace velmarquist::info

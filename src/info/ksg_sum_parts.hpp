// The pieces the KSG sums are made of, shared by ksg_mi, ksg_cmi and ksg_ii, which
// each arrange them in the order that holds the least memory at once (ksg_passes.hpp
// gives the sums they add up to).
//
//     joint_radii[Dim](coords, k) -> radii      # eps[i] by sample index, over the joint tree
//     sorted_marginal[Item](sample) -> SortedIndex
//     marginal_count_sum(sorted_x, sorted_y, radii) -> S of mi_marginal_sum
//     conditional_count_sum(xz, yz, sorted_z, radii) -> S of cmi_conditional_sum
//
// Each builds on the pool (ksg_builds.hpp) or counts on it; the counts land at their
// samples' indexes and the sums run over sample order, so the bits do not depend on
// which call arranged the pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/large_array.hpp"
#include "common/sample_view.hpp"
#include "info/ksg_builds.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_windows.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_build.hpp"
#include "neighbours/sorted_index.hpp"
#include "neighbours/sorted_index_build.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

template <int Dim>
neighbours::KdTree<Dim> tree_of(std::array<SampleView, Dim> coords) {
    neighbours::KdTreeBuild<Dim> build(coords);
    build_side_by_side({&build});
    return build.take();
}

template <int Dim>
LargeArray<double> joint_radii(std::array<SampleView, Dim> coords, std::uint64_t k) {
    LargeArray<double> radii = LargeArray<double>::uninitialised(coords[0].size());
    const neighbours::KdTree<Dim> joint = tree_of<Dim>(coords);
    radius_pass<Dim>(joint, k, radii.get());
    return radii;
}

template <class Item>
neighbours::SortedIndex<Item> sorted_marginal(SampleView sample) {
    neighbours::SortedIndexBuild<Item> build(sample, kMarginalNanMessage);
    build_side_by_side({&build});
    return build.take();
}

// The windows are counted in sorted order, where each window's ends are guessed from
// the one before and consecutive windows share their cache lines.
template <class Item>
double marginal_count_sum(const neighbours::SortedIndex<Item>& sorted_x, const neighbours::SortedIndex<Item>& sorted_y,
                          const double* radii) {
    const std::size_t n = sorted_x.size();
    const LargeArray<Item> n_x = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_y = LargeArray<Item>::uninitialised(n);
    pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        const double* vx = sorted_x.values().data();
        const double* vy = sorted_y.values().data();
        const Item* ix = sorted_x.items().data();
        const Item* iy = sorted_y.items().data();
        WindowCounter windows_x;
        WindowCounter windows_y;
        for (std::size_t j = begin; j < end; ++j) {
            if (j + kSlotsAhead < end) {
                prefetch_slots(radii, n_x.get(), ix[j + kSlotsAhead]);
                prefetch_slots(radii, n_y.get(), iy[j + kSlotsAhead]);
            }
            n_x[ix[j]] = static_cast<Item>(neighbours(windows_x.count_at(vx, n, j, radii[ix[j]])));
            n_y[iy[j]] = static_cast<Item>(neighbours(windows_y.count_at(vy, n, j, radii[iy[j]])));
        }
    });
    const CountDigamma psi(n);
    return pool::parallel_sum(n, [&](std::size_t i) { return psi(n_x[i]) + psi(n_y[i]); });
}

// Each count runs in its own index's order: a plane count starts at the point's own
// leaf, and a window count at the centre's own sorted position, its ends guessed from
// the window before.
template <class Item>
double conditional_count_sum(const neighbours::KdTree<2>& xz, const neighbours::KdTree<2>& yz,
                             const neighbours::SortedIndex<Item>& sorted_z, const double* radii) {
    const std::size_t n = sorted_z.size();
    const LargeArray<Item> n_xz = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_yz = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_z = LargeArray<Item>::uninitialised(n);
    pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        const double* vz = sorted_z.values().data();
        const Item* iz = sorted_z.items().data();
        WindowCounter windows_z;
        for (std::size_t p = begin; p < end; ++p) {
            if (p + kSlotsAhead < end) {
                prefetch_slots(radii, n_xz.get(), xz.item_at(p + kSlotsAhead));
                prefetch_slots(radii, n_yz.get(), yz.item_at(p + kSlotsAhead));
                prefetch_slots(radii, n_z.get(), iz[p + kSlotsAhead]);
            }
            const std::uint64_t a = xz.item_at(p);
            n_xz[a] = static_cast<Item>(neighbours(xz.count_within_at(p, radii[a])));
            const std::uint64_t b = yz.item_at(p);
            n_yz[b] = static_cast<Item>(neighbours(yz.count_within_at(p, radii[b])));
            n_z[iz[p]] = static_cast<Item>(neighbours(windows_z.count_at(vz, n, p, radii[iz[p]])));
        }
    });
    const CountDigamma psi(n);
    return pool::parallel_sum(n, [&](std::size_t i) { return (psi(n_z[i]) - psi(n_xz[i])) - psi(n_yz[i]); });
}

}  // namespace velmarquist::info

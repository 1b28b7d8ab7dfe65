// The pieces the KSG sums are made of, shared by ksg_mi, ksg_cmi and ksg_ii, which
// each arrange them in the order that holds the least memory at once (ksg_sums.hpp
// gives the sums they add up to), or, below kPiecedSortMin values, in the fewest pool
// jobs (the chunks as ChunkedPasses beside each other and beside the sorts).
//
//     joint_radii[Dim](coords, k) -> radii      # eps[i] by sample index, over the joint tree
//     sorted_marginal[Item](sample) -> SortedIndex
//     window_counts(sorted, radii) -> counts      # n_x, n_y or n_z by sample index
//     WindowChunk{sorted, radii, counts}          # its chunks, for a ChunkedPass (pool/staged_jobs.hpp)
//     count_windows(v, items, n, radii, counts, begin, end)   # one chunk, over any sorted values
//     marginal_counts[Item](sample, radii, k, entropy) -> counts   # sorts, counts, releases
//     marginal_pair_counts[Item](x, y, radii, k, h_x, h_y) -> (n_x, n_y)
//     planes_of(x, y, z) -> Planes               # the XZ and YZ trees, built side by side
//     plane_counts[Item](plane, radii) -> counts  # n_xz or n_yz by sample index (any Dim)
//     PlaneChunk{plane, radii, counts}            # its chunks, for a ChunkedPass
//     marginal_sum(n_x, n_y, n) -> S of mi_marginal_sum   # or (psi, n_x, n_y, n), psi's table at hand
//     conditional_sum(planes, n_z, radii) -> S of cmi_conditional_sum
//     conditional_sum(n_z, n_xz, n_yz, n) -> the same S from the counts
//     conditional_sum_in_one_job(planes, n_z, radii) -> the same S, both planes in one job
//
// Each builds on the pool (pool/staged_jobs.hpp) or counts on it; the counts land at their
// samples' indexes and the sums run over sample order, so the bits do not depend on
// which call arranged the pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/large_array.hpp"
#include "common/sample_view.hpp"
#include "info/entropy.hpp"
#include "pool/staged_jobs.hpp"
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
    pool::build_side_by_side({&build});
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
    pool::build_side_by_side({&build});
    return build.take();
}

// counts[items[j]] = neighbours(window_count_at(v, j, radii[items[j]])) for the sorted
// positions j in [begin, end) of the n ascending values v, items[j] the sample at j.
// The windows are counted in sorted order, where each window's ends are guessed from
// the one before and consecutive windows share their cache lines.
template <class Item>
void count_windows(const double* v, const Item* items, std::size_t n, const double* radii, Item* counts,
                   std::size_t begin, std::size_t end) {
    constexpr std::size_t kLanes = WindowCounter::kLanes;
    WindowCounter windows;
    std::size_t j = begin;
    for (; end - j >= kLanes; j += kLanes) {
        std::size_t centres[kLanes];
        double eps[kLanes];
        std::uint64_t within[kLanes];
        for (std::size_t c = 0; c < kLanes; ++c) {
            if (j + c + kSlotsAhead < end) prefetch_slots(radii, counts, items[j + c + kSlotsAhead]);
            centres[c] = j + c;
            eps[c] = radii[items[j + c]];
        }
        windows.count_four(v, n, centres, eps, within);
        for (std::size_t c = 0; c < kLanes; ++c) counts[items[j + c]] = static_cast<Item>(neighbours(within[c]));
    }
    for (; j < end; ++j) counts[items[j]] = static_cast<Item>(neighbours(windows.count_at(v, n, j, radii[items[j]])));
}

// count_windows over a sorted marginal, for a ChunkedPass or parallel_for_chunks.
template <class Item>
struct WindowChunk {
    const neighbours::SortedIndex<Item>* sorted;
    const double* radii;
    Item* counts;

    void operator()(std::size_t begin, std::size_t end) const {
        count_windows(sorted->values().data(), sorted->items().data(), sorted->size(), radii, counts, begin, end);
    }
};

// The window counts of a whole sorted marginal, by sample index.
template <class Item>
LargeArray<Item> window_counts(const neighbours::SortedIndex<Item>& sorted, const double* radii) {
    LargeArray<Item> counts = LargeArray<Item>::uninitialised(sorted.size());
    pool::parallel_for_chunks(sorted.size(), WindowChunk<Item>{&sorted, radii, counts.get()});
    return counts;
}

// The window counts of one marginal, sorted for them and released before returning;
// its entropy too when asked for, while the sorted values are at hand.
template <class Item>
LargeArray<Item> marginal_counts(SampleView sample, const double* radii, std::uint64_t k, double* entropy) {
    neighbours::SortedIndex<Item> sorted = sorted_marginal<Item>(sample);
    LargeArray<Item> counts = window_counts(sorted, radii);
    if (entropy != nullptr) *entropy = entropy_estimate_1d(std::move(sorted), k);
    return counts;
}

// The window counts of both marginals of ksg_mi, and their entropies when h_x and h_y
// are given: the marginals are sorted one after the other, each released once its
// windows are counted, so that one sorted marginal is held at a time. (Calls below
// kPiecedSortMin values hold both, and sort them beside the radius pass instead.)
template <class Item>
std::pair<LargeArray<Item>, LargeArray<Item>> marginal_pair_counts(SampleView x, SampleView y, const double* radii,
                                                                   std::uint64_t k, double* h_x, double* h_y) {
    LargeArray<Item> n_x = marginal_counts<Item>(x, radii, k, h_x);
    return {std::move(n_x), marginal_counts<Item>(y, radii, k, h_y)};
}

// counts[i] = neighbours(points of the plane strictly within radii[i] of point i) for
// the leaves that begin inside [begin, end) of the plane's storage positions. The
// points of one leaf are counted together (KdTree::leaf_counts_within), leaf by leaf
// in storage order. The plane is a tree of any dimension: the multivariate estimators
// count their marginal spaces of several columns the same way.
template <class Item, int Dim = 2>
struct PlaneChunk {
    const neighbours::KdTree<Dim>* plane;
    const double* radii;
    Item* counts;

    void operator()(std::size_t begin, std::size_t end) const {
        using Plane = neighbours::KdTree<Dim>;
        const Plane& p = *plane;
        std::array<double, Plane::kLeafCapacity> leaf_radii;
        std::array<std::uint64_t, Plane::kLeafCapacity> within;
        for (std::size_t leaf = p.first_leaf_from(begin); leaf < p.leaves(); ++leaf) {
            const std::size_t first = p.leaf_begin(leaf);
            if (first >= end) break;
            const std::size_t size = p.leaf_begin(leaf + 1) - first;
            if (leaf + 1 < p.leaves() && p.leaf_begin(leaf + 1) < end) {
                // The next leaf's slots come in from memory while this one is counted.
                const std::size_t next_size = p.leaf_begin(leaf + 2) - p.leaf_begin(leaf + 1);
                for (std::size_t i = 0; i < next_size; ++i) prefetch_slots(radii, counts, p.item_in_leaf(leaf + 1, i));
            }
            for (std::size_t i = 0; i < size; ++i) leaf_radii[i] = radii[p.item_in_leaf(leaf, i)];
            p.leaf_counts_within(leaf, leaf_radii.data(), within.data());
            for (std::size_t i = 0; i < size; ++i) counts[p.item_in_leaf(leaf, i)] = static_cast<Item>(neighbours(within[i]));
        }
    }
};

// The plane counts of a whole plane, by sample index.
template <class Item, int Dim>
LargeArray<Item> plane_counts(const neighbours::KdTree<Dim>& plane, const double* radii) {
    LargeArray<Item> counts = LargeArray<Item>::uninitialised(plane.size());
    pool::parallel_for_chunks(plane.size(), PlaneChunk<Item, Dim>{&plane, radii, counts.get()});
    return counts;
}

// S of mi_marginal_sum from its counts.
template <class Item>
double marginal_sum(const CountDigamma& psi, const Item* n_x, const Item* n_y, std::size_t n) {
    return pool::parallel_sum(n, [&](std::size_t i) { return psi(n_x[i]) + psi(n_y[i]); });
}

template <class Item>
double marginal_sum(const LargeArray<Item>& n_x, const LargeArray<Item>& n_y, std::size_t n) {
    return marginal_sum(CountDigamma(n), n_x.get(), n_y.get(), n);
}

// The planes of ksg_cmi and ksg_ii: the points (x_i, z_i) and (y_i, z_i).
struct Planes {
    neighbours::KdTree<2> xz;
    neighbours::KdTree<2> yz;
};

inline Planes planes_of(SampleView x, SampleView y, SampleView z) {
    neighbours::KdTreeBuild<2> build_xz({x, z});
    neighbours::KdTreeBuild<2> build_yz({y, z});
    pool::build_side_by_side({&build_xz, &build_yz});
    return {build_xz.take(), build_yz.take()};
}

// S of cmi_conditional_sum from its counts.
template <class Item>
double conditional_sum(const LargeArray<Item>& n_z, const LargeArray<Item>& n_xz, const LargeArray<Item>& n_yz,
                       std::size_t n) {
    const CountDigamma psi(n);
    return pool::parallel_sum(n, [&](std::size_t i) { return (psi(n_z[i]) - psi(n_xz[i])) - psi(n_yz[i]); });
}

// S of cmi_conditional_sum from the z window counts and the planes' counts.
template <class Item>
double conditional_sum(const Planes& planes, const LargeArray<Item>& n_z, const double* radii) {
    const LargeArray<Item> n_xz = plane_counts<Item>(planes.xz, radii);
    const LargeArray<Item> n_yz = plane_counts<Item>(planes.yz, radii);
    return conditional_sum(n_z, n_xz, n_yz, planes.xz.size());
}

// The same S with both planes counted in one job, for small calls, where each job's
// wait weighs.
template <class Item>
double conditional_sum_in_one_job(const Planes& planes, const LargeArray<Item>& n_z, const double* radii) {
    const std::size_t n = planes.xz.size();
    const LargeArray<Item> n_xz = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_yz = LargeArray<Item>::uninitialised(n);
    pool::ChunkedPass count_xz(n, PlaneChunk<Item>{&planes.xz, radii, n_xz.get()});
    pool::ChunkedPass count_yz(n, PlaneChunk<Item>{&planes.yz, radii, n_yz.get()});
    pool::build_side_by_side({&count_xz, &count_yz});
    return conditional_sum(n_z, n_xz, n_yz, n);
}

}  // namespace velmarquist::info

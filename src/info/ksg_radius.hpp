// The radius pass of the KSG estimators over a joint index of two or three dimensions.
//
//     def radius_pass(tree, k, by_item):               # on the worker pool
//         for p in range(n):                           # p: storage position in tree
//             by_item[tree.item_at(p)] = max(kth_distance_at(tree, p, k + 1), 1e-7)   # NaN -> 1e-7
//
//     def log_radius_pass(tree, k, by_item):           # the same, then ln of each radius
//     radius_chunks(tree, k, by_item)                  # radius_pass's chunks, for a ChunkedPass
//
// The stored point is itself among its k + 1 nearest, at distance 0, so the (k+1)-th
// smallest distance is the distance to the k-th nearest other sample; equal points
// count separately, so k or more duplicates give 0, floored to 1e-7. The queries run
// in storage order, leaf by leaf (KdTree::leaf_kth_distances), where neighbouring
// positions hold neighbouring points: walking it keeps each query on the leaves the
// previous one touched. Item i of the tree is
// sample i, so the radii land in sample order. Entry i depends on sample i alone, so
// the output is the same whatever the scheduling.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "info/neighbour_distances.hpp"
#include "pool/worker_pool.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::info {

namespace ksg_detail {

// Working storage of m distances for one run of k-th distance queries: on the stack
// for the usual small k, from the heap once per run otherwise.
class KthScratch {
public:
    explicit KthScratch(std::size_t m) {
        if (m > local_.size()) heap_.reset(new double[m]);
    }
    double* data() noexcept { return heap_ ? heap_.get() : local_.data(); }

private:
    std::array<double, 64> local_;
    std::unique_ptr<double[]> heap_;
};

// The radii of the leaves that begin inside [begin, end) of storage positions, whose
// queries share one search.
template <int Dim, class Finish>
struct RadiusChunk {
    const neighbours::KdTree<Dim>* tree;
    std::size_t m;
    double* by_item;
    Finish finish;

    void operator()(std::size_t begin, std::size_t end) const {
        const neighbours::KdTree<Dim>& t = *tree;
        KthScratch scratch(m);
        std::array<double, neighbours::KdTree<Dim>::kLeafCapacity> radii;
        for (std::size_t leaf = t.first_leaf_from(begin); leaf < t.leaves(); ++leaf) {
            const std::size_t first = t.leaf_begin(leaf);
            if (first >= end) break;
            t.leaf_kth_distances(leaf, m, scratch.data(), radii.data());
            const std::size_t last = t.leaf_begin(leaf + 1);
            for (std::size_t i = 0; i < last - first; ++i) by_item[t.item_in_leaf(leaf, i)] = finish(floored(radii[i]));
        }
    }
};

struct KeepRadius {
    double operator()(double r) const noexcept { return r; }
};

template <int Dim, class Finish>
void radius_map(const neighbours::KdTree<Dim>& tree, std::uint64_t k, double* by_item, Finish finish) {
    pool::parallel_for_chunks(tree.size(),
                              RadiusChunk<Dim, Finish>{&tree, static_cast<std::size_t>(k) + 1, by_item, finish});
}

}  // namespace ksg_detail

// by_item[i] = max(d_i, 1e-7), d_i the distance from sample i to its k-th nearest
// other point of the tree. Requires 1 <= k < tree.size().
template <int Dim>
void radius_pass(const neighbours::KdTree<Dim>& tree, std::uint64_t k, double* by_item) {
    ksg_detail::radius_map<Dim>(tree, k, by_item, ksg_detail::KeepRadius{});
}

// The chunks of radius_pass(tree, k, by_item), for a ChunkedPass (pool/staged_jobs.hpp) of
// tree.size() indexes that runs them beside other work.
template <int Dim>
ksg_detail::RadiusChunk<Dim, ksg_detail::KeepRadius> radius_chunks(const neighbours::KdTree<Dim>& tree,
                                                                   std::uint64_t k, double* by_item) {
    return {&tree, static_cast<std::size_t>(k) + 1, by_item, {}};
}

// by_item[i] = ln(max(d_i, 1e-7)): the log-radius terms of an entropy estimate.
template <int Dim>
void log_radius_pass(const neighbours::KdTree<Dim>& tree, std::uint64_t k, double* by_item) {
    ksg_detail::radius_map<Dim>(tree, k, by_item, [](double r) { return std::log(r); });
}

}  // namespace velmarquist::info

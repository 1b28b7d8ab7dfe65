// The radius pass of the KSG estimators over a joint index of two or three dimensions,
// in the index's storage order.
//
//     def radius_pass(tree, k, out):                   # on the worker pool
//         for p in range(n):                           # p: storage position in tree
//             out[p] = max(kth_distance_at(tree, p, k + 1), 1e-7)   # NaN -> 1e-7
//
//     def log_radius_pass(tree, k, out):               # the same, then ln of each radius
//     def scatter_to_items(tree, by_position, by_item):
//         by_item[tree.item_at(p)] = by_position[p] for every p
//
// The stored point is itself among its k + 1 nearest, at distance 0, so the (k+1)-th
// smallest distance is the distance to the k-th nearest other sample; equal points
// count separately, so k or more duplicates give 0, floored to 1e-7. Entries are in
// storage order, where neighbouring positions hold neighbouring points: walking it
// keeps each query on the leaves the previous one touched. Item i of the tree is
// sample i. Each worker keeps one scratch of k + 1 distances for the whole pass;
// entry p depends on p alone, so the output is the same whatever the scheduling.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "info/kd_tree.hpp"
#include "info/ksg_common.hpp"
#include "info/worker_pool.hpp"

namespace velmarquist::info {

namespace ksg_detail {

template <int Dim, class Finish>
void radius_map(const KdTree<Dim>& tree, std::uint64_t k, double* out, Finish finish) {
    const std::size_t m = static_cast<std::size_t>(k) + 1;
    auto make_term = [&tree, m, finish] {
        return [&tree, m, finish, scratch = std::unique_ptr<double[]>(new double[m])](std::size_t p) {
            return finish(floored_radius(tree.kth_distance_at(p, m, scratch.get())));
        };
    };
    parallel_map_with(tree.size(), out, make_term);
}

}  // namespace ksg_detail

// out[p] = max(d_p, 1e-7), d_p the distance from the point at storage position p to
// its k-th nearest other point of the tree. Requires 1 <= k < tree.size().
template <int Dim>
void radius_pass(const KdTree<Dim>& tree, std::uint64_t k, double* out) {
    ksg_detail::radius_map<Dim>(tree, k, out, [](double r) { return r; });
}

// out[p] = ln(max(d_p, 1e-7)): the log-radius terms of an entropy estimate.
template <int Dim>
void log_radius_pass(const KdTree<Dim>& tree, std::uint64_t k, double* out) {
    ksg_detail::radius_map<Dim>(tree, k, out, [](double r) { return std::log(r); });
}

// by_item[tree.item_at(p)] = by_position[p]: from storage order to sample order.
template <int Dim>
void scatter_to_items(const KdTree<Dim>& tree, const double* by_position, double* by_item) {
    parallel_for_chunks(tree.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) by_item[tree.item_at(p)] = by_position[p];
    });
}

}  // namespace velmarquist::info

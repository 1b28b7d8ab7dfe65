// The spaces of the multivariate estimators (multivariate.hpp): the columns of one or
// more samples side by side, searched through the pieces of ksg_sum_parts.hpp.
//
//     joined({x, z}) -> the columns of x, then those of z
//     with_tree_dim(d, f) -> f(std::integral_constant<int, tree_dim_for(d)>{})
//     tree_coords[Dim](columns) -> the Dim coordinate views of a tree, missing ones 0
//     space_radii(columns, k) -> eps_i      # joint_radii over the columns' tree
//     space_counts[Item](columns, radii, k) -> counts
//         # one column: window counts on its sorted copy (marginal_counts), as ksg_mi's
//         # and ksg_cmi's marginals; several: tree counts (plane_counts), as their planes
//     space_log_radii(columns, k) -> ln(max(eps_i, 1e-7)) by sample index
//
// A space of two or three columns is a tree of that dimension, the very trees of the
// one-column estimators; wider ones take the next compiled dimension, padded with
// zero coordinates (kd_dims.hpp), which changes no distance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "common/internal_error.hpp"
#include "common/large_array.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/multivariate.hpp"
#include "neighbours/kd_dims.hpp"

namespace velmarquist::info {

inline std::vector<SampleView> joined(std::initializer_list<Columns> parts) {
    std::vector<SampleView> out;
    for (Columns part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline constexpr const char* kNoTreeDimension = "no k-d tree is compiled for this many columns";

template <class F>
decltype(auto) with_tree_dim(std::size_t d, F&& f) {
    switch (neighbours::tree_dim_for(d)) {
#define VELMARQUIST_TREE_DIM_CASE(D) \
    case D: return f(std::integral_constant<int, D>{});
        VELMARQUIST_TREE_DIMS_ALL(VELMARQUIST_TREE_DIM_CASE)
#undef VELMARQUIST_TREE_DIM_CASE
        default: VELMARQUIST_FAIL(kNoTreeDimension);
    }
}

template <int Dim>
std::array<SampleView, Dim> tree_coords(Columns columns) {
    // A stride of 0 reads this one zero for every point.
    static constexpr double kZero = 0.0;
    std::array<SampleView, Dim> coords;
    const std::size_t n = columns[0].size();
    for (std::size_t a = 0; a < coords.size(); ++a) coords[a] = a < columns.size() ? columns[a] : SampleView(&kZero, n, 0);
    return coords;
}

inline LargeArray<double> space_radii(Columns columns, std::uint64_t k) {
    return with_tree_dim(columns.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        return joint_radii<D>(tree_coords<D>(columns), k);
    });
}

template <class Item>
LargeArray<Item> space_counts(Columns columns, const double* radii, std::uint64_t k) {
    if (columns.size() == 1) return marginal_counts<Item>(columns[0], radii, k, nullptr);
    return with_tree_dim(columns.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(columns));
        return plane_counts<Item>(tree, radii);
    });
}

inline LargeArray<double> space_log_radii(Columns columns, std::uint64_t k) {
    return with_tree_dim(columns.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        LargeArray<double> out = LargeArray<double>::uninitialised(columns[0].size());
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(columns));
        log_radius_pass<D>(tree, k, out.get());
        return out;
    });
}

// out[i] = term(i) for i in [0, n), on the pool: the local terms of an estimate.
template <class Term>
DoubleBuffer local_terms(std::size_t n, Term term) {
    DoubleBuffer out = DoubleBuffer::uninitialised(n);
    double* const data = out.data.get();
    pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) data[i] = term(i);
    });
    return out;
}

}  // namespace velmarquist::info

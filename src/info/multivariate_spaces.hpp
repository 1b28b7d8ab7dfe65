// The spaces of the multivariate estimators (multivariate.hpp): the columns of one or
// more samples side by side, searched through the pieces of ksg_sum_parts.hpp.
//
//     joined({x, z}) -> the columns of x, then those of z
//     with_tree_dim(d, f) -> f(std::integral_constant<int, tree_dim_for(d)>{})
//     tree_coords[Dim](columns) -> the Dim coordinate views of a tree, missing ones 0
//     space_log_radii(columns, k) -> ln(max(eps_i, 1e-7)) by sample index
//     joint_counts[Item](joint, spaces, k) -> [n_s by sample index for each space s]
//         # eps_i: the radius pass over the joint tree; n_s(i): the points of space s
//         # strictly within eps_i of point i, itself left out: on one column the window
//         # counts on its sorted copy (WindowChunk), as ksg_mi's and ksg_cmi's marginals;
//         # on several the tree counts (PlaneChunk), as their planes
//
// joint_counts builds the joint tree, then every space's index beside the radius pass,
// then counts every space in one job: few pool jobs, and the pass's many short tasks
// beside the builds' few long ones, so that the workers seldom wait; for holding all
// the indexes at once.
//
// A space of two or three columns is a tree of that dimension, the very trees of the
// one-column estimators; wider ones take the next compiled dimension, padded with
// zero coordinates (kd_dims.hpp), which changes no distance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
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

inline LargeArray<double> space_log_radii(Columns columns, std::uint64_t k) {
    return with_tree_dim(columns.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        LargeArray<double> out = LargeArray<double>::uninitialised(columns[0].size());
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(columns));
        log_radius_pass<D>(tree, k, out.get());
        return out;
    });
}

// The index of one space of an estimate, built beside the others (build(), then
// take()) and then counted around each sample (a pass of its chunks, beside the others).
template <class Item>
class SpaceIndex {
public:
    virtual ~SpaceIndex() = default;
    virtual pool::StagedBuild* build() noexcept = 0;
    virtual void take() = 0;
    virtual std::unique_ptr<pool::StagedBuild> count_pass(const double* radii, Item* counts) const = 0;
};

// One column: window counts on its sorted copy.
template <class Item>
class SortedSpace final : public SpaceIndex<Item> {
public:
    explicit SortedSpace(SampleView column) : build_(column, kMarginalNanMessage) {}
    pool::StagedBuild* build() noexcept override { return &build_; }
    void take() override { sorted_.emplace(build_.take()); }
    std::unique_ptr<pool::StagedBuild> count_pass(const double* radii, Item* counts) const override {
        return std::make_unique<pool::ChunkedPass<WindowChunk<Item>>>(sorted_->size(), WindowChunk<Item>{&*sorted_, radii, counts});
    }

private:
    neighbours::SortedIndexBuild<Item> build_;
    std::optional<neighbours::SortedIndex<Item>> sorted_;
};

// Several columns: strict-radius counts in their tree.
template <class Item, int Dim>
class TreeSpace final : public SpaceIndex<Item> {
public:
    explicit TreeSpace(Columns columns) : build_(tree_coords<Dim>(columns)) {}
    pool::StagedBuild* build() noexcept override { return &build_; }
    void take() override { tree_.emplace(build_.take()); }
    std::unique_ptr<pool::StagedBuild> count_pass(const double* radii, Item* counts) const override {
        return std::make_unique<pool::ChunkedPass<PlaneChunk<Item, Dim>>>(tree_->size(), PlaneChunk<Item, Dim>{&*tree_, radii, counts});
    }

private:
    neighbours::KdTreeBuild<Dim> build_;
    std::optional<neighbours::KdTree<Dim>> tree_;
};

template <class Item>
std::unique_ptr<SpaceIndex<Item>> space_index(Columns columns) {
    if (columns.size() == 1) return std::make_unique<SortedSpace<Item>>(columns[0]);
    return with_tree_dim(columns.size(), [&](auto dim) -> std::unique_ptr<SpaceIndex<Item>> {
        return std::make_unique<TreeSpace<Item, decltype(dim)::value>>(columns);
    });
}

template <class Item>
std::vector<LargeArray<Item>> joint_counts(Columns joint, std::initializer_list<Columns> spaces, std::uint64_t k) {
    const std::size_t n = joint[0].size();
    std::vector<std::unique_ptr<SpaceIndex<Item>>> indexes;
    for (Columns space : spaces) indexes.push_back(space_index<Item>(space));
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    with_tree_dim(joint.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(joint));
        // The spaces' builds first, so that their few long tasks start first and the
        // radius pass's many chunks fill the workers around them.
        pool::ChunkedPass radius(n, radius_chunks<D>(tree, k, radii.get()));
        std::vector<pool::StagedBuild*> builds;
        for (const auto& index : indexes) builds.push_back(index->build());
        builds.push_back(&radius);
        pool::build_side_by_side(builds);
    });
    std::vector<LargeArray<Item>> counts;
    std::vector<std::unique_ptr<pool::StagedBuild>> passes;
    std::vector<pool::StagedBuild*> pass_list;
    for (const auto& index : indexes) {
        index->take();
        counts.push_back(LargeArray<Item>::uninitialised(n));
        passes.push_back(index->count_pass(radii.get(), counts.back().get()));
        pass_list.push_back(passes.back().get());
    }
    pool::build_side_by_side(pass_list);
    return counts;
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

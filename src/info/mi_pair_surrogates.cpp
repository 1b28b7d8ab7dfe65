// The batch of mi_pair_surrogates.hpp.
#include "info/mi_pair_surrogates.hpp"

#include <vector>

#include "common/large_array.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/ksg_windows.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/sorted_index.hpp"

namespace velmarquist::info {

namespace {

using Item = std::uint32_t;

// Points the grid may compare per query and neighbour before the tree takes over: on
// independent data it compares 3 to 4 (k from 1 to 30), and on data crowded enough to
// compare this many the tree's build and search cost less.
constexpr std::size_t kGridBudgetPerNeighbour = 6;

// The sorted values of `sample` and the sample at each sorted position, its rank at
// each sample and the contiguous sample.
struct Marginal {
    std::vector<double> sorted;
    std::vector<Item> at;
    std::vector<Item> rank;
    std::vector<double> values;
};

Marginal marginal_of(SampleView sample) {
    const std::size_t n = sample.size();
    Marginal m;
    const neighbours::SortedIndex<Item> index = sorted_marginal<Item>(sample);
    m.sorted.assign(index.values().begin(), index.values().end());
    m.at.assign(index.items().begin(), index.items().end());
    m.rank.resize(n);
    for (std::size_t p = 0; p < n; ++p) m.rank[m.at[p]] = static_cast<Item>(p);
    m.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) m.values[i] = sample[i];
    return m;
}

std::vector<std::uint32_t> cells_of(const Marginal& m, const neighbours::GridAxis& axis) {
    std::vector<std::uint32_t> cells(m.rank.size());
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = axis.cell_of_rank[m.rank[i]];
    return cells;
}

}  // namespace

MiPairSurrogates::MiPairSurrogates(SampleView x, SampleView y, std::uint64_t k)
    : n_(x.size()), k_(k), psi_(x.size()) {
    Marginal mx = marginal_of(x);
    Marginal my = marginal_of(y);
    const std::size_t cells = neighbours::grid_cells_for(n_, k);
    x_axis_.emplace(mx.sorted.data(), n_, cells);
    y_axis_.emplace(my.sorted.data(), n_, cells);
    x_column_ = cells_of(mx, *x_axis_);
    y_row_ = cells_of(my, *y_axis_);
    sorted_x_ = std::move(mx.sorted);
    sorted_y_ = std::move(my.sorted);
    x_at_ = std::move(mx.at);
    y_at_ = std::move(my.at);
    x_ = std::move(mx.values);
    y_ = std::move(my.values);
}

std::optional<double> MiPairSurrogates::estimate(const OrderView& order) const {
    const std::size_t n = n_;
    // row_of[j]: the row of x[order] that holds x[j]; n while none does.
    std::vector<Item> row_of(n, static_cast<Item>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(order[i]);
        if (row_of[j] != n) return std::nullopt;
        row_of[j] = static_cast<Item>(i);
    }
    std::vector<double> moved(n);
    std::vector<std::uint32_t> columns(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(order[i]);
        moved[i] = x_[j];
        columns[i] = x_column_[j];
    }
    std::vector<double> radii(n);
    neighbours::RankGrid grid;
    grid.build(x_axis_->cells, columns.data(), y_row_.data(), moved.data(), y_.data(), n);
    const std::size_t budget = kGridBudgetPerNeighbour * static_cast<std::size_t>(k_ + 1);
    if (grid.kth_distances(*x_axis_, *y_axis_, k_, budget, radii.data())) {
        for (double& r : radii) r = floored(r);
    } else {
        const neighbours::KdTree<2> joint = tree_of<2>({SampleView::contiguous(moved.data(), n), SampleView::contiguous(y_.data(), n)});
        radius_pass<2>(joint, k_, radii.data());
    }
    // Sorted position p of x[order] holds x[x_at_[p]], which is row row_of[x_at_[p]].
    std::vector<Item> x_rows(n);
    for (std::size_t p = 0; p < n; ++p) x_rows[p] = row_of[x_at_[p]];
    std::vector<Item> n_x(n), n_y(n);
    count_windows(sorted_x_.data(), x_rows.data(), n, radii.data(), n_x.data(), 0, n);
    count_windows(sorted_y_.data(), y_at_.data(), n, radii.data(), n_y.data(), 0, n);
    return mi_estimate(k_, n, marginal_sum(psi_, n_x.data(), n_y.data(), n));
}

}  // namespace velmarquist::info

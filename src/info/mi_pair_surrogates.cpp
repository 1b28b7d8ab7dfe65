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

// The arrays of one estimate, kept from one surrogate to the next on the shelf.
struct MiPairSurrogates::Scratch {
    std::vector<Item> row_of;      // the row of x[order] that holds x[j]
    std::vector<double> moved;     // x[order]
    std::vector<std::uint32_t> columns;
    std::vector<double> radii;
    std::vector<Item> x_rows;      // the row at each sorted position of x[order]
    std::vector<Item> n_x, n_y;
    neighbours::RankGrid grid;
};

MiPairSurrogates::~MiPairSurrogates() = default;

std::unique_ptr<MiPairSurrogates::Scratch> MiPairSurrogates::take_scratch() const {
    {
        const std::lock_guard<std::mutex> lock(shelf_mutex_);
        if (!shelf_.empty()) {
            std::unique_ptr<Scratch> s = std::move(shelf_.back());
            shelf_.pop_back();
            return s;
        }
    }
    auto s = std::make_unique<Scratch>();
    const std::size_t n = n_;
    s->row_of.resize(n);
    s->moved.resize(n);
    s->columns.resize(n);
    s->radii.resize(n);
    s->x_rows.resize(n);
    s->n_x.resize(n);
    s->n_y.resize(n);
    return s;
}

void MiPairSurrogates::put_back(std::unique_ptr<Scratch> s) const {
    const std::lock_guard<std::mutex> lock(shelf_mutex_);
    shelf_.push_back(std::move(s));
}

std::optional<double> MiPairSurrogates::estimate(const OrderView& order) const {
    std::unique_ptr<Scratch> s = take_scratch();
    std::optional<double> value = estimate_with(order, *s);
    put_back(std::move(s));
    return value;
}

std::optional<double> MiPairSurrogates::estimate_with(const OrderView& order, Scratch& s) const {
    const std::size_t n = n_;
    // row_of[j]: the row of x[order] that holds x[j]; n while none does.
    std::vector<Item>& row_of = s.row_of;
    std::fill(row_of.begin(), row_of.end(), static_cast<Item>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(order[i]);
        if (row_of[j] != n) return std::nullopt;
        row_of[j] = static_cast<Item>(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(order[i]);
        s.moved[i] = x_[j];
        s.columns[i] = x_column_[j];
    }
    double* radii = s.radii.data();
    s.grid.build(x_axis_->cells, s.columns.data(), y_row_.data(), s.moved.data(), y_.data(), n);
    const std::size_t budget = kGridBudgetPerNeighbour * static_cast<std::size_t>(k_ + 1);
    if (s.grid.kth_distances(*x_axis_, *y_axis_, k_, budget, radii)) {
        for (std::size_t i = 0; i < n; ++i) radii[i] = floored(radii[i]);
    } else {
        const neighbours::KdTree<2> joint =
            tree_of<2>({SampleView::contiguous(s.moved.data(), n), SampleView::contiguous(y_.data(), n)});
        radius_pass<2>(joint, k_, radii);
    }
    // Sorted position p of x[order] holds x[x_at_[p]], which is row row_of[x_at_[p]].
    for (std::size_t p = 0; p < n; ++p) s.x_rows[p] = row_of[x_at_[p]];
    count_windows(sorted_x_.data(), s.x_rows.data(), n, radii, s.n_x.data(), 0, n);
    count_windows(sorted_y_.data(), y_at_.data(), n, radii, s.n_y.data(), 0, n);
    return mi_estimate(k_, n, marginal_sum(psi_, s.n_x.data(), s.n_y.data(), n));
}

}  // namespace velmarquist::info

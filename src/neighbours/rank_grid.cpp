// The grid of rank_grid.hpp.
#include "neighbours/rank_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "neighbours/kd_tree_best.hpp"

namespace velmarquist::neighbours {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Points a cell, over the square root of the neighbours sought (k + 1), on independent
// coordinates: measured on the surrogate batches (n = 1e3 to 1e5), where fewer points a
// cell cost more cells a query and more cost more comparisons. k = 3 did best at about
// 4 points a cell, k = 10 at 5.5 to 7, and a cell of half or twice that size cost
// about 5 % more.
constexpr double kPointsPerCellPerRootNeighbour = 2.0;

// The m smallest distances seen so far, ascending (best::insert_ascending); the last is
// the answer once m points have been compared, and infinity before. M > 0 fixes m at
// compile time, so that the places stay in registers; M = 0 takes m at run time.
template <std::size_t M>
class Smallest {
    // Up to this many places every candidate goes in without a test.
    static constexpr std::size_t kUntestedLimit = 8;

public:
    explicit Smallest(std::size_t m) : m_(M > 0 ? M : m) {
        if constexpr (M == 0) heap_.resize(m);
    }

    void reset() noexcept { std::fill(data(), data() + m_, kInfinity); }
    double last() const noexcept { return data()[m_ - 1]; }

    // Offers the distances from (xq, yq) to the points [first, end) of x and y, with the
    // places in registers for the run.
    [[gnu::always_inline]] void offer_points(const double* x, const double* y, std::size_t first, std::size_t end,
                                             double xq, double yq) noexcept {
        if constexpr (M > 0) {
            std::array<double, M> places = local_;
            for (std::size_t p = first; p < end; ++p) {
                const double d = std::max(std::fabs(xq - x[p]), std::fabs(yq - y[p]));
                if (M <= kUntestedLimit || d < places[M - 1]) best::insert_ascending(places.data(), M, d);
            }
            local_ = places;
        } else {
            for (std::size_t p = first; p < end; ++p) {
                const double d = std::max(std::fabs(xq - x[p]), std::fabs(yq - y[p]));
                if (d < last()) best::insert_ascending(heap_.data(), m_, d);
            }
        }
    }

private:
    double* data() noexcept { return M > 0 ? local_.data() : heap_.data(); }
    const double* data() const noexcept { return M > 0 ? local_.data() : heap_.data(); }

    std::size_t m_;
    std::array<double, M> local_;
    std::vector<double> heap_;
};

// Queries' worth of comparisons allowed beyond the budget's rate, so that the first
// queries, whose cells may happen to be full, do not end the search.
constexpr std::size_t kBudgetSlack = 256;

}  // namespace

GridAxis::GridAxis(const double* sorted, std::size_t n, std::size_t cells_per_axis)
    : cells(cells_per_axis), cell_of_rank(n), lowest(cells_per_axis), highest(cells_per_axis) {
    // Column c holds ranks [floor(c n / cells), floor((c + 1) n / cells)), never empty.
    for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t first = c * n / cells;
        const std::size_t end = (c + 1) * n / cells;
        for (std::size_t r = first; r < end; ++r) cell_of_rank[r] = static_cast<std::uint32_t>(c);
        lowest[c] = sorted[first];
        highest[c] = sorted[end - 1];
    }
}

std::size_t grid_cells_for(std::size_t n, std::uint64_t k) {
    const double per_cell = kPointsPerCellPerRootNeighbour * std::sqrt(static_cast<double>(k + 1));
    const auto cells = static_cast<std::size_t>(std::sqrt(static_cast<double>(n) / per_cell));
    return std::clamp<std::size_t>(cells, 1, std::size_t{1} << 15);
}

void RankGrid::build(std::size_t cells, const std::uint32_t* column, const std::uint32_t* row, const double* x,
                     const double* y, std::size_t n) {
    cells_ = cells;
    start_.assign(cells * cells + 1, 0);
    x_.resize(n);
    y_.resize(n);
    item_.resize(n);
    // A counting sort by cell, column-major: the cells of one column are consecutive in
    // storage, so a column's run of rows is one range.
    for (std::size_t i = 0; i < n; ++i) ++start_[column[i] * cells + row[i] + 1];
    for (std::size_t c = 0; c < cells * cells; ++c) start_[c + 1] += start_[c];
    std::vector<std::uint32_t>& next = scratch_;
    next.assign(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t at = next[column[i] * cells + row[i]]++;
        x_[at] = x[i];
        y_[at] = y[i];
        item_[at] = static_cast<std::uint32_t>(i);
    }
}

bool RankGrid::kth_distances(const GridAxis& ax, const GridAxis& ay, std::uint64_t k, std::size_t per_point,
                             double* by_item) const {
    switch (k) {
        case 1: return search<2>(ax, ay, k, per_point, by_item);
        case 2: return search<3>(ax, ay, k, per_point, by_item);
        case 3: return search<4>(ax, ay, k, per_point, by_item);
        case 4: return search<5>(ax, ay, k, per_point, by_item);
        case 5: return search<6>(ax, ay, k, per_point, by_item);
        case 6: return search<7>(ax, ay, k, per_point, by_item);
        case 7: return search<8>(ax, ay, k, per_point, by_item);
        case 8: return search<9>(ax, ay, k, per_point, by_item);
        case 9: return search<10>(ax, ay, k, per_point, by_item);
        case 10: return search<11>(ax, ay, k, per_point, by_item);
        case 11: return search<12>(ax, ay, k, per_point, by_item);
        case 12: return search<13>(ax, ay, k, per_point, by_item);
        case 13: return search<14>(ax, ay, k, per_point, by_item);
        case 14: return search<15>(ax, ay, k, per_point, by_item);
        case 15: return search<16>(ax, ay, k, per_point, by_item);
        default: return search<0>(ax, ay, k, per_point, by_item);
    }
}

template <std::size_t M>
bool RankGrid::search(const GridAxis& ax, const GridAxis& ay, std::uint64_t k, std::size_t per_point,
                      double* by_item) const {
    const std::size_t g = cells_;
    Smallest<M> best(static_cast<std::size_t>(k) + 1);
    std::size_t compared = 0;
    // The comparisons allowed so far, saturating: a slack, then per_point a query.
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    std::size_t allowed = per_point > most / kBudgetSlack ? most : per_point * kBudgetSlack;
    for (std::size_t cx = 0; cx < g; ++cx) {
        for (std::size_t cy = 0; cy < g; ++cy) {
            const std::size_t cell = cx * g + cy;
            for (std::uint32_t q = start_[cell]; q < start_[cell + 1]; ++q) {
                const double xq = x_[q];
                const double yq = y_[q];
                best.reset();
                // The points of storage range [first, end).
                auto compare = [&](std::size_t first, std::size_t end) __attribute__((always_inline)) {
                    compared += end - first;
                    best.offer_points(x_.data(), y_.data(), first, end, xq, yq);
                };
                // The rows [r0, r1] of column c (r0 <= cy <= r1), less those at the
                // ends that are as far as the current answer.
                auto column = [&](std::size_t c, std::size_t r0, std::size_t r1) __attribute__((always_inline)) {
                    while (r0 < cy && !(yq - ay.highest[r0] < best.last())) ++r0;
                    while (r1 > cy && !(ay.lowest[r1] - yq < best.last())) --r1;
                    compare(start_[c * g + r0], start_[c * g + r1 + 1]);
                };
                // The cells of row r in columns [c0, c1] (c0 <= cx <= c1), less those at the ends
                // that are as far as the current answer; a row's cells lie apart.
                auto row = [&](std::size_t r, std::size_t c0, std::size_t c1) __attribute__((always_inline)) {
                    while (c0 < cx && !(xq - ax.highest[c0] < best.last())) ++c0;
                    while (c1 > cx && !(ax.lowest[c1] - xq < best.last())) --c1;
                    for (std::size_t c = c0; c <= c1; ++c) compare(start_[c * g + r], start_[c * g + r + 1]);
                };
                // The rectangle of cells compared, [c0, c1] x [r0, r1], grows by one
                // column or row at a time on the side nearest to q, so that the
                // cells come roughly in order of distance and the answer soon prunes.
                // Every point outside it is at least as far as its nearest side's gap
                // (infinity where it has reached the grid's edge).
                std::size_t c0 = cx, c1 = cx, r0 = cy, r1 = cy;
                auto left_of = [&]() __attribute__((always_inline)) { return c0 > 0 ? xq - ax.highest[c0 - 1] : kInfinity; };
                auto right_of = [&]() __attribute__((always_inline)) { return c1 + 1 < g ? ax.lowest[c1 + 1] - xq : kInfinity; };
                auto down_of = [&]() __attribute__((always_inline)) { return r0 > 0 ? yq - ay.highest[r0 - 1] : kInfinity; };
                auto up_of = [&]() __attribute__((always_inline)) { return r1 + 1 < g ? ay.lowest[r1 + 1] - yq : kInfinity; };
                double left = left_of(), right = right_of(), down = down_of(), up = up_of();
                column(cx, cy, cy);
                for (;;) {
                    const double nearest = std::min(std::min(left, right), std::min(down, up));
                    if (!(nearest < best.last())) break;
                    if (nearest == left) {
                        column(--c0, r0, r1);
                        left = left_of();
                    } else if (nearest == right) {
                        column(++c1, r0, r1);
                        right = right_of();
                    } else if (nearest == down) {
                        row(--r0, c0, c1);
                        down = down_of();
                    } else {
                        row(++r1, c0, c1);
                        up = up_of();
                    }
                }
                by_item[item_[q]] = best.last();
                // Checked from the first queries on, so that crowded cells are found early.
                allowed = allowed > most - per_point ? most : allowed + per_point;
                if (compared > allowed) return false;
            }
        }
    }
    return true;
}

}  // namespace velmarquist::neighbours

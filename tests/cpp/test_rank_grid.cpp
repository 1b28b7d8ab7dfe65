// The rank grid (neighbours/rank_grid.hpp) against a brute-force k-th distance over the
// k-d tree's clouds (ties, duplicates, grids, lines, extreme magnitudes), for several
// k and grids from one cell to more cells than the rings usually reach; and the
// reorderings of one cloud's x values against its y values, the way the surrogate
// batches use one pair of axes for many point sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kd_tree_clouds.hpp"
#include "neighbours/rank_grid.hpp"
#include "test_support.hpp"

namespace {

using kd_tree_clouds::Cloud;
using kd_tree_clouds::cloud_cases;
using velmarquist::neighbours::grid_cells_for;
using velmarquist::neighbours::GridAxis;
using velmarquist::neighbours::RankGrid;
using test_support::bits;

// The (k + 1)-th smallest maximum-norm distance from point q to all points, q included.
double brute_kth(const std::vector<double>& x, const std::vector<double>& y, std::size_t q, std::uint64_t k) {
    std::vector<double> d(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) d[j] = std::max(std::fabs(x[q] - x[j]), std::fabs(y[q] - y[j]));
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k), d.end());
    return d[k];
}

// One axis: its sorted values, ties in an order of their own (not the sample's), and
// the rank of each sample.
struct Ranked {
    std::vector<double> sorted;
    std::vector<std::size_t> rank;
};

Ranked ranked(const std::vector<double>& v, std::uint64_t seed) {
    std::vector<std::size_t> at(v.size());
    std::iota(at.begin(), at.end(), 0);
    std::shuffle(at.begin(), at.end(), std::mt19937_64(seed));
    std::stable_sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    Ranked r{std::vector<double>(v.size()), std::vector<std::size_t>(v.size())};
    for (std::size_t p = 0; p < at.size(); ++p) {
        r.sorted[p] = v[at[p]];
        r.rank[at[p]] = p;
    }
    return r;
}

// The grid of the points (x, y), with `cells` per axis, built once.
struct BuiltGrid {
    Ranked rx, ry;
    GridAxis ax, ay;
    RankGrid grid;

    BuiltGrid(const std::vector<double>& x, const std::vector<double>& y, std::size_t cells)
        : rx(ranked(x, 1)), ry(ranked(y, 2)), ax(rx.sorted.data(), x.size(), cells),
          ay(ry.sorted.data(), y.size(), cells) {
        const std::size_t n = x.size();
        std::vector<std::uint32_t> column(n), row(n);
        for (std::size_t i = 0; i < n; ++i) {
            column[i] = ax.cell_of_rank[rx.rank[i]];
            row[i] = ay.cell_of_rank[ry.rank[i]];
        }
        grid.build(cells, column.data(), row.data(), x.data(), y.data(), n);
    }
};

// The grid's distances of the points (x, y), with `cells` per axis.
std::vector<double> grid_distances(const std::vector<double>& x, const std::vector<double>& y, std::size_t cells,
                                   std::uint64_t k) {
    BuiltGrid built(x, y, cells);
    std::vector<double> out(x.size(), -1.0);
    EXPECT_TRUE(built.grid.kth_distances(built.ax, built.ay, k, SIZE_MAX, out.data()));
    return out;
}

// Every point of small clouds, a spread of them in large ones.
void expect_brute(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& got,
                  std::uint64_t k, const std::string& label) {
    const std::size_t step = x.size() > 3000 ? 97 : 1;
    for (std::size_t q = 0; q < x.size(); q += step) {
        ASSERT_EQ(bits(got[q]), bits(brute_kth(x, y, q, k))) << label << " point " << q;
    }
}

bool finite(const Cloud<2>& points) {
    return std::all_of(points.begin(), points.end(),
                       [](const auto& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); });
}

TEST(RankGrid, KthDistancesAreTheBruteForcesOverEveryCloud) {
    for (const auto& cloud : cloud_cases<2>()) {
        if (!finite(cloud.points)) continue;   // the grid takes validated samples only
        std::vector<double> x, y;
        for (const auto& p : cloud.points) {
            x.push_back(p[0]);
            y.push_back(p[1]);
        }
        const std::size_t n = x.size();
        for (const std::uint64_t k : {1u, 3u, 10u}) {
            const std::size_t dense = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
            // One cell (every point compared with every other) on the small clouds only.
            for (const std::size_t cells : {n > 3000 ? dense : 1, grid_cells_for(n, k), 2 * dense < n ? 2 * dense : n}) {
                expect_brute(x, y, grid_distances(x, y, cells, k), k,
                             cloud.name + " k=" + std::to_string(k) + " cells=" + std::to_string(cells));
            }
        }
    }
}

// One pair of axes for many reorderings of x, as the batches use them; with n from
// k + 1 up, so that the grid has one cell, a few, and rings that reach its edges.
TEST(RankGrid, ReorderingsOfXShareTheAxes) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    for (const std::size_t n : {4u, 5u, 17u, 200u, 2500u}) {
        std::vector<double> x(n), y(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = std::round(normal(rng) * 3.0) / 3.0;   // ties
            y[i] = i % 5 == 0 ? 0.5 : normal(rng);          // a run of equal values
        }
        const std::uint64_t k = 3;
        const std::size_t cells = grid_cells_for(n, k);
        const Ranked rx = ranked(x, 3), ry = ranked(y, 4);
        const GridAxis ax(rx.sorted.data(), n, cells), ay(ry.sorted.data(), n, cells);
        std::vector<std::uint32_t> row(n);
        for (std::size_t i = 0; i < n; ++i) row[i] = ay.cell_of_rank[ry.rank[i]];
        RankGrid grid;   // reused from one reordering to the next
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        for (int t = 0; t < 4; ++t) {
            if (t == 3) {
                std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
            } else {
                std::shuffle(order.begin(), order.end(), rng);
            }
            std::vector<double> moved(n);
            std::vector<std::uint32_t> column(n);
            for (std::size_t i = 0; i < n; ++i) {
                moved[i] = x[order[i]];
                column[i] = ax.cell_of_rank[rx.rank[order[i]]];
            }
            if (t == 3) std::sort(y.begin(), y.end());   // x[order] and y both ascending: one line
            if (t == 3) {
                const Ranked sorted_y = ranked(y, 5);
                for (std::size_t i = 0; i < n; ++i) row[i] = ay.cell_of_rank[sorted_y.rank[i]];
            }
            grid.build(cells, column.data(), row.data(), moved.data(), y.data(), n);
            std::vector<double> got(n, -1.0);
            ASSERT_TRUE(grid.kth_distances(ax, ay, k, SIZE_MAX, got.data()));
            expect_brute(moved, y, got, k, "n=" + std::to_string(n) + " reordering " + std::to_string(t));
        }
    }
}

TEST(RankGrid, StopsOnceItsBudgetIsSpent) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal;
    const std::size_t n = 1000;
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = y[i] = normal(rng);   // every point on the diagonal
    BuiltGrid built(x, y, grid_cells_for(n, 3));
    std::vector<double> out(n);
    EXPECT_FALSE(built.grid.kth_distances(built.ax, built.ay, 3, 32, out.data()));   // about 150 a query here
    EXPECT_TRUE(built.grid.kth_distances(built.ax, built.ay, 3, SIZE_MAX, out.data()));
    expect_brute(x, y, out, 3, "diagonal");
}

}  // namespace

// The exact k-th neighbour distances of points in the plane under the maximum norm,
// over a grid of rank cells: for many point sets whose x values are always the same
// multiset, and whose y values too (the reorderings of one sample against another).
//
//     axis = GridAxis(sorted, n, cells)        # once per multiset: rank r lies in column
//                                              # cell_of_rank[r] = r * cells // n
//     grid = RankGrid()
//     grid.build(columns, rows, x, y)          # point i in cell (column[i], row[i])
//     grid.kth_distances(ax, ay, k, per_point, by_item) -> bool
//         by_item[i] = (k + 1)-th smallest of max(|x_i - x_j|, |y_i - y_j|) over all j,
//                      point i itself included (at distance 0); False, with by_item
//                      incomplete, once the points compared pass per_point for each
//                      query answered (and 256 queries' worth more)
//
// Contract:
// - The distances are the float64 |a - b| of both axes and their larger one, the same
//   values a k-d tree compares; the result is exact for any data: ties, duplicates,
//   constant columns, dependent coordinates. Requires 1 <= k < n, finite values, and
//   column[i] / row[i] the cell of point i's rank in the sorted x / y values (ties
//   between equal values broken in any way).
// - A cell's edges are values of the sorted multiset, so the search for point q stops
//   once the points outside the cells it has compared are all at least as far as its
//   (k + 1)-th smallest distance: the rectangle of cells around q's grows by a column
//   or a row on its side nearest to q, and the cells at the ends of that column or row
//   are skipped when the gap from q to their nearest edge is already that far. Points
//   at exactly the current distance cannot change it.
// - On independent coordinates (ranks spread evenly) a query compares a few cells'
//   points; where the points crowd into few cells (strong dependence, long runs of
//   equal values) it may compare many, which `per_point` bounds so that the caller can
//   turn to the tree instead.
// - Queries run in storage order, cell by cell; the grid is immutable once built and
//   safe for concurrent readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmarquist::neighbours {

// One axis of the grid: the column of each rank and the lowest and highest value of
// each column. Requires 1 <= cells <= n.
struct GridAxis {
    GridAxis(const double* sorted, std::size_t n, std::size_t cells);

    std::size_t cells;
    std::vector<std::uint32_t> cell_of_rank;
    std::vector<double> lowest;
    std::vector<double> highest;
};

// Cells per axis for n points and k neighbours: a few points a cell, so that the 3 x 3
// cells around a point usually hold its k nearest.
std::size_t grid_cells_for(std::size_t n, std::uint64_t k);

class RankGrid {
public:
    // The points (x[i], y[i]), i < n, point i in cell (column[i], row[i]) of `cells`
    // per axis. Reuses its storage from one build to the next.
    void build(std::size_t cells, const std::uint32_t* column, const std::uint32_t* row, const double* x,
               const double* y, std::size_t n);

    bool kth_distances(const GridAxis& ax, const GridAxis& ay, std::uint64_t k, std::size_t per_point,
                       double* by_item) const;

private:
    template <std::size_t M>
    bool search(const GridAxis& ax, const GridAxis& ay, std::uint64_t k, std::size_t per_point, double* by_item) const;

    std::size_t cells_ = 0;
    std::vector<std::uint32_t> start_;   // cells * cells + 1 storage offsets, column-major
    std::vector<double> x_;              // by storage position
    std::vector<double> y_;
    std::vector<std::uint32_t> item_;
    std::vector<std::uint32_t> scratch_;   // the counting sort's next slot of each cell
};

}  // namespace velmarquist::neighbours

// The neighbour lists of neighbour_lists.hpp.
#include "info/neighbour_lists.hpp"

#include <vector>

#include "info/ksg_sum_parts.hpp"
#include "info/multivariate_spaces.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

// Writes the columns row-major, reading row order[p] into row p, or row p itself when order is
// null. With three columns, column 1 of row 2 lands in out[7]. At least one column is required, as
// n is read from the first.
void fill_rows(Columns columns, const std::uint32_t* order, double* out) noexcept {
    const std::size_t n = columns[0].size();
    const std::size_t width = columns.size();
    for (std::size_t c = 0; c < width; ++c) {
        const SampleView& column = columns[c];
        for (std::size_t p = 0; p < n; ++p) out[p * width + c] = column[order ? order[p] : p];
    }
}

// The array sizes use rows_, so rows_ has to be declared before items_ and distances_ in the
// class.
NeighbourLists::NeighbourLists(Columns z, std::size_t length)
    : rows_(z[0].size()),
      length_(length),
      items_(LargeArray<std::uint32_t>::uninitialised(rows_ * length)),
      distances_(LargeArray<double>::uninitialised(rows_ * length)) {
    const std::size_t width = z.size();
    // A row-major copy of z in sample order, so that each distance below reads two contiguous rows
    // rather than one value from each column.
    const LargeArray<double> rows = LargeArray<double>::uninitialised(rows_ * width);
    fill_rows(z, nullptr, rows.get());
    with_tree_dim(width, [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(z));
        // Rows are answered in the tree's storage order, where neighbouring queries
        // touch the same leaves; each chunk has its scratch.
        pool::parallel_for_chunks(rows_, [&](std::size_t begin, std::size_t end) {
            // One place more than length_, for the row itself that the query returns first.
            std::vector<double> scratch(length_ + 1);
            std::vector<std::uint64_t> nearest(length_ + 1);
            for (std::size_t p = begin; p < end; ++p) {
                const std::size_t i = tree.item_at(p);
                tree.nearest_items_at(p, length_ + 1, scratch.data(), nearest.data());
                // nearest[0] is row i itself, whatever its duplicates.
                std::uint32_t* items = items_.get() + i * length_;
                // Lists are stored by sample row i, not by position p. Different positions hold
                // different rows, so chunks write disjoint slices and need no lock.
                double* distances = distances_.get() + i * length_;
                const double* row_i = rows.get() + i * width;
                for (std::size_t e = 0; e < length_; ++e) {
                    // Skips the row itself: with length_ 2, nearest holds three items and entries
                    // 1 and 2 become list entries 0 and 1.
                    const std::uint64_t j = nearest[e + 1];
                    items[e] = static_cast<std::uint32_t>(j);
                    // The stored distance is computed from the copied rows; the values in scratch
                    // are not used.
                    distances[e] = row_distance(row_i, rows.get() + j * width, width);
                }
            }
        });
    });
}

}  // namespace velmarquist::info

// The nearest rows of every row of a sample of several columns, under the maximum norm:
// the neighbourhoods of the local permutation scheme of velmarquist_tools.
//
//     def nearest_rows(z, k) -> RowTable:
//         validate_columns((z,), k)          # ValueError (validation.hpp), named "z"
//         row i of the table (k + 1 items): i itself, then the k rows nearest to row i,
//             by distance and, among equal distances, by row index
//
// Exact: the k-d tree of kd_tree.hpp over z's columns answers each row with its
// nearest-items query (KdTree::nearest_items_at), whose order is total, so the table is the
// same whatever the tree, the scheduling or the number of workers. Rows are answered in
// the tree's storage order on the pool, each row written by its own task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/large_array.hpp"
#include "common/result.hpp"
#include "info/multivariate.hpp"

namespace velmarquist::info {

// rows x width items, row-major: items[i * width + j] is the j-th nearest row of row i.
struct RowTable {
    LargeArray<std::uint64_t> items;
    std::size_t rows = 0;
    std::size_t width = 0;
};

Result<RowTable> nearest_rows(Columns z, std::uint64_t k);

}  // namespace velmarquist::info

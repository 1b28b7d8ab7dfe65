// The nearest rows of every row (nearest_rows.hpp).
#include "info/nearest_rows.hpp"

#include <array>
#include <vector>

#include "info/ksg_sum_parts.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/validation.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

Result<RowTable> nearest_rows(Columns z, std::uint64_t k) {
    const std::array<NamedColumns, 1> named{{{"z", z}}};
    // A failed check returns before z[0] is touched or the table is allocated.
    if (Check c = validate_columns(named, k); !c) return c.failure();
    const std::size_t n = z[0].size();
    // One more than k, because each row of the table starts with the row itself.
    const std::size_t width = static_cast<std::size_t>(k) + 1;
    // Left uninitialised because the pass below fills each row's whole slice.
    RowTable table{LargeArray<std::uint64_t>::uninitialised(n * width), n, width};
    std::uint64_t* items = table.items.get();
    with_tree_dim(z.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(z));
        // Each chunk has its scratch; rows are answered in storage order.
        pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
            std::vector<double> scratch(width);
            for (std::size_t p = begin; p < end; ++p) {
                // p is a storage position while the table is indexed by sample row, hence item_at.
                // With k = 3 the width is 4, and a position holding row 5 writes items 20 to 23.
                tree.nearest_items_at(p, width, scratch.data(), items + tree.item_at(p) * width);
            }
        });
    });
    return table;
}

}  // namespace velmarquist::info

// The nearest stored items of a stored point, in a fixed order: the exact m-nearest
// query of the k-d tree (kd_tree.hpp) that names the points, not only the m-th distance.
//
//     class NearestItems[Dim](m):          # working storage for one thread's queries
//         def at(tree, position, out)      # out[0, m): the item at position first, then the
//                                          # m - 1 stored items nearest to its point, by
//                                          # distance and, among equal distances, by item
//
// The order is a total one, (distance, item) with the point's own item before all, so
// the answer depends on the points alone and never on the shape of the tree or the
// order of the search: exact duplicates of the point come right after it, lowest item
// first. Requires 1 <= m <= tree.size() and position < tree.size() (InternalError
// otherwise). A query allocates nothing; the storage is m distances and m items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours {

template <int Dim>
class NearestItems {
public:
    explicit NearestItems(std::size_t m) : distances_(m), items_(m) {}
    void at(const KdTree<Dim>& tree, std::size_t position, std::uint64_t* out);

private:
    std::vector<double> distances_;
    std::vector<std::uint64_t> items_;
};

#define VELMARQUIST_EXTERN_NEAREST(d) extern template class NearestItems<d>;
VELMARQUIST_TREE_DIMS_ALL(VELMARQUIST_EXTERN_NEAREST)
#undef VELMARQUIST_EXTERN_NEAREST

}  // namespace velmarquist::neighbours

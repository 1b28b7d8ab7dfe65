// The MI surrogates of x against y with several columns on either side, reusing each
// side's own index.
//
//     batch = MiSidesSurrogates(x, y, k)       # validated samples, 1 <= k < n
//     batch.estimate(order) -> float | None
//         mutual_info(x[order], y, k, False).value, bit for bit, when order is a
//         permutation of range(n); None otherwise (the caller estimates it whole)
//
// x[order] is the point set of x with its rows renamed, so the index of x's space (its
// sorted column, or its k-d tree over several) is built once, and the count around
// row i of x[order] is the count around point order[i] of x with row i's radius; y's
// index does not change at all. Each surrogate builds only its joint tree, the same
// tree as the single call's, so the radii, the counts and the sum are its bits.
// estimate() runs whole on the calling thread (inside a pool task); it may be called
// from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "info/ksg_formulas.hpp"
#include "info/multivariate.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/surrogate_batch.hpp"

namespace velmarquist::info {

class MiSidesSurrogates {
public:
    MiSidesSurrogates(Columns x, Columns y, std::uint64_t k);

    std::optional<double> estimate(const OrderView& order) const;

private:
    using Item = std::uint32_t;

    Columns x_, y_;
    std::uint64_t k_;
    std::unique_ptr<SpaceIndex<Item>> x_index_, y_index_;
    CountDigamma psi_;
};

}  // namespace velmarquist::info

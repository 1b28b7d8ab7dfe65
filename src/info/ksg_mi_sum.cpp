// The marginal sum of the mutual-information estimate, and the marginal entropies its
// normalisation needs (see ksg_passes.hpp).
//
//     def mi_marginal_sum(x, y, k, entropies) -> (S, H_X, H_Y):
//         sx, sy = sorted marginals of x and y (values with their sample indexes)
//         tree = KdTree over (x_i, y_i); eps = radius_pass(tree, k)      # sample order
//         for j in range(n):                                            # sorted positions
//             n_x[sx.items[j]] = neighbours(window_count_at(sx.values, j, eps[sx.items[j]]))
//             n_y[sy.items[j]] likewise on sy
//         S = parallel_sum(psi(n_x[i] + 1) + psi(n_y[i] + 1) for i in range(n))
//         H_X, H_Y = entropy_estimate_1d(sx, k), entropy_estimate_1d(sy, k)   # if entropies
#include <cstddef>
#include <limits>

#include "common/large_array.hpp"
#include "info/entropy.hpp"
#include "info/kd_tree.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_samples.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

namespace {

template <class Item>
MarginalSums marginal_sums(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    const std::size_t n = x.size();
    // The marginals are sorted before the tree is built, so the sort's scratch and the
    // build's scratch are never held at once.
    const SortedIndex<Item> sorted_x = sorted_marginal<Item>(x);
    const SortedIndex<Item> sorted_y = sorted_marginal<Item>(y);
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    {
        const KdTree<2> joint = [&] {
            const ContiguousSample cx(x);
            const ContiguousSample cy(y);
            return KdTree<2>({cx.data(), cy.data()}, n);
        }();
        radius_pass<2>(joint, k, radii.get());
    }

    // The windows are counted in sorted order, where each search starts at the
    // centre's own position and consecutive windows share their cache lines; the
    // counts land at their samples' indexes, and the sum runs over sample order.
    const LargeArray<Item> n_x = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_y = LargeArray<Item>::uninitialised(n);
    pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        const double* vx = sorted_x.values().data();
        const double* vy = sorted_y.values().data();
        const Item* ix = sorted_x.items().data();
        const Item* iy = sorted_y.items().data();
        for (std::size_t j = begin; j < end; ++j) {
            if (j + slots_ahead < end) {
                prefetch_slots(radii.get(), n_x.get(), ix[j + slots_ahead]);
                prefetch_slots(radii.get(), n_y.get(), iy[j + slots_ahead]);
            }
            n_x[ix[j]] = static_cast<Item>(neighbours(window_count_at(vx, n, j, radii[ix[j]])));
            n_y[iy[j]] = static_cast<Item>(neighbours(window_count_at(vy, n, j, radii[iy[j]])));
        }
    });
    MarginalSums out{};
    const CountDigamma psi(n);
    out.sum = pool::parallel_sum(n, [&](std::size_t i) { return psi(n_x[i]) + psi(n_y[i]); });
    out.h_x = std::numeric_limits<double>::quiet_NaN();
    out.h_y = std::numeric_limits<double>::quiet_NaN();
    if (entropies) {
        out.h_x = entropy_estimate_1d(sorted_x, k);
        out.h_y = entropy_estimate_1d(sorted_y, k);
    }
    return out;
}

}  // namespace

MarginalSums mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    return with_item_type(x.size(), [&](auto item) { return marginal_sums<decltype(item)>(x, y, k, entropies); });
}

}  // namespace velmarquist::info

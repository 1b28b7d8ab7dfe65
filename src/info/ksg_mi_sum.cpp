// The marginal sum of the mutual-information estimate (see ksg_passes.hpp).
//
//     def mi_marginal_sum(x, y, k) -> float:
//         tree = KdTree over (x_i, y_i); eps = radius_pass(tree, k)   # storage order
//         for p in storage order: i = tree.item_at(p); (x_i, y_i) = tree.point_at(p)
//             term[i] = psi(n_x + 1) + psi(n_y + 1)   # window counts around x_i, y_i with eps[p]
//         return parallel_sum(term[i] for i in range(n))          # index order
#include <cstddef>
#include <memory>

#include "info/kd_tree.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_samples.hpp"
#include "info/worker_pool.hpp"

namespace velmarquist::info {

double mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k) {
    const std::size_t n = x.size();
    // The marginals are sorted before the tree is built, so the sort's scratch and the
    // build's scratch are never held at once.
    const SortedMarginal sorted_x(x);
    const SortedMarginal sorted_y(y);
    const KdTree<2> joint = [&] {
        const ContiguousSample cx(x);
        const ContiguousSample cy(y);
        return KdTree<2>({cx.data(), cy.data()}, n);
    }();

    const std::unique_ptr<double[]> radii(new double[n]);
    radius_pass<2>(joint, k, radii.get());

    // The terms are computed in storage order, where consecutive windows overlap, and
    // land at their samples' indexes: the sum below runs over index order.
    const std::unique_ptr<double[]> terms(new double[n]);
    parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        WindowCounter count_x(sorted_x);
        WindowCounter count_y(sorted_y);
        for (std::size_t p = begin; p < end; ++p) {
            const KdTree<2>::Point q = joint.point_at(p);
            const std::uint64_t n_x = neighbours(count_x.count(q[0], radii[p]));
            const std::uint64_t n_y = neighbours(count_y.count(q[1], radii[p]));
            terms[joint.item_at(p)] = digamma_of_count(n_x) + digamma_of_count(n_y);
        }
    });
    return parallel_sum(n, [&](std::size_t i) { return terms[i]; });
}

}  // namespace velmarquist::info

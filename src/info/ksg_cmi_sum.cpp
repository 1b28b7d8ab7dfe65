// The conditional sum of the conditional-mutual-information estimate, and the two
// plane entropies its normalisation needs (see ksg_passes.hpp).
//
//     def cmi_conditional_sum(x, y, z, k, entropies) -> (S, H_XZ, H_YZ):
//         joint = KdTree over (x_i, y_i, z_i); eps = radius_pass(joint, k)   # storage order
//         for p in storage order of joint: i = joint.item_at(p); (x_i, y_i, z_i) = joint.point_at(p)
//             term[i] = (psi(n_z + 1) - psi(n_xz + 1)) - psi(n_yz + 1)
//         S = parallel_sum(term[i] for i in range(n))                       # index order
//         H_XZ = entropy_2d(XZ tree); H_YZ = entropy_2d(YZ tree)            # if entropies
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "info/kd_tree.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_samples.hpp"
#include "info/worker_pool.hpp"

namespace velmarquist::info {

namespace {

// The plane entropy over an index of the pairs (a_i, b_i): the log radii are computed
// on the pool in storage order, put in index order, and summed from -0.0 in index
// order on the calling thread. Both scratch arrays hold n values.
double plane_entropy(const KdTree<2>& plane, std::uint64_t k, double* by_position, double* by_item) {
    const std::size_t n = plane.size();
    log_radius_pass<2>(plane, k, by_position);
    scatter_to_items<2>(plane, by_position, by_item);
    double t = -0.0;
    for (std::size_t i = 0; i < n; ++i) t = t + by_item[i];
    return entropy_2d_estimate(t, n, k);
}

struct Indexes {
    KdTree<3> joint;
    KdTree<2> xz;
    KdTree<2> yz;
};

}  // namespace

ConditionalSums cmi_conditional_sum(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    const std::size_t n = x.size();
    const SortedMarginal sorted_z(z);
    // The trees keep their own copies of the coordinates; contiguous copies of strided
    // samples are needed only while they are built.
    const Indexes trees = [&] {
        const ContiguousSample cx(x);
        const ContiguousSample cy(y);
        const ContiguousSample cz(z);
        return Indexes{KdTree<3>({cx.data(), cy.data(), cz.data()}, n), KdTree<2>({cx.data(), cz.data()}, n),
                       KdTree<2>({cy.data(), cz.data()}, n)};
    }();

    const std::unique_ptr<double[]> radii(new double[n]);
    radius_pass<3>(trees.joint, k, radii.get());

    const std::unique_ptr<double[]> terms(new double[n]);
    parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        WindowCounter count_z(sorted_z);
        for (std::size_t p = begin; p < end; ++p) {
            const KdTree<3>::Point q = trees.joint.point_at(p);
            const double eps = radii[p];
            const std::uint64_t n_xz = neighbours(trees.xz.count_within({q[0], q[2]}, eps));
            const std::uint64_t n_yz = neighbours(trees.yz.count_within({q[1], q[2]}, eps));
            const std::uint64_t n_z = neighbours(count_z.count(q[2], eps));
            terms[trees.joint.item_at(p)] = (digamma_of_count(n_z) - digamma_of_count(n_xz)) - digamma_of_count(n_yz);
        }
    });
    ConditionalSums out{};
    out.sum = parallel_sum(n, [&](std::size_t i) { return terms[i]; });
    out.h_xz = std::numeric_limits<double>::quiet_NaN();
    out.h_yz = std::numeric_limits<double>::quiet_NaN();
    if (entropies) {
        // The radii and the terms are spent; their storage serves the log radii.
        out.h_xz = plane_entropy(trees.xz, k, radii.get(), terms.get());
        out.h_yz = plane_entropy(trees.yz, k, radii.get(), terms.get());
    }
    return out;
}

}  // namespace velmarquist::info

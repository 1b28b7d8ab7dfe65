// The conditional sum of the conditional-mutual-information estimate, and the two
// plane entropies its normalisation needs (see ksg_passes.hpp).
//
//     def cmi_conditional_sum(x, y, z, k, entropies) -> (S, H_XZ, H_YZ):
//         sz = sorted marginal of z; joint, xz, yz = KdTrees over (x, y, z), (x, z), (y, z)
//         eps = radius_pass(joint, k)                                    # sample order
//         for p in range(n):                 # storage positions of xz and yz, sorted positions of sz
//             n_xz[xz.item_at(p)] = neighbours(xz.count_within_at(p, eps[xz.item_at(p)]))
//             n_yz[yz.item_at(p)] likewise
//             n_z[sz.items[p]] = neighbours(window_count_at(sz.values, p, eps[sz.items[p]]))
//         S = parallel_sum((psi(n_z[i] + 1) - psi(n_xz[i] + 1)) - psi(n_yz[i] + 1) for i in range(n))
//         H_XZ = entropy_2d(xz); H_YZ = entropy_2d(yz)                   # if entropies
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/large_array.hpp"
#include "info/kd_tree.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_samples.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

namespace {

// The plane entropy over an index of the pairs (a_i, b_i): the log radii are computed
// on the pool into sample order and summed from -0.0 in sample order on the calling
// thread. The scratch holds n values.
double plane_entropy(const KdTree<2>& plane, std::uint64_t k, double* scratch) {
    const std::size_t n = plane.size();
    log_radius_pass<2>(plane, k, scratch);
    double t = -0.0;
    for (std::size_t i = 0; i < n; ++i) t = t + scratch[i];
    return entropy_2d_estimate(t, n, k);
}

template <class Item>
ConditionalSums conditional_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    const std::size_t n = x.size();
    const SortedIndex<Item> sorted_z = sorted_marginal<Item>(z);
    // The trees keep their own copies of the coordinates; contiguous copies of strided
    // samples are needed only while they are built.
    const ContiguousSample cx(x);
    const ContiguousSample cy(y);
    const ContiguousSample cz(z);
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    {
        const KdTree<3> joint({cx.data(), cy.data(), cz.data()}, n);
        radius_pass<3>(joint, k, radii.get());
    }
    // Built after the joint index is gone, so the call holds at most two indexes and
    // one build's scratch at a time.
    const KdTree<2> xz({cx.data(), cz.data()}, n);
    const KdTree<2> yz({cy.data(), cz.data()}, n);

    // Each count runs in its own index's order: a plane count starts at the point's
    // own leaf, and a window count at the centre's own sorted position. The counts
    // land at their samples' indexes; the sum runs over sample order.
    const LargeArray<Item> n_xz = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_yz = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_z = LargeArray<Item>::uninitialised(n);
    pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        const double* vz = sorted_z.values().data();
        const Item* iz = sorted_z.items().data();
        for (std::size_t p = begin; p < end; ++p) {
            if (p + slots_ahead < end) {
                prefetch_slots(radii.get(), n_xz.get(), xz.item_at(p + slots_ahead));
                prefetch_slots(radii.get(), n_yz.get(), yz.item_at(p + slots_ahead));
                prefetch_slots(radii.get(), n_z.get(), iz[p + slots_ahead]);
            }
            const std::uint64_t a = xz.item_at(p);
            n_xz[a] = static_cast<Item>(neighbours(xz.count_within_at(p, radii[a])));
            const std::uint64_t b = yz.item_at(p);
            n_yz[b] = static_cast<Item>(neighbours(yz.count_within_at(p, radii[b])));
            n_z[iz[p]] = static_cast<Item>(neighbours(window_count_at(vz, n, p, radii[iz[p]])));
        }
    });
    ConditionalSums out{};
    const CountDigamma psi(n);
    out.sum = pool::parallel_sum(n, [&](std::size_t i) {
        return (psi(n_z[i]) - psi(n_xz[i])) - psi(n_yz[i]);
    });
    out.h_xz = std::numeric_limits<double>::quiet_NaN();
    out.h_yz = std::numeric_limits<double>::quiet_NaN();
    if (entropies) {
        // The radii are spent; their storage serves the log radii.
        out.h_xz = plane_entropy(xz, k, radii.get());
        out.h_yz = plane_entropy(yz, k, radii.get());
    }
    return out;
}

}  // namespace

ConditionalSums cmi_conditional_sum(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies) {
    return with_item_type(x.size(),
                          [&](auto item) { return conditional_sums<decltype(item)>(x, y, z, k, entropies); });
}

}  // namespace velmarquist::info

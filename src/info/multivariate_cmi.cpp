// conditional_mutual_info of multivariate.hpp.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/index_type.hpp"
#include "info/digamma.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_sums.hpp"
#include "info/multivariate.hpp"
#include "info/multivariate_side_counts.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

namespace {

// side_counts compares the x and y values of every point within the radius in z, about
// n^(d_x / d) times as many as the points it counts in x's space and z's (d the joint
// dimension); the walks of the joined spaces' trees cost about their boundaries
// instead. Measured at 1e5 rows: one walk takes about half the time with z of 3 to 6
// columns and x and y of one, 0.7 of it with 2, 2 and 6, and more than the three walks
// (1.1 to 2.4 times) with z of 2 columns or x or y wider than a third of z.
bool counts_in_one_walk(Columns x, Columns y, Columns z) {
    return z.size() >= 3 && z.size() >= 3 * std::max(x.size(), y.size());
}

template <class Item>
Estimate cmi_of(Columns x, Columns y, Columns z, std::uint64_t k, bool local) {
    const std::size_t n = x[0].size();
    Estimate out;
    out.local = local;
    const std::vector<SampleView> xz = joined({x, z});
    const std::vector<SampleView> yz = joined({y, z});
    const std::vector<LargeArray<Item>> counts = counts_in_one_walk(x, y, z)
                                                     ? side_counts<Item>(joined({x, y, z}), x, y, z, k)
                                                     : joint_counts<Item>(joined({x, y, z}), {z, xz, yz}, k);
    const LargeArray<Item>& n_z = counts[0];
    const LargeArray<Item>& n_xz = counts[1];
    const LargeArray<Item>& n_yz = counts[2];
    if (!local) {
        out.value = cmi_estimate(k, n, conditional_sum(n_z, n_xz, n_yz, n));
        return out;
    }
    const CountDigamma psi(n);
    const double psi_k = digamma(static_cast<double>(k));
    out.terms = local_terms(n, [&](std::size_t i) { return ((psi(n_z[i]) - psi(n_xz[i])) - psi(n_yz[i])) + psi_k; });
    return out;
}

}  // namespace

Result<Estimate> conditional_mutual_info(Columns x, Columns y, Columns z, std::uint64_t k, bool local) {
    const NamedColumns samples[] = {{"x", x}, {"y", y}, {"z", z}};
    if (Check c = validate_columns(samples, k); !c) return c.failure();
    const std::size_t n = x[0].size();
    if (x.size() == 1 && y.size() == 1 && z.size() == 1 && !local) {
        // ksg_cmi's own sum.
        Estimate out;
        out.value = cmi_estimate(k, n, cmi_conditional_sum(x[0], y[0], z[0], k, false).sum);
        return out;
    }
    return with_index_type(n, [&](auto item) { return cmi_of<decltype(item)>(x, y, z, k, local); });
}

}  // namespace velmarquist::info

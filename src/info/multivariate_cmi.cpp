// conditional_mutual_info of multivariate.hpp.
#include <cstddef>
#include <vector>

#include "common/index_type.hpp"
#include "info/digamma.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_passes.hpp"
#include "info/multivariate.hpp"
#include "info/multivariate_side_counts.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

namespace {

// The fewest columns of z counted by side_counts: with fewer, the points within the
// radius in z are too many to compare one by one.
constexpr std::size_t kSideCountsMinColumns = 2;

template <class Item>
Estimate cmi_of(Columns x, Columns y, Columns z, std::uint64_t k, bool local) {
    const std::size_t n = x[0].size();
    Estimate out;
    out.local = local;
    const std::vector<SampleView> xz = joined({x, z});
    const std::vector<SampleView> yz = joined({y, z});
    const std::vector<LargeArray<Item>> counts = z.size() >= kSideCountsMinColumns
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

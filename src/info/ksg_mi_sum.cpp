// mi_marginal_sum of ksg_passes.hpp.
#include <limits>

#include "common/index_type.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_sum_parts.hpp"

namespace velmarquist::info {

namespace {

// The joint tree is built and gone before the marginals are sorted: each sorted
// marginal lives only while its windows are counted (and its entropy estimated),
// beside the radii and the counts (marginal_pair_counts).
template <class Item>
MarginalSums marginal_sums(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    MarginalSums out{};
    out.h_x = std::numeric_limits<double>::quiet_NaN();
    out.h_y = std::numeric_limits<double>::quiet_NaN();
    const LargeArray<double> radii = joint_radii<2>({x, y}, k);
    const auto [n_x, n_y] = marginal_pair_counts<Item>(x, y, radii.get(), k, entropies ? &out.h_x : nullptr,
                                                       entropies ? &out.h_y : nullptr);
    out.sum = marginal_sum(n_x, n_y, x.size());
    return out;
}

}  // namespace

MarginalSums mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    return with_index_type(x.size(), [&](auto item) { return marginal_sums<decltype(item)>(x, y, k, entropies); });
}

}  // namespace velmarquist::info

// mi_marginal_sum of ksg_passes.hpp.
#include <limits>

#include "common/index_type.hpp"
#include "info/entropy.hpp"
#include "info/ksg_passes.hpp"
#include "info/ksg_sum_parts.hpp"

namespace velmarquist::info {

namespace {

// The joint tree is built and gone before the marginals are sorted (one after the
// other at sizes sorted in pieces, see sorted_marginals): the sorts' pieces then meet
// only the radii. The radii and counts are gone before the entropies allocate their
// terms.
template <class Item>
MarginalSums marginal_sums(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    MarginalSums out{};
    out.h_x = std::numeric_limits<double>::quiet_NaN();
    out.h_y = std::numeric_limits<double>::quiet_NaN();
    LargeArray<double> radii = joint_radii<2>({x, y}, k);
    const auto [sorted_x, sorted_y] = sorted_marginals<Item>(x, y);
    out.sum = marginal_count_sum(sorted_x, sorted_y, radii.get());
    radii = LargeArray<double>();
    if (entropies) {
        out.h_x = entropy_estimate_1d(sorted_x, k);
        out.h_y = entropy_estimate_1d(sorted_y, k);
    }
    return out;
}

}  // namespace

MarginalSums mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    return with_index_type(x.size(), [&](auto item) { return marginal_sums<decltype(item)>(x, y, k, entropies); });
}

}  // namespace velmarquist::info

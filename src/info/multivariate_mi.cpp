// mutual_info of multivariate.hpp.
#include <cstddef>
#include <vector>

#include "common/index_type.hpp"
#include "info/digamma.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_sums.hpp"
#include "info/multivariate.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

namespace {

template <class Item>
Estimate mi_of(Columns x, Columns y, std::uint64_t k, bool local) {
    const std::size_t n = x[0].size();
    Estimate out;
    out.local = local;
    // The counts come back in the order of the listed spaces, x first and then y.
    const std::vector<LargeArray<Item>> counts = joint_counts<Item>(joined({x, y}), {x, y}, k);
    const LargeArray<Item>& n_x = counts[0];
    const LargeArray<Item>& n_y = counts[1];
    if (!local) {
        out.value = mi_estimate(k, n, marginal_sum(n_x, n_y, n));
        return out;
    }
    const CountDigamma psi(n);
    // The constant part is computed once, outside the per-sample terms, and each term then
    // subtracts its two marginal digammas from it.
    const double offset = digamma(static_cast<double>(k)) + digamma(static_cast<double>(n));
    out.terms = local_terms(n, [&](std::size_t i) { return offset - (psi(n_x[i]) + psi(n_y[i])); });
    return out;
}

}  // namespace

Result<Estimate> mutual_info(Columns x, Columns y, std::uint64_t k, bool local) {
    const NamedColumns samples[] = {{"x", x}, {"y", y}};
    // Must come before x[0] is read below, as the checks cover the samples and k together.
    if (Check c = validate_columns(samples, k); !c) return c.failure();
    const std::size_t n = x[0].size();
    // Only the plain estimate can take this path, because it yields one sum and no per-sample
    // terms; one-column samples with local set go through mi_of.
    if (x.size() == 1 && y.size() == 1 && !local) {
        // ksg_mi's own sum.
        Estimate out;
        out.value = mi_estimate(k, n, mi_marginal_sum(x[0], y[0], k, false).sum);
        return out;
    }
    // Only the type of item matters: it selects the integer that holds the counts.
    return with_index_type(n, [&](auto item) { return mi_of<decltype(item)>(x, y, k, local); });
}

}  // namespace velmarquist::info

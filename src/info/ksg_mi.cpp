// ksg_mi of ksg.hpp: mutual information.
#include <cmath>

#include "info/ksg.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_sums.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<double> ksg_mi(SampleView x, SampleView y, std::uint64_t k, bool normalize) {
    if (Check c = validate_pair(x, y, k); !c) return c.failure();
    refuse_nan(x, "x");
    refuse_nan(y, "y");
    // The entropies come from the sorted marginals the counts already used.
    const MarginalSums sums = mi_marginal_sum(x, y, k, normalize);
    const double estimate = clamped(mi_estimate(k, x.size(), sums.sum));
    if (!normalize) return estimate;
    return capped_normalisation(estimate, std::sqrt(sums.h_x * sums.h_y));
}

}  // namespace velmarquist::info

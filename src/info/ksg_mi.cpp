// ksg_mi(x, y, k, normalize) -> float: mutual information, clamped at zero, optionally
// normalised by the geometric mean of the marginal entropies.
//
//     validate_pair(x, y, k)                       # ValueError texts of validation.hpp
//     refuse_nan(x, "x"); refuse_nan(y, "y")       # InternalError "x contains NaN" ...
//     S, H_X, H_Y = mi_marginal_sum(x, y, k, entropies=normalize)   # H as kl_h(., k)
//     I = max((psi(k) + psi(n)) - S / n, 0)
//     if normalize: I = capped_normalisation(I, sqrt(H_X * H_Y))
//     return I
#include <cmath>

#include "info/ksg.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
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
    // Entropies may be negative: a negative product has a NaN root, which leaves the
    // estimate as it is.
    return capped_normalisation(estimate, std::sqrt(sums.h_x * sums.h_y));
}

}  // namespace velmarquist::info

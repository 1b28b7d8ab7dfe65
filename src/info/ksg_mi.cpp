// ksg_mi(x, y, k, normalize) -> float: mutual information, clamped at zero, optionally
// normalised by the geometric mean of the marginal entropies.
//
//     validate_pair(x, y, k)                       # ValueError texts of validation.hpp
//     refuse_nan(x, "x"); refuse_nan(y, "y")       # InternalError "x contains NaN" ...
//     I = max((psi(k) + psi(n)) - mi_marginal_sum(x, y, k) / n, 0)
//     if normalize: I = capped_normalisation(I, sqrt(kl_h(x, k) * kl_h(y, k)))
//     return I
#include <cmath>

#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<double> ksg_mi(SampleView x, SampleView y, std::uint64_t k, bool normalize) {
    if (Check c = validate_pair(x, y, k); !c) return EstimationError{c.error()};
    refuse_nan(x, "x");
    refuse_nan(y, "y");
    const double estimate = clamped(mi_estimate(k, x.size(), mi_marginal_sum(x, y, k)));
    if (!normalize) return estimate;
    // Entropies may be negative: a negative product has a NaN root, which leaves the
    // estimate as it is.
    const double h_x = entropy_estimate_1d(x, k);
    const double h_y = entropy_estimate_1d(y, k);
    return capped_normalisation(estimate, std::sqrt(h_x * h_y));
}

}  // namespace velmarquist::info

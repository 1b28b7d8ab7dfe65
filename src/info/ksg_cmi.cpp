// ksg_cmi(x, y, z, k, normalize) -> float: conditional mutual information I(X;Y|Z),
// clamped at zero, optionally normalised by the geometric mean of the conditional
// entropies H(X|Z) and H(Y|Z).
//
//     validate_triple(x, y, z, k)                  # ValueError texts of validation.hpp
//     refuse_nan(x, "x"); refuse_nan(y, "y"); refuse_nan(z, "z")
//     S, H_XZ, H_YZ = cmi_conditional_sum(x, y, z, k, entropies=normalize)
//     I = max(S / n + psi(k), 0)
//     if normalize:
//         H_Z = kl_h(z, k)
//         I = capped_normalisation(I, sqrt((H_YZ - H_Z) * (H_XZ - H_Z)))
//     return I
#include <cmath>

#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "info/ksg_common.hpp"
#include "info/ksg_passes.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<double> ksg_cmi(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool normalize) {
    if (Check c = validate_triple(x, y, z, k); !c) return c.failure();
    refuse_nan(x, "x");
    refuse_nan(y, "y");
    refuse_nan(z, "z");
    const ConditionalSums sums = cmi_conditional_sum(x, y, z, k, normalize);
    const double estimate = clamped(cmi_estimate(k, x.size(), sums.sum));
    if (!normalize) return estimate;
    const double h_z = entropy_estimate_1d(z, k);
    // When exactly one difference is negative the root is NaN and the estimate stays.
    return capped_normalisation(estimate, std::sqrt((sums.h_yz - h_z) * (sums.h_xz - h_z)));
}

}  // namespace velmarquist::info

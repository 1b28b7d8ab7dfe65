// ksg_cmi of ksg.hpp: conditional mutual information I(X;Y|Z).
#include <cmath>

#include "info/ksg.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_sums.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<double> ksg_cmi(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool normalize) {
    if (Check c = validate_triple(x, y, z, k); !c) return c.failure();
    refuse_nan(x, "x");
    refuse_nan(y, "y");
    refuse_nan(z, "z");
    // H(Z) comes from the sorted z the window counts already used.
    const ConditionalSums sums = cmi_conditional_sum(x, y, z, k, normalize);
    const double estimate = clamped(cmi_estimate(k, x.size(), sums.sum));
    if (!normalize) return estimate;
    return capped_normalisation(estimate, std::sqrt((sums.h_yz - sums.h_z) * (sums.h_xz - sums.h_z)));
}

}  // namespace velmarquist::info

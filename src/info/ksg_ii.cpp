// ksg_ii of ksg.hpp: interaction information I(X;Y|Z) - I(X;Y).
#include "info/ksg.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_sums.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<double> ksg_ii(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool normalize) {
    if (Check c = validate_triple(x, y, z, k); !c) return c.failure();
    refuse_nan(x, "x");
    refuse_nan(y, "y");
    refuse_nan(z, "z");
    const std::size_t n = x.size();
    const InteractionSums sums = interaction_sums(x, y, z, k);
    const double mi = mi_estimate(k, n, sums.mi_sum);
    const double cmi = cmi_estimate(k, n, sums.cmi_sum);
    // Neither term is clamped at zero, unlike the results of ksg_mi and ksg_cmi, so ii can be
    // negative and can differ from the difference of those two results.
    const double ii = cmi - mi;
    if (!normalize) return ii;
    // With mi = 0.5 and cmi = 0.3, ii is -0.2 and the result is -0.2 / 0.8 = -0.25.
    return ii_normalisation(ii, mi, cmi);
}

}  // namespace velmarquist::info

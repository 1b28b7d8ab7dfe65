// ksg_ii of ksg.hpp: interaction information I(X;Y|Z) - I(X;Y).
#include "info/ksg.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_passes.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<double> ksg_ii(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool normalize) {
    if (Check c = validate_triple(x, y, z, k); !c) return c.failure();
    refuse_nan(x, "x");
    refuse_nan(y, "y");
    refuse_nan(z, "z");
    const std::size_t n = x.size();
    // The two passes run one after the other, each releasing its indexes before the
    // next builds, so the call holds one pass's memory at a time.
    const double mi = mi_estimate(k, n, mi_marginal_sum(x, y, k, false).sum);
    const double cmi = cmi_estimate(k, n, cmi_conditional_sum(x, y, z, k, false).sum);
    const double ii = cmi - mi;
    if (!normalize) return ii;
    return ii_normalisation(ii, mi, cmi);
}

}  // namespace velmarquist::info

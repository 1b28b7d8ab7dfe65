// entropy of multivariate.hpp.
#include <cmath>
#include <utility>

#include "common/interrupt_poll.hpp"
#include "info/entropy.hpp"
#include "info/ksg_formulas.hpp"
#include "info/multivariate.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

Result<Estimate> entropy(Columns x, std::uint64_t k, bool local) {
    const NamedColumns samples[] = {{"x", x}};
    if (Check c = validate_columns(samples, k); !c) return c.failure();
    Estimate out;
    out.local = local;
    if (x.size() == 1) {
        // kl_h's and kl_s's own bodies: their checks have passed already.
        if (local) {
            out.terms = std::move(kl_s(x[0], k).value());
        } else {
            out.value = kl_h(x[0], k).value();
        }
        return out;
    }
    const std::size_t n = x[0].size();
    const std::size_t d = x.size();
    const LargeArray<double> logs = space_log_radii(x, k);
    if (local) {
        const double w = entropy_nd_offset(n, k, d);
        const double scale = static_cast<double>(d);
        out.terms = local_terms(n, [&](std::size_t i) { return logs[i] * scale + w; });
        return out;
    }
    // The log radii sum in sample order from -0.0, as the planes' entropies do.
    double t = -0.0;
    for_each_polled_block(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) t = t + logs[i];
    });
    out.value = entropy_nd_estimate(t, n, k, d);
    return out;
}

}  // namespace velmarquist::info

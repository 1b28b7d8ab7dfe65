// The phi coefficient of two boolean samples and its chi-square(1) p-value (stats.hpp).
#include <cmath>
#include <cstddef>

#include "stats/bool_pairs.hpp"
#include "stats/distributions.hpp"
#include "stats/stats.hpp"
#include "stats/validation.hpp"

namespace velmarquist::stats {
namespace {

constexpr const char* kZeroMarginal = "phi is undefined: 1+ marginal totals are zero";

}  // namespace

Result<TestResult> phi_coef(BoolView x, BoolView y) {
    if (Check c = validate_pair(x.size(), y.size()); !c) return c.failure();
    const std::size_t n = x.size();
    const PairTable t = count_bool_pairs(x, y);

    const double n11 = static_cast<double>(t.n11);
    const double n10 = static_cast<double>(t.n10);
    const double n01 = static_cast<double>(t.n01);
    const double n00 = static_cast<double>(t.n00);
    const double x_true = n10 + n11;
    const double x_false = n01 + n00;
    const double y_true = n01 + n11;
    const double y_false = n10 + n00;
    // The product's order is observable in the last bit of phi.
    const double d = y_false * (y_true * (x_false * x_true));
    if (d == 0.0) return estimation_error(kZeroMarginal);

    const double phi = (n00 * n11 - n01 * n10) / std::sqrt(d);
    const double chi2 = (static_cast<double>(n) * phi) * phi;
    return TestResult{phi, 1.0 - chi_squared_1_cdf(chi2)};
}

}  // namespace velmarquist::stats

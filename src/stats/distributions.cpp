// Student t and chi-square(1) CDFs behind one non-throwing Boost policy (distributions.hpp).
#include "stats/distributions.hpp"

#include <cmath>
#include <numbers>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>

#include "common/internal_error.hpp"

namespace velmarquist::stats {
namespace {

namespace policies = boost::math::policies;

// Every error category is ignored: Boost returns its fallback value (NaN for a
// domain error, +/-inf for overflow) instead of throwing. The inputs that could
// produce such a value (NaN, negative x, df < 1) are refused before the call.
using QuietPolicy = policies::policy<
    policies::domain_error<policies::ignore_error>,
    policies::pole_error<policies::ignore_error>,
    policies::overflow_error<policies::ignore_error>,
    policies::underflow_error<policies::ignore_error>,
    policies::denorm_error<policies::ignore_error>,
    policies::evaluation_error<policies::ignore_error>,
    policies::rounding_error<policies::ignore_error>,
    policies::indeterminate_result_error<policies::ignore_error>>;

constexpr const char* kStudentTAtNan = "Student t distribution evaluated at NaN";
constexpr const char* kStudentTBadDf = "Student t distribution needs df >= 1";
constexpr const char* kChiSquaredAtNan = "chi-square distribution evaluated at NaN";
constexpr const char* kChiSquaredNegative = "chi-square distribution evaluated below 0";

}  // namespace

double student_t_cdf(double t, double df) {
    if (std::isnan(t)) VELMARQUIST_FAIL(kStudentTAtNan);
    VELMARQUIST_ASSERT(df >= 1.0, kStudentTBadDf);
    // Exact ends, whatever df: the callers rely on F(+inf) == 1 bit for bit.
    if (t == INFINITY) return 1.0;
    if (t == -INFINITY) return 0.0;
    if (df == 1.0) {
        // Cauchy: closed form 0.5 + atan(t) / pi. Beyond |t| = 1 the tail is
        // taken from atan(1/t), which is small and accurate there, instead of
        // from a difference of two numbers near pi/2. atan(0) == 0 gives
        // F(0) == 0.5 exactly.
        if (t > 1.0) return 1.0 - std::atan(1.0 / t) / std::numbers::pi;
        if (t < -1.0) return -std::atan(1.0 / t) / std::numbers::pi;
        return 0.5 + std::atan(t) / std::numbers::pi;
    }
    const boost::math::students_t_distribution<double, QuietPolicy> dist(df);
    return boost::math::cdf(dist, t);
}

double chi_squared_1_cdf(double x) {
    if (std::isnan(x)) VELMARQUIST_FAIL(kChiSquaredAtNan);
    if (x < 0.0) VELMARQUIST_FAIL(kChiSquaredNegative);
    if (x == INFINITY) return 1.0;  // Boost treats a non-finite argument as a domain error.
    const boost::math::chi_squared_distribution<double, QuietPolicy> dist(1.0);
    return boost::math::cdf(dist, x);
}

}  // namespace velmarquist::stats

// The KSG formulas of ksg_formulas.hpp.
#include "info/ksg_formulas.hpp"

#include <algorithm>
#include <cmath>

#include "info/neighbour_distances.hpp"

namespace velmarquist::info {

namespace {

// Denominators below this leave an estimate unnormalised (ksg_mi, ksg_cmi) or make it
// 0.0 (ksg_ii).
constexpr double kDenominatorFloor = 1e-10;

double to_float(std::uint64_t value) noexcept { return static_cast<double>(value); }

// Bounds of CountDigamma's table: a sixteenth of the sample, at most 8192 values.
constexpr std::size_t kTableShare = 16;
constexpr std::size_t kTableMax = 8192;

}  // namespace

CountDigamma::CountDigamma(std::size_t n) : size_(std::min(n / kTableShare, kTableMax)) {
    table_ = std::make_unique_for_overwrite<double[]>(size_ > 0 ? size_ : 1);
    for (std::size_t m = 0; m < size_; ++m) table_[m] = digamma_of_count(m);
}

double mi_estimate(std::uint64_t k, std::size_t n, double marginal_sum) noexcept {
    return (digamma(to_float(k)) + digamma(to_float(n))) - marginal_sum / to_float(n);
}

double cmi_estimate(std::uint64_t k, std::size_t n, double conditional_sum) noexcept {
    return conditional_sum / to_float(n) + digamma(to_float(k));
}

double clamped(double estimate) noexcept { return estimate > 0.0 ? estimate : 0.0; }

double capped_normalisation(double estimate, double denominator) noexcept {
    // A NaN denominator (the root of a negative product) fails both tests.
    if (denominator >= kDenominatorFloor && std::isfinite(denominator)) return std::min(estimate / denominator, 1.0);
    return estimate;
}

// T * 2 and 2 * ln 2 are T + T and kLn4 exactly: the plane is the case d = 2.
double entropy_2d_estimate(double log_radius_sum, std::size_t n, std::uint64_t k) noexcept {
    return entropy_nd_estimate(log_radius_sum, n, k, 2);
}

double entropy_nd_offset(std::size_t n, std::uint64_t k, std::size_t d) noexcept {
    return (digamma(to_float(n)) - digamma(to_float(k))) + to_float(d) * kLn2;
}

double entropy_nd_estimate(double log_radius_sum, std::size_t n, std::uint64_t k, std::size_t d) noexcept {
    return (log_radius_sum * to_float(d)) / to_float(n) + entropy_nd_offset(n, k, d);
}

double ii_normalisation(double ii, double mi, double cmi) noexcept {
    const double d = std::fabs(mi) + std::fabs(cmi);
    // A NaN d is not below the floor: the result is II / d, a NaN.
    if (d < kDenominatorFloor) return 0.0;
    return ii / d;
}

}  // namespace velmarquist::info

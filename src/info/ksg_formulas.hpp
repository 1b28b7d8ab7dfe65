// The scalar formulas of the three KSG estimators: how the per-sample sums of
// ksg_sums.hpp become estimates, and how those are clamped and normalised.
//
//     neighbours(c)     = c - 1 if c > 0 else 0       # the sample itself left out
//     digamma_of_count(m) = psi(m + 1)                # m + 1 converted to float64
//     mi_estimate(k, n, S)  = (psi(k) + psi(n)) - S / n
//     cmi_estimate(k, n, S) = S / n + psi(k)
//     clamped(I)        = max(I, 0)                    # NaN -> 0.0
//     capped_normalisation(I, D) = min(I / D, 1) if D >= 1e-10 and D finite else I
//     entropy_2d_estimate(T, n, k) = (T + T) / n + ((psi(n) - psi(k)) + ln 4)
//     entropy_nd_estimate(T, n, k, d) = (T * d) / n + ((psi(n) - psi(k)) + d * ln 2)
//     ii_normalisation(II, MI, CMI): d = |MI| + |CMI|; 0.0 if d < 1e-10 else II / d
//
// psi is the series of digamma.hpp. The parenthesisation above is the order of
// evaluation; results depend on it in their last bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "info/digamma.hpp"

namespace velmarquist::info {

// Neighbours of a sample from a count that includes it: c - 1, or 0 when c is 0
// (a window whose bounds rounded to the same value holds nothing, not even the sample).
inline std::uint64_t neighbours(std::uint64_t count) noexcept { return count > 0 ? count - 1 : 0; }

// psi(m + 1) for a neighbour count m, the count converted to float64 after the + 1.
inline double digamma_of_count(std::uint64_t m) noexcept { return digamma(static_cast<double>(m + 1)); }

// digamma_of_count for the counts of one call, the small ones looked up: the counts
// of a sample crowd into a few thousand values, and the series costs a logarithm and
// three divisions each time. The table holds digamma_of_count's own bits for
// m < min(n / 16, 8192), so that filling it (on the calling thread) costs a small
// share of the call.
class CountDigamma {
public:
    explicit CountDigamma(std::size_t n);
    double operator()(std::uint64_t m) const noexcept { return m < size_ ? table_[m] : digamma_of_count(m); }

private:
    std::unique_ptr<double[]> table_;
    std::size_t size_;
};

double mi_estimate(std::uint64_t k, std::size_t n, double marginal_sum) noexcept;
double cmi_estimate(std::uint64_t k, std::size_t n, double conditional_sum) noexcept;
double clamped(double estimate) noexcept;
double capped_normalisation(double estimate, double denominator) noexcept;
// T is the sum, in index order from -0.0, of ln(max(r_i, 1e-7)) over the k-th
// neighbour distances r_i in a plane.
double entropy_2d_estimate(double log_radius_sum, std::size_t n, std::uint64_t k) noexcept;
// The same in d dimensions: (T * d) / n + ((psi(n) - psi(k)) + d * ln 2), the ball of
// the maximum norm having volume 2^d. For d = 2 these are entropy_2d_estimate's bits
// (T * 2 is T + T, and 2 * ln 2 is kLn4, exactly).
double entropy_nd_estimate(double log_radius_sum, std::size_t n, std::uint64_t k, std::size_t d) noexcept;
// The constant of one local term d * ln(max(r_i, 1e-7)) + offset of that estimate:
// (psi(n) - psi(k)) + d * ln 2.
double entropy_nd_offset(std::size_t n, std::uint64_t k, std::size_t d) noexcept;
double ii_normalisation(double ii, double mi, double cmi) noexcept;

}  // namespace velmarquist::info

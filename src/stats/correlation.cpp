// Pearson's r and its two-sided Student t p-value (correlation.hpp, stats.hpp).
#include "stats/correlation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/sample_loader.hpp"
#include "stats/distributions.hpp"
#include "stats/power_of_two_scale.hpp"
#include "stats/validation.hpp"

namespace velmarquist::stats {
namespace {

// Both passes are chains of dependent additions (latency bound), so the loop bodies
// hold nothing but the loads, the arithmetic and, for contiguous data, a software
// prefetch: past the last-level cache the hardware prefetcher alone leaves a quarter
// of the bandwidth unused.

// Elements ahead of the one being added: 4 KiB of each sample.
constexpr std::size_t kPrefetchAhead = 512;

// step(i) for i = 0 .. n-1 in order over both samples (for_each_prefetched).
template <class Loader, class Step>
inline void for_each_index(const Loader& a, const Loader& b, std::size_t n, Step step) {
    for_each_prefetched(n, kPrefetchAhead, step, a, b);
}

struct Moments {
    double sab;
    double saa;
    double sbb;
};

struct Sums {
    double sa;
    double sb;
};

// The order of every floating-point operation here is observable in the last
// bits of r: no compensation, no pairwise splitting, no reordering. The build
// keeps -ffp-contract=off, so the products are rounded before they are added.

// The running sums a[0] + a[1] + ... and likewise for b.
template <class Loader>
Sums running_sums(Loader a, Loader b, std::size_t n) {
    // -0.0 is the identity of IEEE addition, so the sums equal a[0] + a[1] + ...
    // bit for bit, sign of zero included.
    double sa = -0.0;
    double sb = -0.0;
    for_each_index(a, b, n, [&](std::size_t i) {
        sa += a(i);
        sb += b(i);
    });
    return {sa, sb};
}

template <class Loader>
Moments centred_moments(Loader a, Loader b, std::size_t n, Sums sums) {
    const double count = static_cast<double>(n);
    const double ma = sums.sa / count;
    const double mb = sums.sb / count;

    double sab = 0.0;
    double saa = 0.0;
    double sbb = 0.0;
    for_each_index(a, b, n, [&](std::size_t i) {
        const double da = a(i) - ma;
        const double db = b(i) - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    });
    return {sab, saa, sbb};
}

template <class Loader>
Moments centred_moments(Loader a, Loader b, std::size_t n) {
    return centred_moments(a, b, n, running_sums(a, b, n));
}

// The running sum of n average ranks, without reading them: every partial sum is a
// multiple of 1/2 no larger than the total n(n+1)/2, ties or not, so below 2^52 each
// addition is exact and the sum is that total, bit for bit. None past that bound.
std::optional<double> exact_rank_sum(std::size_t n) noexcept {
    constexpr std::uint64_t kExactBelow = std::uint64_t{1} << 52;
    const std::uint64_t m = n;
    if (m >= (std::uint64_t{1} << 27)) return {};  // keeps m(m+1) inside 64 bits
    const std::uint64_t total = m * (m + 1) / 2;
    if (total >= kExactBelow) return {};
    return static_cast<double>(total);
}

// Twice-the-rank integers read as the ranks: an exact conversion and an exact halving.
template <class Rank>
struct HalvingLoader {
    const Rank* twice;

    double operator()(std::size_t i) const noexcept { return static_cast<double>(twice[i]) * 0.5; }
    void prefetch(std::size_t i) const noexcept { __builtin_prefetch(twice + i); }
};

// Sums of squares inside these bounds mean that the largest products were normal
// numbers and that sqrt(saa) * sqrt(sbb) neither overflows nor underflows; past them
// (or at zero, infinity or NaN) the sums may have overflowed or lost their digits.
constexpr double kOrdinaryLow = 0x1p-900;
constexpr double kOrdinaryHigh = 0x1p+1000;

bool in_ordinary_range(const Moments& m) noexcept {
    return m.saa >= kOrdinaryLow && m.saa <= kOrdinaryHigh && m.sbb >= kOrdinaryLow && m.sbb <= kOrdinaryHigh &&
           std::isfinite(m.sab);
}

struct Magnitudes {
    double a;   // the largest |a[i]|, or NaN when a holds a NaN or an infinity
    double b;
};

template <class Loader>
Magnitudes largest_magnitudes(Loader a, Loader b, std::size_t n) {
    double ma = 0.0;
    double mb = 0.0;
    bool finite_a = true;
    bool finite_b = true;
    for_each_index(a, b, n, [&](std::size_t i) {
        const double va = std::fabs(a(i));
        const double vb = std::fabs(b(i));
        finite_a = finite_a && va <= std::numeric_limits<double>::max();
        finite_b = finite_b && vb <= std::numeric_limits<double>::max();
        ma = std::max(ma, va);
        mb = std::max(mb, vb);
    });
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {finite_a ? ma : nan, finite_b ? mb : nan};
}

// The centred moments at any finite magnitude. Samples in the ordinary range keep
// the plain two passes. Otherwise each finite sample is scaled by the power of two
// that brings its largest value into [1, 2) and the moments are taken again: r is
// the same as for the unscaled values, had their sums not overflowed or underflowed.
// A sample holding NaN or an infinity is not scaled, and still makes r NaN; a
// constant one still has saa == 0 at any scale.
template <class Loader>
Moments moments_at_any_magnitude(Loader a, Loader b, std::size_t n) {
    const Moments plain = centred_moments(a, b, n);
    if (in_ordinary_range(plain)) return plain;
    const Magnitudes largest = largest_magnitudes(a, b, n);
    const PowerOfTwo sa = unit_scale(largest.a);
    const PowerOfTwo sb = unit_scale(largest.b);
    if (sa.is_one() && sb.is_one()) return plain;
    return centred_moments(ScaledLoader<Loader>{a, sa}, ScaledLoader<Loader>{b, sb}, n);
}

Result<TestResult> t_test_of(const Moments& m, std::size_t n);

}  // namespace

Result<TestResult> corr_t_test(SampleView a, SampleView b) {
    const std::size_t n = a.size();
    const Moments m = (a.is_contiguous() && b.is_contiguous())
        ? moments_at_any_magnitude(contiguous_loader(a), contiguous_loader(b), n)
        : moments_at_any_magnitude(StridedLoader<double>{a}, StridedLoader<double>{b}, n);
    return t_test_of(m, n);
}

template <class Rank>
Result<TestResult> corr_t_test_of_doubled(const Rank* a, const Rank* b, std::size_t n) {
    const HalvingLoader<Rank> la{a};
    const HalvingLoader<Rank> lb{b};
    // Both are ranks of n values, so both sums are known: one pass over the ranks
    // instead of two.
    if (const std::optional<double> sum = exact_rank_sum(n)) return t_test_of(centred_moments(la, lb, n, {*sum, *sum}), n);
    return t_test_of(centred_moments(la, lb, n), n);
}

template Result<TestResult> corr_t_test_of_doubled(const std::uint32_t*, const std::uint32_t*, std::size_t);
template Result<TestResult> corr_t_test_of_doubled(const std::uint64_t*, const std::uint64_t*, std::size_t);

namespace {

// r from the centred moments of n pairs, and its p-value.
Result<TestResult> t_test_of(const Moments& m, std::size_t n) {
    // Exact comparison: a NaN sum is not zero and goes on to fail in the t CDF.
    if (m.saa == 0.0 || m.sbb == 0.0) return estimation_error(kZeroVariance);

    const double df = static_cast<double>(n - 2);
    const double r = m.sab / (std::sqrt(m.sbb) * std::sqrt(m.saa));

    // On exactly collinear data rounding can carry |r| one step past 1, where
    // the radicand below turns negative and t would be NaN. Such data are
    // perfectly correlated: report r = +-1 and p = 0, as |r| == 1 gives. NaN
    // compares false here and goes on to the t CDF, which refuses it.
    if (r > 1.0 || r < -1.0) return TestResult{std::copysign(1.0, r), 0.0};

    // |r| == 1 gives 1 - r*r == 0, df / 0 == +inf, t == +inf and F == 1.
    const double t = std::fabs(r * std::sqrt(df / (1.0 - r * r)));
    const double f = student_t_cdf(t, df);
    // The upper tail as one minus the CDF: below the spacing of doubles under 1
    // it is 0, by contract.
    const double p = (1.0 - f) + (1.0 - f);
    return TestResult{r, p};
}

}  // namespace

Result<TestResult> pearson_corr(SampleView x, SampleView y) {
    if (Check c = validate_pair(x.size(), y.size()); !c) return c.failure();
    return corr_t_test(x, y);
}

}  // namespace velmarquist::stats

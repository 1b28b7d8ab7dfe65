// The digamma function as every estimator evaluates it.
//
//     def digamma(x: float) -> float:
//         if x <= 0: return nan
//         s = 0.0
//         while x < 6: s = s - 1/x; x = x + 1
//         g = 1 / (x * x)
//         return ((-0.5/x) + log(x)) - ((1/12 - (g/(-252) + 1/120) * g) * g) + s
//
// Method: the recurrence psi(x) = psi(x + 1) - 1/x carries x up to 6, then the
// asymptotic series is truncated after the x^-6 term. This is not the exact
// digamma: at small arguments it lies about 2.4e-9 below it (psi(1) comes out as
// -0.5772156673 instead of -0.5772156649). Every estimate is defined with this
// series, so the approximation is part of the results, and so is the order of
// operations above: a reordering changes the last bits of every estimate.
#pragma once

namespace velmarquist::info {

// NaN for x <= 0 (including -0.0) and for NaN; +inf for +inf. Callers pass
// neighbour counts, sample sizes or counts plus one, converted to float64.
double digamma(double x) noexcept;

}  // namespace velmarquist::info

// Exact rescaling of a sample by a power of two, for sums that would otherwise
// overflow or underflow.
//
//     unit_scale(m) -> PowerOfTwo        # m = the largest |value| of a sample
//         2^e with m * 2^e in [1, 2); 2^0 when m is 0, infinite or NaN
//     ScaledLoader{loader, s}(i) == loader(i) * 2^e   # exact while it stays normal
//
// Multiplying by a power of two changes only the exponent, so a sample scaled to
// the unit range has the same centred moments times a power of two, and the same
// correlation bit for bit, as long as no intermediate value of either computation
// overflows or turns subnormal. 2^e is applied as two factors: e reaches 1074 for a
// sample of subnormals, beyond the largest power of two a double holds (2^1023).
#pragma once

#include <cmath>
#include <cstddef>

namespace velmarquist::stats {

struct PowerOfTwo {
    double first = 1.0;
    double second = 1.0;

    bool is_one() const noexcept { return first == 1.0 && second == 1.0; }
};

inline PowerOfTwo unit_scale(double largest_magnitude) noexcept {
    if (!(largest_magnitude > 0.0) || !std::isfinite(largest_magnitude)) return {};
    const int e = -std::ilogb(largest_magnitude);
    return {std::ldexp(1.0, e / 2), std::ldexp(1.0, e - e / 2)};
}

template <class Loader>
struct ScaledLoader {
    Loader inner;
    PowerOfTwo scale;

    // Both factors move the value towards 1 or away from it together, so the
    // intermediate product lies between the value and the result: it neither
    // overflows nor turns subnormal unless the result does.
    double operator()(std::size_t i) const noexcept { return inner(i) * scale.first * scale.second; }
    void prefetch(std::size_t i) const noexcept { inner.prefetch(i); }
};

}  // namespace velmarquist::stats

// The digamma series of digamma.hpp.
//
//     def digamma(x: float) -> float:     # never raises
//         NaN when x <= 0; else shift x up to 6, then the truncated asymptotic series
#include "info/digamma.hpp"

#include <cmath>
#include <limits>

namespace velmarquist::info {

namespace {

constexpr double shift_threshold = 6.0;
constexpr double one_twelfth = 0.08333333333333333;
constexpr double one_hundred_twentieth = 0.008333333333333333;
constexpr double minus_252 = -252.0;
constexpr double minus_half = -0.5;

}  // namespace

double digamma(double x) noexcept {
    // "Not positive" rather than "negative": -0.0 <= 0 holds, so -0.0 is NaN too.
    if (x <= 0.0) return std::numeric_limits<double>::quiet_NaN();

    // s first subtracts 1/x, then x moves on: the two steps are not interchangeable.
    double s = 0.0;
    while (x < shift_threshold) {
        s = s - 1.0 / x;
        x = x + 1.0;
    }

    const double g = 1.0 / (x * x);
    const double head = (minus_half / x) + std::log(x);
    const double tail = (one_twelfth - (g / minus_252 + one_hundred_twentieth) * g) * g;
    return (head - tail) + s;
}

}  // namespace velmarquist::info

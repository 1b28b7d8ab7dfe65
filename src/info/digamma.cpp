// The digamma series of digamma.hpp.
#include "info/digamma.hpp"

#include <cmath>
#include <limits>

namespace velmarquist::info {

namespace {

constexpr double kShiftThreshold = 6.0;
constexpr double kOneTwelfth = 0.08333333333333333;
constexpr double kOneHundredTwentieth = 0.008333333333333333;
constexpr double kMinus252 = -252.0;
constexpr double kMinusHalf = -0.5;

}  // namespace

double digamma(double x) noexcept {
    // "Not positive" rather than "negative": -0.0 <= 0 holds, so -0.0 is NaN too.
    if (x <= 0.0) return std::numeric_limits<double>::quiet_NaN();

    // s first subtracts 1/x, then x moves on: the two steps are not interchangeable.
    double s = 0.0;
    while (x < kShiftThreshold) {
        s = s - 1.0 / x;
        x = x + 1.0;
    }

    const double g = 1.0 / (x * x);
    const double head = (kMinusHalf / x) + std::log(x);
    const double tail = (kOneTwelfth - (g / kMinus252 + kOneHundredTwentieth) * g) * g;
    return (head - tail) + s;
}

}  // namespace velmarquist::info

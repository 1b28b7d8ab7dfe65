#include "info/digamma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "test_support.hpp"

namespace {

using test_support::bits;
using velmarquist::info::digamma;

// The series written out once more, operation by operation; the library must agree
// to the last bit, so any regrouping of its arithmetic shows up here.
double transcribed(double x) {
    if (x <= 0) return std::numeric_limits<double>::quiet_NaN();
    double s = 0.0;
    while (x < 6.0) {
        s = s - 1.0 / x;
        x = x + 1.0;
    }
    double g = 1.0 / (x * x);
    return ((-0.5 / x) + std::log(x)) -
           ((0.08333333333333333 - (g / (-252.0) + 0.008333333333333333) * g) * g) + s;
}

// The same series in its textbook closed form: mathematically equal, different bits.
double regrouped(double x) {
    double s = 0.0;
    while (x < 6.0) {
        s -= 1.0 / x;
        x += 1.0;
    }
    double g = 1.0 / (x * x);
    return s + std::log(x) - 0.5 / x - g / 12.0 + g * g / 120.0 - g * g * g / 252.0;
}

std::vector<double> arguments() {
    std::vector<double> xs;
    for (int i = 1; i <= 3000; ++i) xs.push_back(i);                  // counts and sizes
    for (int i = 1; i <= 200; ++i) xs.push_back(i + 0.5);
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> small(1e-3, 8.0);
    std::uniform_real_distribution<double> exponent(0.0, 15.0);
    for (int i = 0; i < 2000; ++i) xs.push_back(small(rng));
    for (int i = 0; i < 2000; ++i) xs.push_back(std::pow(10.0, exponent(rng)));
    for (double x : {5.999999999999999, 6.0, 6.000000000000001, 1e-300, 1e300, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), 1e18, 4294967296.0})
        xs.push_back(x);
    return xs;
}

TEST(Digamma, ValuesOfTheSeriesToTenDecimals) {
    struct Case { double x; double expected; };
    const Case cases[] = {
        {1.0, -0.5772156673}, {2.0, 0.4227843327}, {5.0, 1.5061176661},
        {6.0, 1.7061176661},  {10.0, 2.2517525890},
    };
    for (const Case& c : cases) EXPECT_NEAR(digamma(c.x), c.expected, 5e-11) << "x=" << c.x;
}

TEST(Digamma, NotPositiveOrNaNArgumentGivesNaN) {
    for (double x : {0.0, -0.0, -1.0, -0.5, -1e300, -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(std::isnan(digamma(x))) << "x=" << x;
}

TEST(Digamma, InfinityGivesInfinity) {
    EXPECT_EQ(digamma(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

TEST(Digamma, BitsMatchTheTranscribedSeries) {
    for (double x : arguments())
        ASSERT_EQ(bits(digamma(x)), bits(transcribed(x)))
            << "x=" << x;
}

// Guards the previous test: the argument table must be able to tell a regrouping apart.
TEST(Digamma, ArgumentTableSeparatesARegrouping) {
    int differing = 0;
    for (double x : arguments())
        if (bits(regrouped(x)) != bits(transcribed(x)))
            ++differing;
    EXPECT_GT(differing, 100);
}

// The truncated series approximates the true function; the first dropped term,
// 1/(240 x^8), bounds the error (about 2.5e-9 at x = 6, the smallest shifted argument).
TEST(Digamma, CloseToTheTrueDigamma) {
    for (double x : arguments()) {
        if (x < 1.0 || x > 1e300) continue;
        const double exact = boost::math::digamma(x);
        const double shifted = std::max(x, 6.0);
        const double tolerance = 1.1 / (240.0 * std::pow(shifted, 8)) + 1e-15 + 4e-16 * std::abs(exact);
        ASSERT_NEAR(digamma(x), exact, tolerance) << "x=" << x;
    }
    // Below the exact values at small arguments, as the truncation predicts.
    EXPECT_LT(digamma(1.0), boost::math::digamma(1.0));
}

}  // namespace

// Helpers shared by the statistics tests: strided and
// reversed copies of a sample, and reference tail probabilities from closed
// forms evaluated in long double.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/internal_error.hpp"
#include "common/sample_view.hpp"
#include "test_support.hpp"

namespace velmarquist::testing {

using test_support::view;

// Each case (name, x, y, message) makes body fail with exactly its message.
template <class Body, class Cases>
void expect_estimation_errors(Body body, const Cases& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = body(view(c.x), view(c.y));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.message);
    }
}

// The same values laid out three ways in one fixture: every other element of
// a longer array, and backwards (negative stride).
template <class T>
struct Layouts {
    std::vector<T> interleaved;  // values at even indices, junk at odd ones
    std::vector<T> reversed;     // values backwards
    explicit Layouts(const std::vector<T>& values, T junk) {
        for (T v : values) {
            interleaved.push_back(v);
            interleaved.push_back(junk);
        }
        reversed.assign(values.rbegin(), values.rend());
    }
    StridedView<T> strided() const {
        return StridedView<T>(interleaved.data(), interleaved.size() / 2, 2 * static_cast<std::ptrdiff_t>(sizeof(T)));
    }
    StridedView<T> backwards() const {
        if (reversed.empty()) return StridedView<T>(reversed.data(), 0, -static_cast<std::ptrdiff_t>(sizeof(T)));
        return StridedView<T>(reversed.data() + reversed.size() - 1, reversed.size(),
                              -static_cast<std::ptrdiff_t>(sizeof(T)));
    }
};

// The message of the InternalError that f throws, or "<no InternalError>".
template <class F>
std::string internal_error_of(F&& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.what();
    }
    return "<no InternalError>";
}

// Two-sided tail 2 P(T > t) of Student's t with df degrees of freedom, from
// the finite series in theta = atan(t / sqrt(df)) (Abramowitz and Stegun
// 26.7.3 and 26.7.4), in long double.
inline long double t_two_sided_tail(long double t, int df) {
    const long double pi = std::numbers::pi_v<long double>;
    const long double theta = std::atan(t / std::sqrt(static_cast<long double>(df)));
    const long double s = std::sin(theta);
    const long double c2 = std::cos(theta) * std::cos(theta);
    long double a;  // A(t | df) = P(|T| <= t)
    if (df % 2 == 1) {
        long double sum = 0.0L;
        if (df > 1) {
            long double term = 1.0L;
            sum = 1.0L;
            for (int k = 1; 2 * k + 1 <= df - 2; ++k) {
                term *= c2 * (2.0L * k) / (2.0L * k + 1.0L);
                sum += term;
            }
            sum *= s * std::cos(theta);
        }
        a = 2.0L / pi * (theta + sum);
    } else {
        long double term = 1.0L;
        long double sum = 1.0L;
        for (int k = 1; 2 * k <= df - 2; ++k) {
            term *= c2 * (2.0L * k - 1.0L) / (2.0L * k);
            sum += term;
        }
        a = s * sum;
    }
    return 1.0L - a;
}

// Upper tail of chi-square(1): erfc(sqrt(x / 2)).
inline long double chi2_1_tail(long double x) { return std::erfc(std::sqrt(x / 2.0L)); }

// |got - want| within rel relative plus a floor of two ulps of 1 (what forming
// 1 - F from a correctly rounded F may cost on its own).
inline ::testing::AssertionResult close_p(double got, long double want, double rel = 1e-15) {
    const long double tol = static_cast<long double>(rel) * std::fabs(want) + 2.0L * 2.220446049250313e-16L;
    if (std::fabs(static_cast<long double>(got) - want) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << static_cast<double>(want)
                                         << " (tolerance " << static_cast<double>(tol) << ")";
}

}  // namespace velmarquist::testing

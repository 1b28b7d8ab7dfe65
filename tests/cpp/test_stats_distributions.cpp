// Student t and chi-square(1) CDFs against closed forms and their exact ends.
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "stats/distributions.hpp"
#include "test_stats_support.hpp"

namespace velmarquist::stats {
namespace {

using namespace velmarquist::testing;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StudentTCdf, ExactEndsForEveryDf) {
    for (double df : {1.0, 2.0, 3.0, 7.0, 1e3, 1e7, 1e17}) {
        SCOPED_TRACE(df);
        EXPECT_EQ(student_t_cdf(0.0, df), 0.5);
        EXPECT_EQ(student_t_cdf(kInf, df), 1.0);
        EXPECT_EQ(student_t_cdf(-kInf, df), 0.0);
        EXPECT_EQ(student_t_cdf(std::numeric_limits<double>::max(), df), 1.0);
    }
}

// df = 1 is where a general incomplete-beta route loses digits near t = 0.
TEST(StudentTCdf, CauchyMatchesArctangentToOneUlp) {
    const long double pi = std::numbers::pi_v<long double>;
    for (double t : {5e-324, 1e-300, 1e-20, 1e-9, 1e-4, 0.25, 1.0, 3.0, 1e3, 1e12, -1e-9, -2.0}) {
        SCOPED_TRACE(t);
        const long double want = 0.5L + std::atan(static_cast<long double>(t)) / pi;
        const double got = student_t_cdf(t, 1.0);
        EXPECT_LE(std::fabs(static_cast<long double>(got) - want),
                  static_cast<long double>(std::nextafter(got, 2.0) - got));
    }
}

// The upper tail formed as callers form it, (1 - F) + (1 - F), against the
// finite series of the t distribution for small whole df.
TEST(StudentTCdf, TwoSidedTailMatchesSeries) {
    for (int df : {1, 2, 3, 4, 5, 8, 11, 30}) {
        for (double t : {1e-6, 0.01, 0.3, 1.0, 1.7, 2.5, 6.0, 40.0}) {
            SCOPED_TRACE(::testing::Message() << "df " << df << " t " << t);
            const double f = student_t_cdf(t, df);
            EXPECT_TRUE(close_p((1.0 - f) + (1.0 - f), t_two_sided_tail(t, df)));
        }
    }
}

TEST(StudentTCdf, SymmetricAboutZero) {
    for (double df : {1.0, 2.0, 9.0, 1e5}) {
        for (double t : {0.1, 1.0, 4.0}) {
            EXPECT_NEAR(student_t_cdf(-t, df), 1.0 - student_t_cdf(t, df), 2e-16) << df << " " << t;
        }
    }
}

// Past a few thousand degrees of freedom the t distribution is within
// about 1/df of the normal one.
TEST(StudentTCdf, LargeDfApproachesNormal) {
    for (double t : {0.5, 1.96, 3.0}) {
        const double normal = 0.5 * std::erfc(-t / std::numbers::sqrt2);
        EXPECT_NEAR(student_t_cdf(t, 1e7), normal, 1e-7) << t;
        EXPECT_GT(std::fabs(student_t_cdf(t, 3.0) - normal), 1e-3) << t;
    }
}

TEST(StudentTCdf, NanIsAnInternalFailure) {
    for (double df : {1.0, 2.0, 50.0}) {
        EXPECT_EQ(internal_error_of([&] { (void)student_t_cdf(std::nan(""), df); }),
                  "Student t distribution evaluated at NaN");
    }
}

TEST(ChiSquared1Cdf, UpperTailMatchesErfc) {
    for (double x : {1e-300, 1e-12, 1e-3, 0.2, 1.0, 4.0 / 3.0, 3.0, 9.0, 25.0, 60.0}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(close_p(1.0 - chi_squared_1_cdf(x), chi2_1_tail(x)));
    }
}

TEST(ChiSquared1Cdf, ExactEnds) {
    EXPECT_EQ(chi_squared_1_cdf(0.0), 0.0);
    EXPECT_EQ(chi_squared_1_cdf(kInf), 1.0);
    EXPECT_EQ(chi_squared_1_cdf(1e300), 1.0);
}

TEST(ChiSquared1Cdf, RefusesNanAndNegative) {
    EXPECT_EQ(internal_error_of([] { (void)chi_squared_1_cdf(std::nan("")); }),
              "chi-square distribution evaluated at NaN");
    EXPECT_EQ(internal_error_of([] { (void)chi_squared_1_cdf(-1.0); }),
              "chi-square distribution evaluated below 0");
}

}  // namespace
}  // namespace velmarquist::stats

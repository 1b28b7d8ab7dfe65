// pearson_corr and the t-test it shares with spearman_corr.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats/correlation.hpp"
#include "stats/stats.hpp"
#include "test_stats_support.hpp"

namespace velmarquist::stats {
namespace {

using namespace velmarquist::testing;

using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

TestResult pearson(const Vec& x, const Vec& y) {
    auto r = pearson_corr(view(x), view(y));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? r.value() : TestResult{std::nan(""), std::nan("")};
}

// The coefficient before any clamping, written out plainly in the documented
// operation order: used to confirm what a fixture exercises and as the
// reference for bit-exact r on random data.
double raw_r(const Vec& a, const Vec& b) {
    const std::size_t n = a.size();
    double sa = a[0], sb = b[0];
    for (std::size_t i = 1; i < n; ++i) {
        sa = sa + a[i];
        sb = sb + b[i];
    }
    const double ma = sa / static_cast<double>(n), mb = sb / static_cast<double>(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double da = a[i] - ma, db = b[i] - mb;
        const double pab = da * db, paa = da * da, pbb = db * db;
        sab = sab + pab;
        saa = saa + paa;
        sbb = sbb + pbb;
    }
    return sab / (std::sqrt(sbb) * std::sqrt(saa));
}

// The p-value of a t-test of r with n - 2 degrees of freedom, from the
// closed-form series, in long double.
long double reference_p(double r, std::size_t n) {
    const long double df = static_cast<long double>(n - 2);
    const long double rr = r;
    const long double t = std::fabs(rr) * std::sqrt(df / (1.0L - rr * rr));
    return velmarquist::testing::t_two_sided_tail(t, static_cast<int>(n - 2));
}

struct ValueCase {
    const char* name;
    Vec x, y;
    double r;          // bit for bit
    long double p;     // to ~1e-15 relative
};

TEST(PearsonCorr, ValuesBitExactAndPFromClosedForms) {
    const ValueCase cases[] = {
        // r is 0.5 and 0.8 in exact arithmetic; the plain running sums give
        // one and two steps below, and p follows the computed r.
        {"df1", {1, 2, 3}, {1, 3, 2}, 0.4999999999999999, reference_p(0.4999999999999999, 3)},
        {"df2", {1, 2, 3, 4}, {1, 3, 2, 4}, 0.7999999999999998, reference_p(0.7999999999999998, 4)},
        {"zero r", {1, 2, 3}, {1, 0, 1}, 0.0, 1.0L},
        {"exactly one", {1, 2, 3}, {3, 6, 9}, 1.0, 0.0L},
        {"just below one", {1, 2, 3, 4}, {2, 4, 6, 8}, 0.9999999999999998, reference_p(0.9999999999999998, 4)},
        {"just above minus one", {1, 2, 3}, {3, 2, 1}, -0.9999999999999998, reference_p(0.9999999999999998, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestResult got = pearson(c.x, c.y);
        EXPECT_EQ(got.statistic, c.r);
        EXPECT_TRUE(close_p(got.p_value, c.p));
    }
    // The same p-values against the exact ones of r = 0.5 and r = 0.8.
    EXPECT_TRUE(close_p(pearson({1, 2, 3}, {1, 3, 2}).p_value, 2.0L / 3.0L));
    EXPECT_TRUE(close_p(pearson({1, 2, 3, 4}, {1, 3, 2, 4}).p_value, 0.2L, 2e-15));
}

TEST(PearsonCorr, PerfectCorrelationGivesZeroPExactly) {
    EXPECT_EQ(pearson({1, 2, 3}, {3, 6, 9}).p_value, 0.0);
    // Not rounded to one: r just below 1 keeps its value and a tiny p.
    const TestResult near = pearson({1, 2, 3, 4}, {2, 4, 6, 8});
    EXPECT_LT(near.statistic, 1.0);
    EXPECT_LT(near.p_value, 1e-15);
    // A sign flip of y leaves p unchanged.
    EXPECT_EQ(pearson({1, 2, 3}, {3, 2, 1}).p_value, pearson({1, 2, 3}, {1, 2, 3}).p_value);
}

// On exactly collinear data rounding can carry |r| one step past 1; the
// result is then r = +-1 with p = 0, as for |r| == 1.
TEST(PearsonCorr, RoundingPastOneIsClampedToPerfectCorrelation) {
    const Vec x = {0.1, 0.2, 0.3, 0.4};
    const Vec y = {0.3, 0.5, 0.7, 0.9};
    Vec minus_y;
    for (double v : y) minus_y.push_back(-v);
    ASSERT_GT(raw_r(x, y), 1.0) << "fixture no longer rounds past 1";
    ASSERT_LT(raw_r(x, minus_y), -1.0);

    const TestResult up = pearson(x, y);
    EXPECT_EQ(up.statistic, 1.0);
    EXPECT_EQ(up.p_value, 0.0);
    const TestResult down = pearson(x, minus_y);
    EXPECT_EQ(down.statistic, -1.0);
    EXPECT_EQ(down.p_value, 0.0);
}

struct ErrorCase {
    const char* name;
    Vec x, y;
    const char* message;
};

TEST(PearsonCorr, EstimationErrorsInCheckOrder) {
    const ErrorCase cases[] = {
        {"lengths differ, both short", {1, 2}, {1, 2, 3}, "x and y must have same length"},
        {"lengths differ, both long enough", {1, 2, 3, 4}, {1, 2, 3}, "x and y must have same length"},
        {"lengths differ, one empty", {}, {1, 2, 3}, "x and y must have same length"},
        {"both empty", {}, {}, "array must contain >= 3 elements"},
        {"both two", {1, 2}, {2, 1}, "array must contain >= 3 elements"},
        // Too short is reported before anything about the values.
        {"two and constant", {5, 5}, {5, 5}, "array must contain >= 3 elements"},
        {"x constant", {5, 5, 5}, {1, 2, 3}, "arrays must have nonzero variance"},
        {"y constant", {1, 2, 3}, {0, 0, 0}, "arrays must have nonzero variance"},
        // A constant finite sample is reported first, whatever the other holds.
        {"x constant, y NaN", {5, 5, 5}, {1, std::nan(""), 3}, "arrays must have nonzero variance"},
        {"x constant, y infinite", {5, 5, 5}, {1, kInf, 3}, "arrays must have nonzero variance"},
        {"both constant", {-0.0, 0.0, -0.0}, {7, 7, 7}, "arrays must have nonzero variance"},
        // Constant at any magnitude, whether or not the other sample needs scaling.
        {"constant at 1e308", {1e308, 1e308, 1e308}, {1, 2, 3}, "arrays must have nonzero variance"},
        {"constant largest double", {1, 2, 3, 4}, Vec(4, -kMax), "arrays must have nonzero variance"},
        {"constant subnormal", Vec(3, kTiny), {1, 2, 3}, "arrays must have nonzero variance"},
        {"constant beside huge", {5, 5, 5}, {1e300, -2e300, 3e300}, "arrays must have nonzero variance"},
        {"constant beside subnormal", {1e-320, 2e-320, 0}, {-7e-310, -7e-310, -7e-310},
         "arrays must have nonzero variance"},
        {"constant 1e308, y NaN", {1e308, 1e308, 1e308}, {1, std::nan(""), 3}, "arrays must have nonzero variance"},
    };
    expect_estimation_errors(pearson_corr, cases);
}

// NaN, an infinity or overflowing sums make r NaN; the t distribution refuses
// it and the clamp must not turn it into a result.
TEST(PearsonCorr, NonFiniteDataIsAnInternalFailure) {
    const struct {
        const char* name;
        Vec x, y;
    } cases[] = {
        {"NaN in x", {1, std::nan(""), 3}, {1, 2, 3}},
        {"NaN in y", {1, 2, 3, 4}, {1, 2, 3, std::nan("")}},
        {"infinity", {1, 2, kInf}, {1, 2, 3}},
        {"both infinities", {-kInf, 0, kInf}, {1, 2, 3}},
        // Scaling the other sample does not hide a NaN or an infinity.
        {"NaN beside huge values", {1, std::nan(""), 3}, {1e300, 2e300, -1e300}},
        {"infinity beside subnormals", {kInf, 1, 2}, {1e-320, 0, 3e-320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internal_error_of([&] { (void)pearson_corr(view(c.x), view(c.y)); }),
                  "Student t distribution evaluated at NaN");
    }
}

Vec random_sample(std::mt19937_64& gen, std::size_t n, double offset) {
    std::normal_distribution<double> normal(offset, 3.0);
    Vec v(n);
    for (double& e : v) e = normal(gen);
    return v;
}

// r follows the documented order bit for bit (no pairwise or compensated
// sums, no fused multiply-adds); p is checked against the closed-form series
// where df is small.
TEST(PearsonCorr, RandomDataMatchPlainReference) {
    std::mt19937_64 gen(20240611);
    for (std::size_t n : {3u, 4u, 5u, 7u, 12u, 31u, 1000u, 100003u}) {
        SCOPED_TRACE(n);
        const Vec x = random_sample(gen, n, 1e3);
        Vec y = random_sample(gen, n, -2.0);
        for (std::size_t i = 0; i < n; ++i) y[i] += 0.3 * x[i];
        const TestResult got = pearson(x, y);
        EXPECT_EQ(got.statistic, raw_r(x, y));
        if (n <= 31) {
            EXPECT_TRUE(close_p(got.p_value, reference_p(got.statistic, n), 4e-15));
        }
        EXPECT_GE(got.p_value, 0.0);
        EXPECT_LE(got.p_value, 1.0);
    }
}

Vec scaled(const Vec& v, double factor) {
    Vec out(v);
    for (double& e : out) e *= factor;
    return out;
}

Vec times_two_to(const Vec& v, int e) {
    Vec out(v);
    for (double& x : out) x = std::ldexp(x, e);
    return out;
}

// Samples far outside the ordinary range, and the power of two (exactly) that brings
// each back into it.
struct MagnitudeCase {
    const char* name;
    Vec x, y;
    int back_x, back_y;
};

// Sums that overflow (1e300) or underflow (subnormals) give the r of the same values
// brought into the ordinary range by a power of two, bit for bit, and its p.
TEST(PearsonCorr, AnyFiniteMagnitudeGivesTheUnscaledResult) {
    std::mt19937_64 gen(31);
    const Vec x = random_sample(gen, 1000, 1.0);
    Vec y = random_sample(gen, 1000, -4.0);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] += 0.5 * x[i];
    // Small whole numbers times the smallest subnormal: exactly k * 2^-1074.
    Vec counts_x, counts_y;
    for (int k = 0; k < 40; ++k) {
        counts_x.push_back((k * 7) % 23 * kTiny);
        counts_y.push_back((k * 5 + k / 3) % 17 * kTiny);
    }
    const MagnitudeCase cases[] = {
        {"x times 1e300", scaled(x, 1e300), y, -996, 0},
        {"both times 1e300", scaled(x, 1e300), scaled(y, 1e300), -996, -996},
        {"x near 2^1020", times_two_to(x, 1020), y, -1020, 0},
        {"x times 1e-320", scaled(x, 1e-320), y, 1063, 0},
        {"both times 1e-310", scaled(x, 1e-310), scaled(y, 1e-310), 1030, 1030},
        {"mixed: x huge, y subnormal", scaled(x, 1e300), scaled(y, 1e-315), -996, 1046},
        {"mixed: x tiny normal, y huge", scaled(x, 1e-200), scaled(y, 1e305), 664, -1013},
        {"whole subnormals", counts_x, counts_y, 1074, 1074},
        {"largest doubles", {kMax, -kMax, kMax / 2, 0.0, -kMax / 4}, {1, 2, 3, 4, 6}, -1023, 0},
        {"overflowing sums", {1e308, 1e308, -1e308, 1e308}, {1, 2, 3, 4}, -1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec ordinary_x = times_two_to(c.x, c.back_x);
        const Vec ordinary_y = times_two_to(c.y, c.back_y);
        // The scaling back is exact: it round-trips.
        ASSERT_EQ(times_two_to(ordinary_x, -c.back_x), c.x);
        ASSERT_EQ(times_two_to(ordinary_y, -c.back_y), c.y);
        const TestResult want = pearson(ordinary_x, ordinary_y);
        ASSERT_FALSE(raw_r(c.x, c.y) == want.statistic) << "fixture no longer overflows or underflows";

        const TestResult got = pearson(c.x, c.y);
        EXPECT_EQ(got.statistic, want.statistic);
        EXPECT_EQ(got.p_value, want.p_value);
        EXPECT_GT(std::fabs(got.statistic), 0.05);
        EXPECT_GE(got.p_value, 0.0);
        EXPECT_LE(got.p_value, 1.0);
        // The same values read through strides and backwards (the scaled loader over
        // the strided one), with junk between them that must not be read.
        const Layouts<double> lx(c.x, std::nan("")), ly(c.y, kInf);
        auto strided = pearson_corr(lx.strided(), ly.backwards());
        ASSERT_TRUE(strided.has_value()) << strided.error();
        EXPECT_EQ(strided.value().statistic, want.statistic);
        EXPECT_EQ(strided.value().p_value, want.p_value);
    }
    // The signs of both correlations carry through.
    EXPECT_EQ(pearson(scaled(x, 1e300), scaled(y, -1e300)).statistic, -pearson(scaled(x, 1e300), scaled(y, 1e300)).statistic);
}

TEST(PearsonCorr, StridedAndReversedViewsMatchContiguous) {
    std::mt19937_64 gen(7);
    for (std::size_t n : {3u, 10u, 4097u}) {
        SCOPED_TRACE(n);
        const Vec x = random_sample(gen, n, 0.0);
        const Vec y = random_sample(gen, n, 5.0);
        const TestResult want = pearson(x, y);
        const Layouts<double> lx(x, std::nan("")), ly(y, 1e300);
        // NaN between x's elements: a view that read past its stride would fail.
        const Vec y_before = ly.interleaved;

        const SampleView views_x[] = {view(x), lx.strided(), lx.backwards()};
        const SampleView views_y[] = {view(y), ly.strided(), ly.backwards()};
        for (const SampleView& vx : views_x) {
            for (const SampleView& vy : views_y) {
                auto got = pearson_corr(vx, vy);
                ASSERT_TRUE(got.has_value()) << got.error();
                EXPECT_EQ(got.value().statistic, want.statistic);
                EXPECT_EQ(got.value().p_value, want.p_value);
            }
        }
        EXPECT_EQ(ly.interleaved, y_before);
    }
}

// The shared operation itself, as spearman_corr calls it on rank vectors.
TEST(CorrTTest, SwappingArgumentsKeepsTheResult) {
    const Vec a = {1, 2.5, 2.5, 4, 5};
    const Vec b = {2, 1, 4, 3, 5};
    auto ab = corr_t_test(view(a), view(b));
    auto ba = corr_t_test(view(b), view(a));
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(ab.value().statistic, ba.value().statistic);
    EXPECT_EQ(ab.value().p_value, ba.value().p_value);
}

// Twice-the-rank integers give the very result of the halved doubles, in either type,
// and the same failure on a constant vector.
template <class Rank>
void expect_doubled_matches(const std::vector<Rank>& a, const std::vector<Rank>& b) {
    Vec ha, hb;
    for (Rank r : a) ha.push_back(static_cast<double>(r) * 0.5);
    for (Rank r : b) hb.push_back(static_cast<double>(r) * 0.5);
    auto want = corr_t_test(view(ha), view(hb));
    auto got = corr_t_test_of_doubled(a.data(), b.data(), a.size());
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
        EXPECT_EQ(got.error(), want.error());
        return;
    }
    EXPECT_EQ(got.value().statistic, want.value().statistic);
    EXPECT_EQ(got.value().p_value, want.value().p_value);
}

TEST(CorrTTest, DoubledRanksGiveTheResultOfTheHalvedValues) {
    std::mt19937_64 gen(21);
    for (std::size_t n : {3u, 17u, 1000u, 100000u}) {
        SCOPED_TRACE(n);
        // A permutation of 2, 4, .., 2n with some ties folded in (two slots sharing the
        // odd value between them), as the ranks of a sample with ties are.
        std::vector<std::uint64_t> a(n), b(n);
        for (std::size_t i = 0; i < n; ++i) a[i] = b[i] = 2 * (i + 1);
        for (std::size_t i = 0; i + 1 < n; i += 7) a[i] = a[i + 1] = 2 * i + 3;
        std::shuffle(b.begin(), b.end(), gen);
        expect_doubled_matches(a, b);
        expect_doubled_matches(std::vector<std::uint32_t>(a.begin(), a.end()),
                               std::vector<std::uint32_t>(b.begin(), b.end()));
    }
    const std::vector<std::uint32_t> constant(5, 6), ramp = {2, 4, 6, 8, 10};
    expect_doubled_matches(constant, ramp);
    expect_doubled_matches(ramp, constant);
}

}  // namespace
}  // namespace velmarquist::stats

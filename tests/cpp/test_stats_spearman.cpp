// average_ranks and spearman_corr.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pool/worker_pool.hpp"
#include "sort/sort_by_value.hpp"
#include "stats/ranks.hpp"
#include "stats/stats.hpp"
#include "test_stats_support.hpp"

namespace velmarquist::stats {
namespace {

using namespace velmarquist::testing;

using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Doubles as poison in gaps between strided elements: ranking it raises an internal failure, so a
// stray read cannot go unnoticed.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Copies the returned array into a Vec so that EXPECT_EQ can compare whole rank vectors with ==.
// Ranks are multiples of 0.5, which doubles hold exactly at these sizes, so no tolerance is
// needed.
Vec ranks_of(const Vec& v) {
    const LargeArray<double> r = average_ranks(view(v), "NaN in test sample");
    return Vec(r.get(), r.get() + r.size());
}

// O(n^2) reference: 1 + (number below) + (number equal, itself excluded) / 2.
Vec brute_ranks(const Vec& v) {
    Vec out;
    for (double a : v) {
        std::size_t below = 0, equal = 0;
        for (double b : v) {
            below += b < a;
            equal += b == a;
        }
        // The element counts itself in equal, so equal is at least 1 and the unsigned subtraction
        // cannot wrap. That relies on v holding no NaN, which does not equal itself. For {10, 20,
        // 20, 30}, a 20 has below = 1 and equal = 2, giving 1 + 1 + 0.5 = 2.5.
        out.push_back(1.0 + static_cast<double>(below) + static_cast<double>(equal - 1) * 0.5);
    }
    return out;
}

TEST(AverageRanks, SmallCases) {
    const struct {
        const char* name;
        Vec values, ranks;
    } cases[] = {
        {"empty", {}, {}},
        {"one", {7}, {1}},
        {"two equal", {7, 7}, {1.5, 1.5}},
        {"pair tie", {10, 20, 20, 30}, {1, 2.5, 2.5, 4}},
        {"unsorted", {30, 10, 20}, {3, 1, 2}},
        {"signed zeros", {-0.0, 0.0, 1}, {1.5, 1.5, 3}},
        {"zeros other way", {1, 0.0, -0.0, 0.0}, {4, 2, 2, 2}},
        {"infinities", {kInf, 0, -kInf}, {3, 2, 1}},
        {"tied infinities", {-kInf, kInf, -kInf, kInf}, {1.5, 3.5, 1.5, 3.5}},
        {"all equal", {4, 4, 4, 4, 4}, {3, 3, 3, 3, 3}},
        {"subnormal", {5e-324, 0.0, -5e-324}, {3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ranks_of(c.values), c.ranks);
    }
}

TEST(AverageRanks, RandomDataMatchBruteForce) {
    std::mt19937_64 gen(42);
    for (std::size_t n : {3u, 64u, 65u, 300u, 2000u}) {
        // Two or seven distinct values make large groups of ties, while a million leaves these
        // sizes mostly without any.
        for (int distinct : {2, 7, 1000000}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " distinct " << distinct);
            std::uniform_int_distribution<int> d(0, distinct - 1);
            Vec v(n);
            // Multiplying by 0.25 and subtracting 3 is exact for these integers, so equal draws
            // stay equal and different ones stay apart. The smallest draws become negative: 0
            // gives -3.0 and 12 gives 0.0.
            for (double& e : v) e = d(gen) * 0.25 - 3.0;
            const Vec r = ranks_of(v);
            EXPECT_EQ(r, brute_ranks(v));
            // Averaging the ranks inside a group of ties keeps their total, so the sum is n(n +
            // 1)/2 with or without ties: for n = 3 it is 6. The partial sums are multiples of 0.5
            // and small enough to be exact, so == is right here.
            double sum = 0.0;
            for (double e : r) sum += e;
            EXPECT_EQ(sum, static_cast<double>(n) * static_cast<double>(n + 1) / 2.0);
        }
    }
}

// Twice the average ranks, in each rank type, for the cases above and random ties.
template <class Rank>
void expect_doubled_ranks_match(const Vec& v) {
    // An average rank is a whole number or a half, so its double is a whole number that an integer
    // type can hold: 2.5 becomes 5.
    const LargeArray<Rank> twice = doubled_ranks<Rank>(view(v), "NaN in test sample");
    const Vec ranks = ranks_of(v);
    // Has to be fatal, since the loop below indexes twice by the size of ranks.
    ASSERT_EQ(twice.size(), ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i)
        ASSERT_EQ(static_cast<double>(twice[i]), 2.0 * ranks[i]) << "at " << i << " of " << v.size();
}

TEST(DoubledRanks, AreTwiceTheAverageRanksInEitherType) {
    std::mt19937_64 gen(17);
    std::vector<Vec> samples = {{}, {7}, {10, 20, 20, 30}, {1, 0.0, -0.0, 0.0}, {-kInf, kInf, -kInf, kInf}};
    for (std::size_t n : {65u, 3000u}) {
        for (int distinct : {3, 1000000}) {
            std::uniform_int_distribution<int> d(0, distinct - 1);
            Vec v(n);
            for (double& e : v) e = d(gen) * 0.5;
            samples.push_back(v);
        }
    }
    for (const Vec& v : samples) {
        expect_doubled_ranks_match<std::uint32_t>(v);
        expect_doubled_ranks_match<std::uint64_t>(v);
    }
    // The caller's message must come through unchanged, as spearman_corr's failures for x and for
    // y are told apart by text alone.
    EXPECT_EQ(internal_error_of([] {
                  const Vec v = {1, kNan, 3};
                  (void)doubled_ranks<std::uint32_t>(view(v), "cannot rank v");
              }),
              "cannot rank v");
}

// Ranks in O(n log n): slots of a stable sort by <, then groups of ==.
Vec reference_ranks(const Vec& v) {
    // Sorts positions rather than values, so that a rank can be written back to the slot its value
    // came from.
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    Vec out(v.size());
    // l is the first slot of a group of equal values and e ends one past its last; e carries over
    // as the next l. The while loop always takes in slot l itself, so e advances, provided v holds
    // no NaN, which would not equal itself and would leave e at l for ever.
    for (std::size_t l = 0, e = 0; l < order.size(); l = e) {
        while (e < order.size() && v[order[e]] == v[order[l]]) ++e;
        // The group shares the mean of its zero-based slots l to e - 1, plus 1. For {10, 20, 20,
        // 30} the two 20s have l = 1 and e = 3, so (1 + 2) * 0.5 + 1 = 2.5.
        for (std::size_t j = l; j < e; ++j) out[order[j]] = (static_cast<double>(l) + static_cast<double>(e - 1)) * 0.5 + 1.0;
    }
    return out;
}

// Whether the sort hands -0.0 and +0.0 over in different runs.
bool zeros_cross_runs(const Vec& v) {
    // Receives the sorted stretches and looks just at the seam before each one. signbit is needed
    // because -0.0 == 0.0 is true, so == alone cannot tell which zero lies on which side.
    struct Boundaries final : sort::SortedStretches<std::uint32_t> {
        bool crossed = false;
        // The begin > 0 test guards the read of values[begin - 1], and begin < end guards
        // values[begin] when a stretch is empty. Reading across the seam assumes that the value
        // before begin is already in its sorted place.
        void sorted(const double* values, const std::uint32_t*, std::size_t begin, std::size_t end) override {
            if (begin > 0 && begin < end && values[begin] == 0.0 && std::signbit(values[begin - 1]) &&
                values[begin - 1] == 0.0 && !std::signbit(values[begin]))
                crossed = true;
        }
    } boundaries;
    (void)sort::sort_with_positions<std::uint32_t>(view(v), "NaN in test sample", boundaries);
    return boundaries.crossed;
}

// -0.0 and +0.0 compare equal but have neighbouring keys, so a split by key bits
// can put them in neighbouring buckets: their group of ties then spans two runs
// of the sort and must still get one rank. The samples force that split: values
// over many orders of magnitude and zeros crowd any interpolation, and -m (just
// above -2) in the first, always probed slot puts +0.0 exactly 2^62 keys above
// the smallest key, on a bucket boundary.
TEST(DoubledRanks, TiesThatTheSortHandsOverInTwoRunsShareOneRank) {
    std::mt19937_64 gen(29);
    // This is the largest double below 2. If keys invert the bits of negative values and flip the
    // sign bit of the others, -m has key 0x4000000000000000 and +0.0 has 0x8000000000000000, which
    // are 2^62 apart.
    const double m = std::bit_cast<double>(std::uint64_t{0x3fffffffffffffff});
    for (std::size_t n : {1000u, 65537u, 140000u}) {
        SCOPED_TRACE(n);
        Vec v(n);
        for (double& e : v) {
            const double u = std::uniform_real_distribution<double>(0.0, 1.0)(gen);
            // exp of a value that is never positive lies between 0 and 1, mostly many orders of
            // magnitude below 1. Both signs of spread therefore stay above -m, which remains the
            // smallest value in the sample.
            const double spread = std::exp(-std::fabs(30.0 * std::normal_distribution<double>(0.0, 1.0)(gen)));
            // About a fifth of the values are -0.0, a fifth +0.0, and the rest split evenly
            // between positive and negative spread.
            e = u < 0.2 ? -0.0 : u < 0.4 ? 0.0 : u < 0.7 ? spread : -spread;
        }
        // Must come after the fill, which would otherwise overwrite it.
        v[0] = -m;
        // Without a seam between the two zeros the rank checks below could pass without testing a
        // shared group, so a sample that fails to split stops the test.
        ASSERT_TRUE(zeros_cross_runs(v)) << "fixture no longer splits the zeros";
        const Vec want = reference_ranks(v);
        ASSERT_EQ(ranks_of(v), want);
        const LargeArray<std::uint32_t> twice = doubled_ranks<std::uint32_t>(view(v), "NaN in test sample");
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<double>(twice[i]), 2.0 * want[i]) << i;
    }
}

TEST(AverageRanks, NanIsAnInternalFailureWithTheGivenMessage) {
    for (std::size_t n : {3u, 100u}) {
        Vec v(n, 1.0);
        // The NaN sits last, behind a run of equal values, so looking at the first elements alone
        // would not find it.
        v[n - 1] = kNan;
        EXPECT_EQ(internal_error_of([&] { (void)average_ranks(view(v), "cannot rank v"); }), "cannot rank v");
    }
}

// On an unexpected error this records a failure and returns NaNs. NaN equals nothing, so a
// caller's EXPECT_EQ on the statistic or p-value fails too instead of passing by chance.
TestResult spearman(const Vec& x, const Vec& y) {
    auto r = spearman_corr(view(x), view(y));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? r.value() : TestResult{kNan, kNan};
}

long double reference_p(double rho, int df) {
    const long double r = rho;
    // Turns rho into t = |rho| * sqrt(df / (1 - rho^2)), so |rho| must be below 1 or the division
    // breaks down. Long double keeps digits of 1 - r * r when rho is close to 1. For rho = 0.5 and
    // df = 1, t is about 0.577 and the two-sided tail is 2/3.
    return t_two_sided_tail(std::fabs(r) * std::sqrt(df / (1.0L - r * r)), df);
}

TEST(SpearmanCorr, ValuesBitExactAndPFromClosedForms) {
    const struct {
        const char* name;
        Vec x, y;
        double rho;       // bit for bit
        long double p;
    } cases[] = {
        // 0.5 in exact arithmetic, one step below in the documented order.
        {"df1", {10, 20, 30}, {1, 3, 2}, 0.4999999999999999, 2.0L / 3.0L},
        {"df1 negative", {3, 1, 2}, {1, 2, 3}, -0.4999999999999999, 2.0L / 3.0L},
        // sqrt(0.9) and sqrt(2/3) rounded; df = 2, where p = 1 - |rho|.
        {"tie in x", {1, 2, 2, 3}, {1, 2, 3, 4}, 0.9486832980505138, reference_p(0.9486832980505138, 2)},
        {"ties in both", {10, 20, 20, 30}, {5, 5, 5, 6}, 0.8164965809277261, reference_p(0.8164965809277261, 2)},
        {"infinities", {-kInf, 0, kInf}, {1, 2, 3}, 0.9999999999999998, reference_p(0.9999999999999998, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestResult got = spearman(c.x, c.y);
        EXPECT_EQ(got.statistic, c.rho);
        // The wider tolerance is needed because 2/3 is the p-value of exactly 0.5, while the
        // computed rho lies just below that.
        EXPECT_TRUE(close_p(got.p_value, c.p, 2e-15));
    }
    // Rounded figures that do not pass through reference_p, so a mistake there cannot hide. The
    // ranks are 1, 2, 3 on both sides, yet rho rounds to just below 1, so p is tiny but not 0.
    EXPECT_NEAR(spearman({-kInf, 0, kInf}, {1, 2, 3}).p_value, 1.34e-8, 0.01e-8);
    EXPECT_NEAR(spearman({1, 2, 2, 3}, {1, 2, 3, 4}).p_value, 0.0513, 1e-4);
    // With df = 2, p is 1 - |rho|: 1 - 0.8165 = 0.1835.
    EXPECT_NEAR(spearman({10, 20, 20, 30}, {5, 5, 5, 6}).p_value, 0.1835, 1e-4);
}

// Equals Pearson's r of the rank vectors, not the no-ties shortcut.
TEST(SpearmanCorr, IsPearsonOfRanks) {
    std::mt19937_64 gen(3);
    for (std::size_t n : {5u, 80u, 5000u}) {
        // Ten possible values force many ties in the larger samples, where a formula that assumes
        // distinct ranks would give a different rho.
        std::uniform_int_distribution<int> d(0, 9);
        Vec x(n), y(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = d(gen);
            y[i] = x[i] + d(gen);
        }
        const Vec rx = ranks_of(x), ry = ranks_of(y);
        // Goes through the halved, double-valued ranks. Statistic and p-value must agree bit for
        // bit with spearman_corr, not just closely.
        auto want = pearson_corr(view(rx), view(ry));
        ASSERT_TRUE(want.has_value());
        const TestResult got = spearman(x, y);
        EXPECT_EQ(got.statistic, want.value().statistic) << n;
        EXPECT_EQ(got.p_value, want.value().p_value) << n;
    }
}

TEST(SpearmanCorr, IncreasingTransformsLeaveTheResultUnchanged) {
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int> d(-20, 20);  // ties on purpose
    for (std::size_t n : {6u, 500u}) {
        Vec x(n), y(n), fx(n), gy(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = d(gen);
            y[i] = x[i] * 0.5 + d(gen);
            // Strictly increasing, and exact: the cubes stay within 8000 either way. If rounding
            // merged two different values, it would create a tie and change the ranks.
            fx[i] = x[i] * x[i] * x[i] + 1e6;      // exact on these integers
            // y is a multiple of 0.5 no larger than 30 in size, so the scaled value less 0.25
            // still fits in a double's 53 bits.
            gy[i] = std::ldexp(y[i], 40) - 0.25;   // exact too
        }
        const TestResult want = spearman(x, y);
        // Transforms x alone, y alone and then both, so a failure shows which side depends on more
        // than order.
        for (const auto& [a, b] : {std::pair{&fx, &y}, std::pair{&x, &gy}, std::pair{&fx, &gy}}) {
            const TestResult got = spearman(*a, *b);
            EXPECT_EQ(got.statistic, want.statistic) << n;
            EXPECT_EQ(got.p_value, want.p_value) << n;
        }
    }
}

// Two increasing samples of 17 give a rank correlation one step above 1 in
// the documented order; the result is the perfect correlation.
TEST(SpearmanCorr, RoundingPastOneIsClampedToPerfectCorrelation) {
    Vec x(17), y(17), minus_y(17), ramp(17);
    for (std::size_t i = 0; i < 17; ++i) {
        x[i] = static_cast<double>(i);
        // exp is increasing, so y has the ranks of x although its values are not linear in them.
        // Negating it reverses the ranks, which drives the coefficient past -1 instead.
        y[i] = std::exp(static_cast<double>(i) * 0.1);
        minus_y[i] = -y[i];
        ramp[i] = static_cast<double>(i + 1);
    }
    // The rank vectors are 1..17; their raw coefficient exceeds 1.
    ASSERT_EQ(ranks_of(x), ramp);
    ASSERT_EQ(ranks_of(y), ramp);
    // Both rank vectors are the same ramp, so one sum serves as covariance and as both variances.
    // The sum is 153, the mean is exactly 9 and sab is exactly 408; the excess over 1 comes from
    // rounding in the square roots.
    double s = 0, sab = 0;
    for (double v : ramp) s += v;
    for (double v : ramp) sab += (v - s / 17) * (v - s / 17);
    ASSERT_GT(sab / (std::sqrt(sab) * std::sqrt(sab)), 1.0) << "fixture no longer rounds past 1";

    const TestResult up = spearman(x, y);
    EXPECT_EQ(up.statistic, 1.0);
    EXPECT_EQ(up.p_value, 0.0);
    const TestResult down = spearman(x, minus_y);
    EXPECT_EQ(down.statistic, -1.0);
    EXPECT_EQ(down.p_value, 0.0);
}

TEST(SpearmanCorr, EstimationErrorsComeBeforeAnyRanking) {
    const struct {
        const char* name;
        Vec x, y;
        const char* message;
    } cases[] = {
        {"lengths 2 and 3", {1, 2}, {1, 2, 3}, "x and y must have same length"},
        // NaN would fail the ranking; the length checks come first.
        {"lengths differ, NaN", {kNan, 2, 3}, {1, 2}, "x and y must have same length"},
        {"both empty", {}, {}, "array must contain >= 3 elements"},
        {"both two, NaN", {kNan, kNan}, {1, 2}, "array must contain >= 3 elements"},
        {"x all equal", {4, 4, 4}, {1, 2, 3}, "arrays must have nonzero variance"},
        {"y all equal", {1, 2, 3, 4}, {-0.0, 0.0, 0.0, -0.0}, "arrays must have nonzero variance"},
        {"y all infinite", {1, 2, 3}, {kInf, kInf, kInf}, "arrays must have nonzero variance"},
    };
    // A NaN row would raise an internal failure if ranking ran ahead of the length checks, so
    // getting the estimation error back proves the order. Three infinities are simply tied at rank
    // 2, hence the variance error, whereas pearson_corr computes with the infinities themselves.
    expect_estimation_errors(spearman_corr, cases);
}

TEST(SpearmanCorr, NanFailsTheRankingOfXFirst) {
    // From 2^14 values the two rankings run side by side on the pool, and y's may fail
    // first: x's failure must still be the one raised.
    const std::size_t large = std::size_t{1} << 15;
    // nan_at picks the slot to poison; passing large or more leaves the sample without NaN. The
    // lambda can use large without capturing it because it is a const integer with a constant
    // initializer.
    auto ramp = [](std::size_t nan_at) {
        Vec v(large);
        // 7919 is odd and large is a power of two, so the products modulo large run through 0 to
        // large - 1 once each: a scrambled order with no ties.
        for (std::size_t i = 0; i < large; ++i) v[i] = static_cast<double>((i * 7919) % large);
        if (nan_at < large) v[nan_at] = kNan;
        return v;
    };
    const struct {
        const char* name;
        Vec x, y;
        const char* message;
    } cases[] = {
        {"large, NaN in x", ramp(large / 2), ramp(large), "cannot rank x: it contains NaN"},
        {"large, NaN in y", ramp(large), ramp(0), "cannot rank y: it contains NaN"},
        {"large, NaN in both, y's first", ramp(large - 1), ramp(0), "cannot rank x: it contains NaN"},
        {"NaN in x", {1, kNan, 3}, {1, 2, 3}, "cannot rank x: it contains NaN"},
        {"NaN in y", {1, 2, 3}, {1, 2, kNan}, "cannot rank y: it contains NaN"},
        {"NaN in both", {kNan, 2, 3}, {kNan, 2, 3}, "cannot rank x: it contains NaN"},
        // A constant x is only found after ranking, so y's NaN comes first.
        {"x constant, NaN in y", {4, 4, 4}, {1, kNan, 3}, "cannot rank y: it contains NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internal_error_of([&] { (void)spearman_corr(view(c.x), view(c.y)); }), c.message);
    }
}

TEST(SpearmanCorr, StridedAndReversedViewsMatchContiguous) {
    std::mt19937_64 gen(8);
    std::uniform_int_distribution<int> d(0, 30);
    // 40000 is above the 2^14 values from which the two rankings run side by side, so strided
    // views are also read on that path.
    for (std::size_t n : {4u, 1000u, 40000u}) {
        Vec x(n), y(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = d(gen);
            y[i] = d(gen) - x[i];
        }
        const TestResult want = spearman(x, y);
        // Reading a gap would feed NaN to the ranking and raise a failure instead of giving a
        // slightly wrong rho.
        const Layouts<double> lx(x, kNan), ly(y, kNan);
        const SampleView vx[] = {lx.strided(), lx.backwards()};
        const SampleView vy[] = {ly.backwards(), ly.strided()};
        // Pairs a strided view with a backwards one, then swaps the roles. A view delivering
        // elements in the wrong order would pair x with the wrong y and change rho, which
        // reversing both samples alike would not reveal.
        for (int k = 0; k < 2; ++k) {
            auto got = spearman_corr(vx[k], vy[k]);
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(got.value().statistic, want.statistic) << n;
            EXPECT_EQ(got.value().p_value, want.p_value) << n;
        }
    }
}

}  // namespace
}  // namespace velmarquist::stats

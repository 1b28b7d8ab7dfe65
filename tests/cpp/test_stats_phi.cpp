// phi_coef: the 2x2 table, phi and its chi-square(1) p-value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stats/bool_pairs.hpp"
#include "stats/stats.hpp"
#include "test_stats_support.hpp"

namespace velmarquist::stats {
namespace {

using namespace velmarquist::testing;

using Bytes = std::vector<std::uint8_t>;
// Zero is false and any other byte is true, so T is just one spelling of true; some cases below
// use 2, 9, 128 or 255 instead. The proportions test sums these bytes and counts those equal to T,
// so there the exact values 1 and 0 matter.
constexpr std::uint8_t T = 1;
constexpr std::uint8_t F = 0;

// Unwraps a result that is expected to succeed. On failure it records the error and returns NaNs,
// which compare unequal to everything, so the caller's checks fail too instead of reading a value
// that is not there.
TestResult phi(const Bytes& x, const Bytes& y) {
    auto r = phi_coef(view(x), view(y));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? r.value() : TestResult{std::nan(""), std::nan("")};
}

TEST(PhiCoef, ValuesAndPFromErfc) {
    const struct {
        const char* name;
        Bytes x, y;
        double phi;          // bit for bit
        // For the mixed table this is 4 * (2 / sqrt(12))^2 = 4 * 4 / 12 = 4/3. Writing it as an
        // exact fraction keeps the rounding of phi out of the reference p-value.
        long double chi2;    // n * phi^2, exact
    } cases[] = {
        {"agree", {T, F, T}, {T, F, T}, 1.0, 3.0L},
        {"disagree", {T, F, T}, {F, T, F}, -1.0, 3.0L},
        {"independent", {T, T, F, F}, {T, F, T, F}, 0.0, 0.0L},
        // n11 = 2, n10 = 1, n01 = 0, n00 = 1: D = 12, phi = 2 / sqrt(12).
        {"mixed", {T, T, T, F}, {T, T, F, F}, 2.0 / std::sqrt(12.0), 4.0L / 3.0L},
        {"mixed, other bytes true", {2, 255, 1, 0}, {128, 7, 0, 0}, 2.0 / std::sqrt(12.0), 4.0L / 3.0L},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestResult got = phi(c.x, c.y);
        EXPECT_EQ(got.statistic, c.phi);
        EXPECT_TRUE(close_p(got.p_value, chi2_1_tail(c.chi2)));
    }
    // The p-values below are literals, so they would also expose a mistake in chi2_1_tail, which
    // the loop above could not. A chi-square of 0 gives erfc(0), exactly 1.
    EXPECT_EQ(phi({T, T, F, F}, {T, F, T, F}).p_value, 1.0);
    EXPECT_NEAR(phi({T, F, T}, {T, F, T}).p_value, 0.08326, 1e-5);
    EXPECT_NEAR(phi({T, T, T, F}, {T, T, F, F}).p_value, 0.2482, 1e-4);
}

// Several cases break two rules at once and so fix the order: lengths 2 and 3 must report the
// mismatch, not the short x, and two empty samples must report the size, although their marginal
// totals are zero as well.
TEST(PhiCoef, EstimationErrorsInCheckOrder) {
    const struct {
        const char* name;
        Bytes x, y;
        const char* message;
    } cases[] = {
        {"lengths 2 and 3", {T, F}, {T, F, T}, "x and y must have same length"},
        {"lengths 4 and 3", {T, F, T, F}, {T, F, T}, "x and y must have same length"},
        {"both empty", {}, {}, "array must contain >= 3 elements"},
        {"both two", {T, F}, {F, T}, "array must contain >= 3 elements"},
        {"x all true", {T, T, T}, {T, F, T}, "phi is undefined: 1+ marginal totals are zero"},
        {"x all false", {F, F, F, F}, {T, F, T, F}, "phi is undefined: 1+ marginal totals are zero"},
        {"y all true", {T, F, T}, {9, 1, 200}, "phi is undefined: 1+ marginal totals are zero"},
        {"y all false", {T, F, T}, {F, F, F}, "phi is undefined: 1+ marginal totals are zero"},
    };
    expect_estimation_errors(phi_coef, cases);
}

// Against phi written as a correlation of proportions, in long double.
TEST(PhiCoef, RandomDataMatchProportionsFormula) {
    std::mt19937_64 gen(17);
    for (std::size_t n : {3u, 10u, 1001u, 200000u}) {
        for (double px : {0.5, 0.1}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " px " << px);
            // y copies x and flips about 30% of the elements, which gives a clear positive
            // association. With px = 0.5 phi is near 0.4.
            std::bernoulli_distribution bx(px), flip(0.3);
            Bytes x(n), y(n);
            // The count of true bytes in y lies between 0 and n, so the remainder is 0 just when y
            // is constant. Such a y has a zero marginal total and no phi, and the whole sample is
            // drawn again; at n = 3 this is a real possibility.
            do {
                for (std::size_t i = 0; i < n; ++i) {
                    x[i] = bx(gen) ? T : F;
                    y[i] = static_cast<std::uint8_t>(flip(gen) ? !x[i] : x[i]);
                }
                // Forces both values into x, so its marginal totals are nonzero too. This comes
                // after y is drawn, so y keeps what it derived from the earlier x[0] and x[1].
                x[0] = T;
                x[1] = F;
            } while (std::count(y.begin(), y.end(), T) % static_cast<long>(n) == 0);
            // With bytes of 0 and 1 these sums are the counts of true x, true y and both true. A
            // true byte of 2 would distort them.
            long double sx = 0, sy = 0, sxy = 0;
            for (std::size_t i = 0; i < n; ++i) {
                sx += x[i];
                sy += y[i];
                sxy += x[i] * y[i];
            }
            const long double m = static_cast<long double>(n);
            const long double want = (sxy / m - (sx / m) * (sy / m)) /
                std::sqrt((sx / m) * (1 - sx / m) * (sy / m) * (1 - sy / m));
            const TestResult got = phi(x, y);
            EXPECT_NEAR(got.statistic, static_cast<double>(want), 1e-14);
            // At n = 200000 the true p is too small for a double, so the absolute floor in close_p
            // decides the comparison there, not the relative 1e-12.
            EXPECT_TRUE(close_p(got.p_value, chi2_1_tail(m * want * want), 1e-12));
        }
    }
}

TEST(PhiCoef, StridedAndReversedViewsMatchContiguous) {
    std::mt19937_64 gen(23);
    for (std::size_t n : {3u, 5000u}) {
        Bytes x(n), y(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = static_cast<std::uint8_t>(gen() % 3);  // 0, 1 or 2; 2 is true
            y[i] = static_cast<std::uint8_t>(gen() % 2);
        }
        // Pins one false and one true element in each sample, so that no marginal total is zero
        // even at n = 3.
        x[0] = 0;
        x[1] = 2;
        y[0] = 0;
        y[1] = 1;
        const TestResult want = phi(x, y);
        // A view that ignored its stride would pick up junk that counts as true and change the
        // table. The backwards view walks a reversed copy from its end, so it yields the original
        // order and can be paired with any other layout.
        const Layouts<std::uint8_t> lx(x, 1), ly(y, 1);  // junk bytes are true
        const BoolView vx[] = {lx.strided(), lx.backwards(), view(x)};
        const BoolView vy[] = {ly.backwards(), view(y), ly.strided()};
        for (int k = 0; k < 3; ++k) {
            auto got = phi_coef(vx[k], vy[k]);
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(got.value().statistic, want.statistic) << n << " " << k;
            EXPECT_EQ(got.value().p_value, want.p_value) << n << " " << k;
        }
    }
}

// The table counted one element at a time.
PairTable brute_force_table(BoolView x, BoolView y) {
    PairTable t;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Reducing both bytes to bool first makes 2 and 255 equal as truth values. Exactly one of
        // the four conditions then holds for each pair, so the cells add up to x.size(). y must be
        // at least as long as x.
        const bool a = x[i] != 0;
        const bool b = y[i] != 0;
        if (a && b) ++t.n11;
        if (a && !b) ++t.n10;
        if (!a && b) ++t.n01;
        if (!a && !b) ++t.n00;
    }
    return t;
}

void expect_same_table(const PairTable& got, const PairTable& want) {
    EXPECT_EQ(got.n11, want.n11);
    EXPECT_EQ(got.n10, want.n10);
    EXPECT_EQ(got.n01, want.n01);
    EXPECT_EQ(got.n00, want.n00);
}

// Bytes with many zeros and every other value possible: only zero is false.
Bytes random_bytes(std::size_t n, std::mt19937_64& gen) {
    Bytes v(n);
    // Zero comes up about a third of the time, plus the rare second draw that is itself a multiple
    // of 256. Uniform bytes would be false only once in 256 and leave n00 almost empty.
    for (auto& b : v) b = (gen() % 3 == 0) ? 0 : static_cast<std::uint8_t>(gen() % 256);
    return v;
}

// The wide loop reads sixteen bytes at a time and folds its byte lanes every 255
// vectors: lengths around both, starts at every offset within a vector.
TEST(BoolPairCounts, WideLoopMatchesElementCountsAtEveryLengthAndOffset) {
    std::mt19937_64 gen(41);
    // The longest case, 3 * 4080 + 17 = 12257 elements at offset 33, ends at 12290, inside the
    // 12304 bytes allocated here.
    const Bytes x = random_bytes(3 * 4080 + 64, gen);
    const Bytes y = random_bytes(3 * 4080 + 64, gen);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    // One fold covers 255 * 16 = 4080 elements. The lengths sit one below, on and one above that,
    // then add a tail of 15 (4095), one more vector (4096), and repeat the pattern at two and
    // three folds.
    for (std::size_t n : {4079u, 4080u, 4081u, 4095u, 4096u, 8160u, 8175u, 3u * 4080u + 17u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        for (std::size_t offset : {0u, 1u, 7u, 15u, 16u, 33u}) {
            if (offset + n > x.size()) continue;
            SCOPED_TRACE(::testing::Message() << "n " << n << " offset " << offset);
            const BoolView vx = BoolView::contiguous(x.data() + offset, n);
            // The y offsets come out as 0, 0, 4, 10, 10 and 22, so apart from offset 0 the two
            // samples start at different places within a vector. They never exceed the x offset,
            // so the bound checked above covers y as well.
            const BoolView vy = BoolView::contiguous(y.data() + 2 * offset / 3, n);  // different alignments
            expect_same_table(count_bool_pairs(vx, vy), brute_force_table(vx, vy));
        }
    }
}

// Constant samples are where a byte lane grows on every vector: a fold too late
// would wrap it.
TEST(BoolPairCounts, ConstantSamplesCountEveryElementInOneCell) {
    // Five full folds and a tail of 9. A byte lane holds at most 255, so a 256th increment before
    // the fold would wrap it to 0 and lose 256 counts.
    const std::size_t n = 5 * 4080 + 9;
    const struct {
        const char* name;
        std::uint8_t x, y;
        PairTable want;
    } cases[] = {
        {"both false", 0, 0, {0, 0, 0, n}},
        {"both true", 1, 255, {n, 0, 0, 0}},
        {"x true", 128, 0, {0, n, 0, 0}},
        {"y true", 0, 2, {0, 0, n, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes x(n, c.x), y(n, c.y);
        expect_same_table(count_bool_pairs(view(x), view(y)), c.want);
    }
}

// Strided and reversed views, alone or beside a contiguous one, take the element
// loop; the table is the contiguous one.
TEST(BoolPairCounts, StridedAndReversedViewsCountLikeContiguous) {
    std::mt19937_64 gen(43);
    for (std::size_t n : {0u, 1u, 17u, 4097u}) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        const Bytes x = random_bytes(n, gen), y = random_bytes(n, gen);
        const PairTable want = count_bool_pairs(view(x), view(y));
        // Checks the contiguous table against the element count first, so the layout comparisons
        // below rest on a verified reference.
        expect_same_table(want, brute_force_table(view(x), view(y)));
        // Junk is false beside x and true beside y, so a stride that is ignored on either side
        // disturbs the table in a different way.
        const Layouts<std::uint8_t> lx(x, 0), ly(y, 3);
        expect_same_table(count_bool_pairs(lx.strided(), view(y)), want);
        expect_same_table(count_bool_pairs(view(x), ly.strided()), want);
        expect_same_table(count_bool_pairs(lx.strided(), ly.strided()), want);
        // Backwards, both: the table of the reversed pairs is the same table.
        expect_same_table(count_bool_pairs(lx.backwards(), ly.backwards()), want);
    }
}

}  // namespace
}  // namespace velmarquist::stats

/*
 * Holds the entropy estimate kl_h and its per-sample terms kl_s to a slow reference, to the last
 * bit. The reference finds each distance by brute force and fixes the order of the additions, so a
 * regrouped sum fails even when its value is close. h_of and s_of turn a failed Result into a test
 * failure and hand plain values to the comparisons, while failure_of turns each outcome into text
 * for the refusal cases. For samples too large for the reference, expected terms are rebuilt from
 * a sorted index, position by position, and put back in sample order before they are summed.
 */
#include "info/entropy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/internal_error.hpp"
#include "info/digamma.hpp"
#include "pool/worker_pool.hpp"
#include "test_support.hpp"

namespace {

using velmarquist::DoubleBuffer;
using velmarquist::InternalError;
using velmarquist::Result;
using velmarquist::SampleView;
using velmarquist::info::digamma;
using velmarquist::info::entropy_estimate_1d;
using velmarquist::info::kl_h;
using velmarquist::info::kl_s;
using velmarquist::neighbours::SortedIndex;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using test_support::bits;
using test_support::view;

// Reference transcription, O(n^2): the distance to the k-th nearest other value by
// brute force (equal values at distance 0), its floored logarithm, the terms summed
// in index order from -0.0, then (S / n) + ((psi(n) - psi(k)) + ln 2).
double log_kth_distance(const std::vector<double>& xs, std::size_t i, std::size_t k) {
    // d also holds the sample's own distance 0, so d[k] is the k-th nearest other value and k must
    // be below the size. For {0, 1, 3} and i = 0, d is {0, 1, 3} and k = 1 gives 1.
    std::vector<double> d;
    // Equality is tested before subtracting because inf - inf is NaN, which would also break the
    // ordering that nth_element needs.
    for (double x : xs) d.push_back(x == xs[i] ? 0.0 : std::fabs(x - xs[i]));
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k), d.end());
    const double e = d[k];
    // The floor keeps the logarithm finite for ties: a distance of 0 gives ln 1e-7, about -16.1,
    // not minus infinity.
    return std::log(std::isnan(e) || e < 1e-7 ? 1e-7 : e);
}

double reference_h(const std::vector<double>& xs, std::size_t k) {
    const double n = static_cast<double>(xs.size());
    // -0.0 is the exact identity of addition: starting from +0.0 would turn a sum of negative
    // zeros into +0.0.
    double s = -0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) s = s + log_kth_distance(xs, i, k);
    return (s / n) + ((digamma(n) - digamma(static_cast<double>(k))) + 0.6931471805599453);
}

std::vector<double> reference_s(const std::vector<double>& xs, std::size_t k) {
    // The offset is computed once and added to each term, whereas reference_h adds it after the
    // division, so the mean of these terms can differ from reference_h in its last bits.
    const double w = (digamma(static_cast<double>(xs.size())) - digamma(static_cast<double>(k))) + 0.6931471805599453;
    std::vector<double> s;
    for (std::size_t i = 0; i < xs.size(); ++i) s.push_back(log_kth_distance(xs, i, k) + w);
    return s;
}

double h_of(SampleView x, std::uint64_t k) {
    Result<double> r = kl_h(x, k);
    // Not an ASSERT, which can only return from a void function. The NaN returned below then fails
    // the caller's comparison with a number as well.
    if (!r) ADD_FAILURE() << "kl_h failed: " << r.error();
    return r ? r.value() : nan;
}

std::vector<double> s_of(SampleView x, std::uint64_t k) {
    Result<DoubleBuffer> r = kl_s(x, k);
    if (!r) {
        ADD_FAILURE() << "kl_s failed: " << r.error();
        return {};
    }
    EXPECT_EQ(r.value().size, x.size());
    // Copied out because the buffer belongs to r, which ends with this call.
    return std::vector<double>(r.value().data.get(), r.value().data.get() + r.value().size);
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what) {
    // The sizes must agree before the loop indexes both vectors. A failed ASSERT leaves only this
    // helper, so the calling test goes on to its next check.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(bits(got[i]), bits(expected[i])) << what << ": term " << i << " got " << got[i] << " expected " << expected[i];
}

TEST(KlH, WorkedExamples) {
    // The tolerance is relative for values above 1 in magnitude and absolute below that. By hand,
    // {0, 1, 2, 3} with k = 2 has distances 2, 1, 1, 2: the mean logarithm is (2 ln 2) / 4 =
    // 0.3466, psi(4) - psi(2) = 0.8333 and ln 2 = 0.6931, together 1.8731.
    struct Case { std::vector<double> x; std::uint64_t k; double approx; double tolerance = 4e-15; };
    const Case cases[] = {
        {{0.0, 1.0}, 1, 1.6931471805599454},
        {{0.0, 1.0, 2.0, 3.0}, 1, 2.5264805138932784},
        {{0.0, 1.0, 2.0, 3.0}, 2, 1.8730541041732511},
        {{0.0, 0.0, 1.0}, 1, -8.552249920078935},
        {std::vector<double>(10, 5.0), 1, -12.595980214106852},
        // Ties never fail, however many: (S / 40) + ((psi(40) - psi(1)) + ln 2).
        {std::vector<double>(40, 5.0), 1, -11.171405429097808},
        // A thousand equal terms: the closed form drifts from the running sum by its rounding.
        {std::vector<double>(1000, -3.25), 999, std::log(1e-7) + digamma(1000) - digamma(999) + std::log(2.0), 1e-12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n=" << c.x.size() << " k=" << c.k);
        const double h = h_of(view(c.x), c.k);
        // The two checks cover different mistakes: the written value would expose a wrong formula
        // shared with the reference, and the bits expose a changed order of operations.
        EXPECT_NEAR(h, c.approx, c.tolerance * std::max(1.0, std::fabs(c.approx)));
        EXPECT_EQ(bits(h), bits(reference_h(c.x, c.k)));
    }
}

// The order of operations is observable: the textbook order of the same formula
// lands on a different last bit for forty equal values.
TEST(KlH, SumThenOffsetIsNotTheTextbookOrder) {
    // Adding ln 1e-7 forty times and dividing by 40 keeps the rounding of the running sum, which
    // the single logarithm in the textbook form never picks up.
    const std::vector<double> x(40, 5.0);
    const double textbook = digamma(40) - digamma(1) + 0.6931471805599453 + std::log(1e-7);
    EXPECT_NE(bits(h_of(view(x), 1)), bits(textbook));
}

std::vector<std::pair<std::string, std::vector<double>>> samples() {
    std::vector<std::pair<std::string, std::vector<double>>> sets;
    std::mt19937_64 rng(99);
    std::normal_distribution<double> normal;
    std::vector<double> v(400);
    for (double& x : v) x = normal(rng);
    sets.emplace_back("normal", v);
    std::uniform_int_distribution<int> few(-3, 3);
    // Only seven values, -1.5 to 1.5, over 400 samples, so small k mostly meets distance 0. The
    // set already stored holds its own copy of v, which is why v can be refilled.
    for (double& x : v) x = few(rng) * 0.5;
    sets.emplace_back("heavy ties", v);
    sets.emplace_back("equal infinities", std::vector<double>{inf, 2.0, inf, -inf, 1.0, inf, -inf, 1.5});
    sets.emplace_back("an infinity apart", std::vector<double>{0.0, 1.0, inf, 2.0});
    // 0.0 and -0.0 compare equal, so each of the four zeros has three others at distance 0, and
    // its term is the floored one for k = 1, 2 and 3.
    sets.emplace_back("signed zeros", std::vector<double>{0.0, -0.0, 1.0, -0.0, 3.0, 0.0});
    std::vector<double> huge(150);
    for (double& x : huge) x = normal(rng) * 1e300;
    sets.emplace_back("huge", huge);
    // Multiples of about 5e-318: the distances are zero or subnormal, far under 1e-7, so each term
    // takes the floor whether or not the values are equal.
    std::vector<double> subnormal(150);
    for (double& x : subnormal) x = few(rng) * std::numeric_limits<double>::denorm_min() * 1e6;
    sets.emplace_back("below the floor", subnormal);
    return sets;
}

TEST(KlHAndKlS, MatchTheReferenceBitForBit) {
    for (const auto& [name, x] : samples()) {
        for (std::size_t k : {1u, 2u, 3u, 7u, 20u, 399u}) {
            // kl_h refuses k >= n and the reference would read past its distances. k = 399
            // therefore runs only on the two sets of 400, where it is the largest k allowed.
            if (k >= x.size()) continue;
            SCOPED_TRACE(::testing::Message() << name << ", k=" << k);
            const double h = h_of(view(x), k);
            EXPECT_EQ(bits(h), bits(reference_h(x, k))) << h << " vs " << reference_h(x, k);
            const std::vector<double> s = s_of(view(x), k);
            expect_same_bits(s, reference_s(x, k), "kl_s");
            // The same estimate from a ready-made index; the width of the index's items must not
            // change a bit.
            EXPECT_EQ(bits(entropy_estimate_1d(SortedIndex<std::uint32_t>(view(x), "x contains NaN"), k)), bits(h));
            EXPECT_EQ(bits(entropy_estimate_1d(SortedIndex<std::uint64_t>(view(x), "x contains NaN"), k)), bits(h));
            // The mean of the terms is the estimate up to summation error.
            double mean = 0.0;
            for (double t : s) mean += t / static_cast<double>(s.size());
            // Infinite estimates are compared for equality because inf - inf is NaN, which would
            // fail any tolerance.
            if (std::isfinite(h)) {
                EXPECT_NEAR(mean, h, 1e-12 * std::max(1.0, std::fabs(h)));
            } else {
                EXPECT_EQ(mean, h);
            }
        }
    }
}

// Past 2^10 values kl_h and kl_s put their terms back in sample order a block of
// positions at a time, in their sort's own arrays, and from 2^15 values sort on the
// worker pool: each sample must still get its own term, and kl_h's sum must still run
// over the samples in order, as over terms scattered to their samples from a sorted
// index, whatever the order of the sample, however many ties, and on however many
// threads.
TEST(KlHAndKlS, OverManyBlocksEachSampleGetsItsOwnTermBitForBit) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> few(-20, 20);
    struct Case { std::string name; std::vector<double> x; };
    std::vector<Case> cases;
    // 70001 values lie above 2^15 = 32768, so these cases sort on the pool; the 3000 further down
    // lie between the two thresholds.
    std::vector<double> v(70001);
    for (double& x : v) x = normal(rng);
    cases.push_back({"normal", v});
    // The same values in three orders: the terms are the same set, but the sum runs over them in a
    // different order each time, so its last bits may differ between cases.
    std::sort(v.begin(), v.end());
    cases.push_back({"ascending", v});
    std::reverse(v.begin(), v.end());
    cases.push_back({"descending", v});
    // 41 possible values over 70001 samples leave roughly 1700 equal samples for each, so even k =
    // 300 stays at distance 0.
    for (double& x : v) x = few(rng) * 0.25;
    cases.push_back({"ties", v});
    std::vector<double> blocks(3000);
    for (double& x : blocks) x = normal(rng) * 1e3;
    cases.push_back({"three blocks, with reference", blocks});
    // Either side of where the calls go to the pool.
    for (std::size_t n : {std::size_t{1} << 15, (std::size_t{1} << 15) - 1}) {
        std::vector<double> around(n);
        for (double& x : around) x = normal(rng);
        cases.push_back({"n=" + std::to_string(n), around});
    }
    for (unsigned threads : {0u, 1u, 2u})
    for (const Case& c : cases) {
        // In force until the end of this pass of the loop. The expected bits do not depend on the
        // number of threads.
        const velmarquist::pool::WorkerLimit limit(threads);
        const std::size_t n = c.x.size();
        const SortedIndex<std::uint32_t> index(view(c.x), "x contains NaN");
        for (std::uint64_t k : {1u, 3u, 9u, 300u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", k=" << k << ", threads=" << threads);
            const double h = h_of(view(c.x), k);
            EXPECT_EQ(bits(h), bits(entropy_estimate_1d(SortedIndex<std::uint64_t>(view(c.x), "x contains NaN"), k)));
            const double w = (digamma(static_cast<double>(n)) - digamma(static_cast<double>(k))) + 0.6931471805599453;
            // A fresh copy for each k, since the next call replaces the sorted values with their
            // distances in place.
            std::vector<double> d(index.values().begin(), index.values().end());
            velmarquist::neighbours::overwrite_with_kth_distances(d.data(), n, k);
            std::vector<double> logs(n);
            // p is a position in sorted order and items()[p] is the sample that stands there, so
            // each logarithm lands at its own sample's index.
            for (std::size_t p = 0; p < n; ++p)
                logs[index.items()[p]] = std::log(std::isnan(d[p]) || d[p] < 1e-7 ? 1e-7 : d[p]);
            // Summed over samples and not over sorted positions: floating-point addition is not
            // associative, so the other order could change the last bits.
            double sum = -0.0;
            for (double t : logs) sum = sum + t;
            EXPECT_EQ(bits(h), bits((sum / static_cast<double>(n)) + w));
            std::vector<double> scattered(n);
            for (std::size_t i = 0; i < n; ++i) scattered[i] = logs[i] + w;
            expect_same_bits(s_of(view(c.x), k), scattered, "kl_s");
            // The reference costs n * n steps for each k: 9 million at 3000 values, but about 4.9
            // billion at 70001.
            if (n <= 3000) {
                EXPECT_EQ(bits(h), bits(reference_h(c.x, k)));
            }
        }
    }
}

TEST(KlHAndKlS, InfinitiesFollowTheFormula) {
    // Equal infinities are at distance 0 (floored); a finite value's distance to an
    // infinity is infinite.
    const std::vector<double> finite_result = {inf, 1.0, inf, 3.0, -inf, -inf};
    // Each infinity has an equal twin and 1 and 3 are 2 apart, so with k = 1 no distance is
    // infinite. With k = 2 the infinities would have no second equal value and the estimate would
    // be infinite.
    EXPECT_TRUE(std::isfinite(h_of(view(finite_result), 1)));
    const std::vector<double> infinite_result = {0.0, 1.0, inf};
    EXPECT_EQ(h_of(view(infinite_result), 1), inf);
    const std::vector<double> s = s_of(view(infinite_result), 1);
    // The lone infinity spoils only its own term; 0 and 1 still find each other at distance 1.
    EXPECT_TRUE(std::isfinite(s[0]) && std::isfinite(s[1]));
    EXPECT_EQ(s[2], inf);
}

TEST(KlS, TermIBelongsToXi) {
    // Out of sorted order on purpose; distances to the nearest other value: 2, 10, 0, 1, 0, 1.
    const std::vector<double> x = {13.0, 0.0, 20.0, 11.0, 20.0, 10.0};
    const double w = (digamma(6.0) - digamma(1.0)) + 0.6931471805599453;
    const std::vector<double> s = s_of(view(x), 1);
    const double expected[] = {std::log(2.0) + w,  std::log(10.0) + w, std::log(1e-7) + w,
                               std::log(1.0) + w, std::log(1e-7) + w, std::log(1.0) + w};
    ASSERT_EQ(s.size(), 6u);
    // In sorted order the distances read 10, 1, 1, 2, 0, 0, so terms left at their sorted
    // positions would already fail at term 0.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(bits(s[i]), bits(expected[i])) << "term " << i;
    // [0, 1]: both terms are psi(2) - psi(1) + ln 2, that is 1 + ln 2 within rounding.
    for (double t : s_of(view(std::vector<double>{0.0, 1.0}), 1)) EXPECT_NEAR(t, 1.0 + std::log(2.0), 1e-8);
}

TEST(KlHAndKlS, ViewsReadLikeTheirContiguousCopies) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    std::vector<double> storage(301);
    // Rounding to eighths leaves at most 65 distinct values for 301 samples, so some must repeat.
    for (double& x : storage) x = std::round(u(rng) * 8.0) / 8.0;  // with ties
    // Strides count bytes and are signed, so a reversed view starts at the last element with a
    // negative step.
    const std::ptrdiff_t step = sizeof(double);
    struct ViewCase { const char* name; SampleView v; };
    // Each view stays within the 301 values and reaches an end exactly: 150 * 2 = 300 going up,
    // and 300 - 300 * 1 and 300 - 100 * 3 are both 0 going down.
    const ViewCase cases[] = {
        {"every other", SampleView(storage.data(), 151, 2 * step)},
        {"reversed", SampleView(storage.data() + 300, 301, -step)},
        {"every third reversed", SampleView(storage.data() + 300, 101, -3 * step)},
    };
    for (const ViewCase& c : cases) {
        std::vector<double> copy;
        for (std::size_t i = 0; i < c.v.size(); ++i) copy.push_back(c.v[i]);
        for (std::uint64_t k : {1u, 4u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", k=" << k);
            EXPECT_EQ(bits(h_of(c.v, k)), bits(h_of(view(copy), k)));
            expect_same_bits(s_of(c.v, k), s_of(view(copy), k), "kl_s");
        }
    }
}

// The prefix records how the call failed: a refusal returned in the Result reads ValueError, a
// thrown InternalError reads FatalInternalError. A case thus fails if the right message arrives by
// the wrong route.
std::string failure_of(bool terms, const std::vector<double>& x, std::uint64_t k) {
    try {
        if (terms) {
            Result<DoubleBuffer> r = kl_s(view(x), k);
            return r ? "(value)" : "ValueError: " + r.error();
        }
        Result<double> r = kl_h(view(x), k);
        return r ? "(value)" : "ValueError: " + r.error();
    } catch (const InternalError& e) {
        return std::string("FatalInternalError: ") + e.what();
    }
}

TEST(KlHAndKlS, ValidationThenNaNRefusal) {
    std::vector<double> n1000(1000);
    for (std::size_t i = 0; i < n1000.size(); ++i) n1000[i] = static_cast<double>(i % 17);
    std::vector<double> n40000(40000);
    // 7919 shares no factor with 40000, so this visits each of 0 to 39999 once, out of order:
    // distinct values that still need sorting.
    for (std::size_t i = 0; i < n40000.size(); ++i) n40000[i] = static_cast<double>((i * 7919) % 40000);
    // Takes its vector by value, so the shared arrays keep no NaN and can serve the cases that
    // expect a value.
    auto with_nan = [](std::vector<double> v, std::size_t at) { v[at] = nan; return v; };
    struct Case { bool terms; std::vector<double> x; std::uint64_t k; std::string expected; };
    // Inputs with two faults pin the order of the checks: emptiness before k, and k before NaN.
    // The largest 64-bit k is there because a test written as k + 1 <= n would wrap to 0 and
    // accept it. NaN is placed first, in the middle and last, so that no position escapes the
    // search.
    const Case cases[] = {
        {false, {}, 1, "ValueError: arrays must be non-empty"},
        {true, {}, 0, "ValueError: array must be non-empty"},
        {false, {nan}, 1, "ValueError: k must satisfy 1 ≤ k < n (got k=1, n=1)"},
        {true, {nan}, 1, "ValueError: k must satisfy 1 ≤ k < n (got k=1, n=1)"},
        {false, {nan, 1.0, 2.0}, 0, "ValueError: k must satisfy 1 ≤ k < n (got k=0, n=3)"},
        {true, {1.0, nan, 2.0}, 3, "ValueError: k must satisfy 1 ≤ k < n (got k=3, n=3)"},
        {false, {1.0, 2.0}, std::numeric_limits<std::uint64_t>::max(),
         "ValueError: k must satisfy 1 ≤ k < n (got k=18446744073709551615, n=2)"},
        {false, {nan, 1.0}, 1, "FatalInternalError: x contains NaN"},
        {true, {1.0, nan}, 1, "FatalInternalError: x contains NaN"},
        {false, with_nan(n1000, 0), 3, "FatalInternalError: x contains NaN"},
        {false, with_nan(n1000, 500), 3, "FatalInternalError: x contains NaN"},
        {true, with_nan(n1000, 999), 3, "FatalInternalError: x contains NaN"},
        {true, with_nan(n1000, 0), 3, "FatalInternalError: x contains NaN"},
        {false, n1000, 999, "(value)"},
        // From 2^15 values the sort runs on the pool.
        {false, with_nan(n40000, 0), 3, "FatalInternalError: x contains NaN"},
        {true, with_nan(n40000, 39999), 3, "FatalInternalError: x contains NaN"},
        {true, n40000, 3, "(value)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of(c.terms, c.x, c.k), c.expected) << (c.terms ? "kl_s" : "kl_h") << " n=" << c.x.size();
    }
}

// A larger sample against the reference, to exercise the sort on its fast path.
TEST(KlH, LargeSampleMatchesTheReference) {
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> normal;
    std::vector<double> x(3000);
    for (double& v : x) v = normal(rng);
    // The highest index read is 199 * 11 = 2189, inside the 3000 values.
    for (std::size_t i = 0; i < 200; ++i) x[i * 7] = x[i * 11];  // some ties too
    for (std::uint64_t k : {1u, 3u}) EXPECT_EQ(bits(h_of(view(x), k)), bits(reference_h(x, k))) << "k=" << k;
}

}  // namespace

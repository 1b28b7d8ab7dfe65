/*
 * Pins down which sample lengths and k values the information estimators' checks accept, the exact
 * text of each refusal, and which refusal wins when several apply. A table of cases goes through
 * one dispatcher that lays views of the listed lengths over a shared buffer and calls the check
 * for that estimator; the returned Check holds either a value or the error text, which is compared
 * in full. The NaN scan reports by throwing instead, so a small wrapper turns its outcome into a
 * string that its tests compare in the same way.
 */
#include "info/validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/internal_error.hpp"

namespace {

using velmarquist::Check;
using velmarquist::InternalError;
using velmarquist::SampleView;
using namespace velmarquist::info;

// Inside the unnamed namespace this name hides a global nan function that <cmath> may declare, so
// unqualified uses below mean the constant.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// At this value k + 1 wraps to 0, so a range check written as k + 1 <= n would let it through.
constexpr std::uint64_t max_k = std::numeric_limits<std::uint64_t>::max();

enum class Estimator { kl_h, kl_s, ksg_mi, ksg_cmi };

// lengths needs one entry per sample the estimator takes (one, one, two, three in enumerator
// order), because run indexes the views without a bounds check.
struct Case {
    Estimator estimator;
    std::vector<std::size_t> lengths;  // x, then y, then z
    std::uint64_t k;
    const char* expected;              // nullptr: accepted
};

// The samples hold NaN throughout: the checks look at sizes only, never at values.
Check run(const Case& c) {
    // Every view starts at this one buffer, so no length in the table may exceed 16.
    static const std::vector<double> storage(16, nan);
    std::vector<SampleView> views;
    for (std::size_t n : c.lengths) views.push_back(SampleView::contiguous(storage.data(), n));
    switch (c.estimator) {
        case Estimator::kl_h: return validate_sample(views[0], c.k);
        case Estimator::kl_s: return validate_sample(views[0], c.k, EmptyWording::singular);
        case Estimator::ksg_mi: return validate_pair(views[0], views[1], c.k);
        case Estimator::ksg_cmi: return validate_triple(views[0], views[1], views[2], c.k);
    }
    return velmarquist::ok();
}

// Rows that break several rules fix the order of the checks: ksg_mi with lengths 0 and 3 and k=0
// has unequal lengths, an empty sample and a k below 1, yet must report the lengths.
TEST(Validation, MessagesAndTheirOrder) {
    const Case cases[] = {
        // accepted, including k = n - 1
        {Estimator::kl_h, {2}, 1, nullptr},
        {Estimator::kl_h, {5}, 4, nullptr},
        {Estimator::kl_s, {5}, 4, nullptr},
        {Estimator::ksg_mi, {4, 4}, 3, nullptr},
        {Estimator::ksg_cmi, {4, 4, 4}, 1, nullptr},
        // emptiness, whatever k is; kl_s alone is singular
        {Estimator::kl_h, {0}, 0, "arrays must be non-empty"},
        {Estimator::kl_h, {0}, 5, "arrays must be non-empty"},
        {Estimator::kl_s, {0}, 1, "array must be non-empty"},
        {Estimator::ksg_mi, {0, 0}, 0, "arrays must be non-empty"},
        {Estimator::ksg_cmi, {0, 0, 0}, 1, "arrays must be non-empty"},
        // lengths before emptiness and before k
        {Estimator::ksg_mi, {3, 2}, 1, "x and y must have same length"},
        {Estimator::ksg_mi, {0, 3}, 0, "x and y must have same length"},
        {Estimator::ksg_mi, {3, 0}, 9, "x and y must have same length"},
        {Estimator::ksg_cmi, {4, 4, 3}, 1, "x, y and z must have same length"},
        {Estimator::ksg_cmi, {4, 3, 4}, 1, "x, y and z must have same length"},
        {Estimator::ksg_cmi, {3, 4, 4}, 1, "x, y and z must have same length"},
        {Estimator::ksg_cmi, {4, 4, 0}, 0, "x, y and z must have same length"},
        // the k range
        {Estimator::kl_h, {1}, 1, "k must satisfy 1 ≤ k < n (got k=1, n=1)"},
        {Estimator::kl_h, {5}, 5, "k must satisfy 1 ≤ k < n (got k=5, n=5)"},
        {Estimator::kl_h, {4}, 0, "k must satisfy 1 ≤ k < n (got k=0, n=4)"},
        {Estimator::kl_s, {1}, 1, "k must satisfy 1 ≤ k < n (got k=1, n=1)"},
        {Estimator::ksg_mi, {4, 4}, 4, "k must satisfy 1 ≤ k < n (got k=4, n=4)"},
        {Estimator::ksg_cmi, {10, 10, 10}, 12, "k must satisfy 1 ≤ k < n (got k=12, n=10)"},
        {Estimator::kl_h, {3}, max_k, "k must satisfy 1 ≤ k < n (got k=18446744073709551615, n=3)"},
    };
    for (const Case& c : cases) {
        const Check result = run(c);
        SCOPED_TRACE(::testing::Message() << "estimator " << static_cast<int>(c.estimator) << ", k=" << c.k
                                          << ", n=" << c.lengths[0]);
        if (c.expected == nullptr) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            // ASSERT ends the whole test here, since a Check that succeeded has no error text to
            // read on the next line.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.expected);
        }
    }
}

TEST(Validation, KRangeMessageSpellsLessOrEqualAsUtf8) {
    const std::string message = k_range_message(7, 12);
    // The sign is given as its three bytes, so the expectation holds whatever encoding the
    // compiler assumes for this source.
    EXPECT_EQ(message, std::string("k must satisfy 1 \xE2\x89\xA4 k < n (got k=7, n=12)"));
    EXPECT_EQ(k_range_message(max_k, max_k),
              "k must satisfy 1 ≤ k < n (got k=18446744073709551615, n=18446744073709551615)");
}

std::string nan_failure(SampleView v, const char* name) {
    try {
        refuse_nan(v, name);
    } catch (const InternalError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(RefuseNan, NamesTheArgumentWherever) {
    struct NanCase { std::size_t n; std::size_t where; const char* name; };
    const NanCase cases[] = {
        {1, 0, "x"}, {2, 0, "x"}, {2, 1, "y"}, {1000, 0, "z"}, {1000, 517, "x"}, {1000, 999, "y"},
    };
    for (const NanCase& c : cases) {
        std::vector<double> values(c.n, 1.5);
        // Odd positions get a NaN with the sign flipped, so 517 and 999 test that the sign makes
        // no difference.
        values[c.where] = c.where % 2 == 0 ? nan : -nan;
        EXPECT_EQ(nan_failure(SampleView::contiguous(values.data(), c.n), c.name), std::string(c.name) + " contains NaN")
            << "n=" << c.n << " at " << c.where;
    }
}

TEST(RefuseNan, ReadsStridedAndReversedViewsInFull) {
    std::vector<double> storage(21, 0.25);
    storage[20] = nan;  // the last element of an every-other view, the first of its reversal
    // The stride counts bytes: 11 elements 16 bytes apart are storage indexes 0, 2, ... 20.
    const SampleView every_other(storage.data(), 11, 2 * sizeof(double));
    // sizeof is unsigned, so without the cast the product with -2 would wrap instead of giving
    // -16.
    const SampleView reversed(storage.data() + 20, 11, -2 * static_cast<std::ptrdiff_t>(sizeof(double)));
    EXPECT_EQ(nan_failure(every_other, "x"), "x contains NaN");
    EXPECT_EQ(nan_failure(reversed, "x"), "x contains NaN");
    // A NaN between the viewed elements is not part of the sample.
    storage[20] = 0.25;
    storage[19] = nan;
    EXPECT_EQ(nan_failure(every_other, "x"), "(accepted)");
}

TEST(RefuseNan, AcceptsInfinitiesAndEmptySamples) {
    const double inf = std::numeric_limits<double>::infinity();
    // The scan must judge each element alone: adding inf and -inf yields a NaN that is not in the
    // sample.
    const std::vector<double> values = {inf, -inf, 0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e308};
    EXPECT_EQ(nan_failure(SampleView::contiguous(values.data(), values.size()), "x"), "(accepted)");
    EXPECT_EQ(nan_failure(SampleView::contiguous(values.data(), 0), "x"), "(accepted)");
}

}  // namespace

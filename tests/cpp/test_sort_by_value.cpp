// The radix sort against std::sort, over the kinds of data that stress it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/internal_error.hpp"
#include "common/sort_by_value.hpp"

namespace velmarquist {
namespace {

using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kNanMessage = "cannot sort sample: it contains NaN";

SampleView view_of(const Vec& v) { return SampleView::contiguous(v.data(), v.size()); }

// The documented order as a strict weak order: floating-point <, with -0.0
// before +0.0.
bool before(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

Vec reference_sorted(Vec v) {
    std::stable_sort(v.begin(), v.end(), before);
    return v;
}

::testing::AssertionResult same_bits(std::span<const double> got, const Vec& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (bits(got[i]) != bits(want[i])) {
            return ::testing::AssertionFailure() << "slot " << i << ": " << got[i] << " != " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// positions is a permutation of 0..n-1, values[j] is sample[positions[j]], and
// equal values keep their sample order.
template <class Index>
::testing::AssertionResult valid_positions(const SortedWithPositions<Index>& s, const Vec& sample) {
    const std::size_t n = sample.size();
    std::vector<bool> seen(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t p = static_cast<std::size_t>(s.positions[j]);
        if (p >= n || seen[p]) return ::testing::AssertionFailure() << "not a permutation at slot " << j;
        seen[p] = true;
        if (bits(s.values[j]) != bits(sample[p])) return ::testing::AssertionFailure() << "value/position mismatch at " << j;
        if (j > 0 && bits(s.values[j]) == bits(s.values[j - 1]) && s.positions[j] < s.positions[j - 1]) {
            return ::testing::AssertionFailure() << "equal values out of sample order at slot " << j;
        }
    }
    return ::testing::AssertionSuccess();
}

// Generators of the data kinds, each seeded so failures replay.
using Generator = std::function<Vec(std::size_t, std::mt19937_64&)>;

struct DataKind {
    const char* name;
    Generator make;
};

double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

const DataKind kKinds[] = {
    {"uniform", [](std::size_t n, std::mt19937_64& g) {
         std::uniform_real_distribution<double> u(0.0, 1.0);
         Vec v(n);
         for (double& e : v) e = u(g);
         return v;
     }},
    {"normal both signs", [](std::size_t n, std::mt19937_64& g) {
         std::normal_distribution<double> d(0.0, 1e3);
         Vec v(n);
         for (double& e : v) e = d(g);
         return v;
     }},
    {"heavy ties", [](std::size_t n, std::mt19937_64& g) {
         std::uniform_int_distribution<int> d(-2, 2);
         Vec v(n);
         for (double& e : v) e = d(g);
         return v;
     }},
    {"signed zeros", [](std::size_t n, std::mt19937_64& g) {
         const double pool[] = {-0.0, 0.0, -0.0, 0.0, 1.0, -1.0};
         std::uniform_int_distribution<int> d(0, 5);
         Vec v(n);
         for (double& e : v) e = pool[d(g)];
         return v;
     }},
    {"infinities", [](std::size_t n, std::mt19937_64& g) {
         const double pool[] = {-kInf, kInf, -1e308, 1e308, 0.0, 3.5};
         std::uniform_int_distribution<int> d(0, 5);
         Vec v(n);
         for (double& e : v) e = pool[d(g)];
         return v;
     }},
    {"subnormals", [](std::size_t n, std::mt19937_64& g) {
         std::uniform_int_distribution<std::uint64_t> d(0, (std::uint64_t{1} << 52) - 1);
         std::bernoulli_distribution neg(0.5);
         Vec v(n);
         for (double& e : v) e = (neg(g) ? -1.0 : 1.0) * from_bits(d(g));
         return v;
     }},
    {"any bit pattern but NaN", [](std::size_t n, std::mt19937_64& g) {
         Vec v(n);
         for (double& e : v) {
             do e = from_bits(g());
             while (std::isnan(e));
         }
         return v;
     }},
    {"all equal", [](std::size_t n, std::mt19937_64&) { return Vec(n, 2.75); }},
    {"ascending", [](std::size_t n, std::mt19937_64&) {
         Vec v(n);
         for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
         return v;
     }},
    {"descending", [](std::size_t n, std::mt19937_64&) {
         Vec v(n);
         for (std::size_t i = 0; i < n; ++i) v[i] = -static_cast<double>(i) * 0.5;
         return v;
     }},
    // Only the lowest byte varies: all other digit passes are skipped.
    {"low byte only", [](std::size_t n, std::mt19937_64& g) {
         Vec v(n);
         for (double& e : v) e = from_bits(bits(1.0) | (g() & 0xff));
         return v;
     }},
    // Only the top byte varies (sign and high exponent bits).
    {"top byte only", [](std::size_t n, std::mt19937_64& g) {
         const double pool[] = {1.0, -1.0, 0x1p-900, -0x1p-900, 0x1p900, 0x1p500};
         std::uniform_int_distribution<int> d(0, 5);
         Vec v(n);
         for (double& e : v) e = pool[d(g)];
         return v;
     }},
};

// Spans the small-sample path, its threshold and the radix path.
const std::size_t kSizes[] = {0, 1, 2, 3, 17, 63, 64, 65, 66, 1000, 65537};

TEST(SortByValue, MatchesStdSortOnEveryDataKind) {
    std::mt19937_64 gen(1234);
    for (const DataKind& kind : kKinds) {
        for (std::size_t n : kSizes) {
            SCOPED_TRACE(::testing::Message() << kind.name << ", n " << n);
            const Vec sample = kind.make(n, gen);
            const Vec want = reference_sorted(sample);

            const SortedValues values_only = sort_values(view_of(sample), kNanMessage);
            EXPECT_TRUE(same_bits(values_only.view(), want));

            const auto narrow = sort_with_positions<std::uint32_t>(view_of(sample), kNanMessage);
            EXPECT_TRUE(same_bits(narrow.value_view(), want));
            EXPECT_TRUE(valid_positions(narrow, sample));

            const auto wide = sort_with_positions<std::uint64_t>(view_of(sample), kNanMessage);
            EXPECT_TRUE(same_bits(wide.value_view(), want));
            ASSERT_EQ(wide.size, n);
            for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(wide.positions[j], narrow.positions[j]) << j;
        }
    }
}

TEST(SortByValue, StridedAndReversedViewsMatchContiguous) {
    std::mt19937_64 gen(99);
    for (std::size_t n : {5u, 64u, 3000u}) {
        SCOPED_TRACE(n);
        Vec interleaved(2 * n);
        for (double& e : interleaved) e = std::normal_distribution<double>(0.0, 1.0)(gen);
        Vec every_other, backwards;
        for (std::size_t i = 0; i < n; ++i) every_other.push_back(interleaved[2 * i]);
        for (std::size_t i = 0; i < 2 * n; ++i) backwards.push_back(interleaved[2 * n - 1 - i]);

        const SampleView strided(interleaved.data(), n, 2 * sizeof(double));
        const auto got = sort_with_positions<std::uint32_t>(strided, kNanMessage);
        EXPECT_TRUE(same_bits(got.value_view(), reference_sorted(every_other)));
        EXPECT_TRUE(valid_positions(got, every_other));

        const SampleView reversed(interleaved.data() + 2 * n - 1, 2 * n, -static_cast<std::ptrdiff_t>(sizeof(double)));
        const auto rev = sort_with_positions<std::uint64_t>(reversed, kNanMessage);
        EXPECT_TRUE(valid_positions(rev, backwards));
        EXPECT_TRUE(same_bits(sort_values(reversed, kNanMessage).view(), reference_sorted(interleaved)));
    }
}

TEST(SortByValue, SignedZerosAreAdjacentNegativeFirst) {
    const Vec sample = {0.0, -0.0, 1.0, -0.0, 0.0, -1.0};
    const auto s = sort_with_positions<std::uint32_t>(view_of(sample), kNanMessage);
    const std::uint32_t want_positions[] = {5, 1, 3, 0, 4, 2};
    for (std::size_t j = 0; j < sample.size(); ++j) EXPECT_EQ(s.positions[j], want_positions[j]) << j;
    EXPECT_TRUE(std::signbit(s.values[1]) && std::signbit(s.values[2]));
    EXPECT_FALSE(std::signbit(s.values[3]) || std::signbit(s.values[4]));
}

TEST(SortByValue, NanIsRefusedWithTheCallersMessage) {
    std::mt19937_64 gen(5);
    const double nans[] = {std::nan(""), -std::nan(""), std::numeric_limits<double>::signaling_NaN(),
                           from_bits(0x7ff0000000000001)};
    for (std::size_t n : {1u, 3u, 64u, 65u, 5000u}) {
        for (std::size_t where : {std::size_t{0}, n / 2, n - 1}) {
            for (double nan : nans) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " at " << where);
                Vec sample(n);
                for (double& e : sample) e = std::uniform_real_distribution<double>(-1.0, 1.0)(gen);
                sample[where] = nan;
                auto message = [&](auto&& f) {
                    try {
                        f();
                    } catch (const InternalError& e) {
                        return std::string(e.what());
                    }
                    return std::string("<no InternalError>");
                };
                EXPECT_EQ(message([&] { (void)sort_values(view_of(sample), kNanMessage); }), kNanMessage);
                EXPECT_EQ(message([&] { (void)sort_with_positions<std::uint32_t>(view_of(sample), "x has NaN"); }),
                          "x has NaN");
            }
        }
    }
}

}  // namespace
}  // namespace velmarquist

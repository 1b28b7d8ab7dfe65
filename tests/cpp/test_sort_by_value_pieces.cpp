// The pieces of the bucket sort: keys, the two bucket maps, the probed range and
// the in-cache sorter, each against its contract.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sort/sort_by_value_detail.hpp"

namespace velmarquist::sort::detail {
namespace {

using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

// Values in ascending key order (-0.0 before +0.0): specials, neighbours of
// powers of two and of the given ends, and random values over all magnitudes.
Vec ordered_values(double lo, double hi, std::mt19937_64& gen) {
    Vec v = {-kInf, -kMax, -1e300, -1.0, -kMinNormal, -kDenormMin, -0.0, 0.0, kDenormMin, kMinNormal,
             1.0,   2.0,   1e300,  kMax, kInf,        lo,          hi};
    for (double e : {lo, hi, 1.0, -1.0}) {
        v.push_back(std::nextafter(e, -kInf));
        v.push_back(std::nextafter(e, kInf));
    }
    for (int i = 0; i < 2000; ++i) {
        double e;
        do e = std::bit_cast<double>(gen());
        while (std::isnan(e));
        v.push_back(e);
        v.push_back(lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(gen));
    }
    std::erase_if(v, [](double e) { return std::isnan(e); });
    std::sort(v.begin(), v.end(), [](double a, double b) { return encode(a) < encode(b); });
    return v;
}

TEST(SortPieces, KeysFollowTheOrderAndRoundTrip) {
    std::mt19937_64 gen(3);
    const Vec v = ordered_values(-1.0, 1.0, gen);
    for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(decode(encode(v[i]))), std::bit_cast<std::uint64_t>(v[i])) << v[i];
        ASSERT_GE(encode(v[i]), kLowestKey);
        ASSERT_LE(encode(v[i]), kHighestKey);
        if (i > 0 && v[i - 1] < v[i]) {
            ASSERT_LT(encode(v[i - 1]), encode(v[i])) << v[i - 1] << " " << v[i];
        }
    }
    EXPECT_EQ(encode(-0.0) + 1, encode(0.0));
    for (std::uint64_t nan_bits : {0x7ff8000000000000ull, 0xfff8000000000000ull, 0x7ff0000000000001ull,
                                   0xfff0000000000001ull, 0x7fffffffffffffffull, 0xffffffffffffffffull}) {
        const Key k = encode(std::bit_cast<double>(nan_bits));
        EXPECT_TRUE(k < kLowestKey || k > kHighestKey) << std::hex << nan_bits;
    }
}

struct RangeCase {
    const char* name;
    double lo, hi;
    std::size_t buckets;
};

const RangeCase kRanges[] = {
    {"unit", 0.0, 1.0, 256},
    {"across zero", -3.0, 5.0, 1024},
    {"negative only", -7e10, -3e-5, 16},
    {"near the largest finite", -kMax, kMax, 1024},
    {"top of the range", kMax / 2, kMax, 512},
    {"tiny", 1e-300, 4e-300, 64},
};

// Non-decreasing in the key order, within [0, buckets), and the ends of the range
// in the first and the last bucket: every split separates its extremes.
TEST(SortPieces, InterpolationIsMonotoneAndSpansItsBuckets) {
    std::mt19937_64 gen(11);
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.name);
        const auto map = interpolation(c.lo, c.hi, c.buckets);
        ASSERT_TRUE(map.has_value());
        EXPECT_EQ((*map)(c.lo, encode(c.lo)), 0u);
        EXPECT_EQ((*map)(c.hi, encode(c.hi)), c.buckets - 1);
        std::size_t previous = 0;
        for (double v : ordered_values(c.lo, c.hi, gen)) {
            const std::size_t b = (*map)(v, encode(v));
            ASSERT_LT(b, c.buckets) << v;
            ASSERT_GE(b, previous) << v;
            previous = b;
        }
        EXPECT_EQ((*map)(-0.0, encode(-0.0)), (*map)(0.0, encode(0.0)));
    }
}

TEST(SortPieces, InterpolationRefusesUnusableRanges) {
    const double nan = std::nan("");
    const struct {
        double lo, hi;
    } refused[] = {{1.0, 1.0}, {2.0, 1.0}, {nan, 1.0}, {0.0, nan}, {-kInf, 1.0}, {0.0, kInf},
                   {-0.0, 0.0}, {kDenormMin, 2 * kDenormMin}, {0.0, kDenormMin}, {kDenormMin, kMinNormal},
                   {kMinNormal, 4 * kMinNormal}};
    for (const auto& r : refused) EXPECT_FALSE(interpolation(r.lo, r.hi, 1024).has_value()) << r.lo << " " << r.hi;
}

// lo in bucket 0, hi in the last, between 2^(bits-1) and 2^bits buckets when the
// range is wider than that (one key a bucket otherwise), non-decreasing.
TEST(SortPieces, KeyLinearSplitsByTheBitsBelowTheCommonPrefix) {
    std::mt19937_64 gen(5);
    for (unsigned bits : {4u, 8u, 12u}) {
        for (int trial = 0; trial < 200; ++trial) {
            Key lo = gen(), hi = gen();
            if (trial % 3 == 0) hi = lo + (gen() >> (gen() % 64));  // narrow ranges too
            if (lo > hi) std::swap(lo, hi);
            const KeyLinear map(lo, hi, bits);
            const std::size_t buckets = map.buckets(hi);
            SCOPED_TRACE(::testing::Message() << "bits " << bits << " lo " << lo << " hi " << hi);
            ASSERT_EQ(map(0.0, lo), 0u);
            ASSERT_EQ(map(0.0, hi), buckets - 1);
            ASSERT_LE(buckets, std::size_t{1} << bits);
            if (hi - lo >= (Key{1} << bits)) {
                ASSERT_GT(buckets, std::size_t{1} << (bits - 1));
            } else {
                ASSERT_EQ(buckets, hi - lo + 1);
            }
            std::vector<Key> keys = {lo, hi};
            const Key span = hi - lo;
            for (int i = 0; i < 50; ++i) keys.push_back(lo + (span == ~Key{0} ? gen() : gen() % (span + 1)));
            std::sort(keys.begin(), keys.end());
            for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LE(map(0.0, keys[i - 1]), map(0.0, keys[i]));
        }
    }
}

TEST(SortPieces, ProbesAreFiniteAndTheirRangeTrimmed) {
    std::mt19937_64 gen(8);
    // A third infinite, two in a thousand huge, the rest N(0, 1).
    Vec v(100000);
    for (double& e : v) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(gen);
        e = u < 0.3 ? (u < 0.15 ? -kInf : kInf)
                    : u < 0.302 ? (u < 0.301 ? -1e300 : 1e300) : std::normal_distribution<double>(0.0, 1.0)(gen);
    }
    Probes probes = take_probes(SampleView::contiguous(v.data(), v.size()));
    EXPECT_GT(probes.count, kProbes / 2);
    EXPECT_LE(probes.count, kProbes);
    EXPECT_TRUE(std::all_of(probes.values.begin(), probes.values.begin() + probes.count,
                            [](double e) { return std::isfinite(e); }));
    const ProbedRange r = trimmed_range(probes);
    EXPECT_GT(r.lo, -5.0);
    EXPECT_LT(r.lo, -1.5);
    EXPECT_GT(r.hi, 1.5);
    EXPECT_LT(r.hi, 5.0);

    // A sixteenth of a small sample.
    const Vec small(160, 1.0);
    EXPECT_EQ(take_probes(SampleView::contiguous(small.data(), small.size())).count, 10u);

    const Vec few_finite = {kInf, -kInf, 3.0, kInf};
    Probes few = take_probes(SampleView::contiguous(few_finite.data(), few_finite.size()));
    const ProbedRange none = trimmed_range(few);
    EXPECT_FALSE(none.lo < none.hi);
}

// Probes crowd a map when more than an eighth of them share a bucket.
TEST(SortPieces, CrowdingIsJudgedOnTheProbes) {
    const auto map = interpolation(0.0, 1.0, 16);
    ASSERT_TRUE(map.has_value());
    auto probes_of = [](std::size_t total, std::size_t in_one_bucket) {
        Probes p;
        for (std::size_t i = 0; i < total; ++i)
            p.values[p.count++] = i < in_one_bucket ? 0.01 : static_cast<double>(i % 16) / 16.0 + 0.03;
        return p;
    };
    // 64 of 512 in bucket 0, and 28 of the spread ones: 92 > 512 / 8.
    EXPECT_TRUE(crowds(probes_of(512, 64), *map, 16));
    // Evenly spread: 32 a bucket, not more than 512 / 8.
    EXPECT_FALSE(crowds(probes_of(512, 0), *map, 16));
}

// Keys outside the range clamp to the end buckets; inside, KeyLinear's buckets.
TEST(SortPieces, ClampedKeyLinearClampsToItsEnds) {
    const ClampedKeyLinear map(1000, 1000 + (Key{1} << 20), 8);
    const KeyLinear inner(1000, 1000 + (Key{1} << 20), 8);
    EXPECT_EQ(map.buckets(), inner.buckets(1000 + (Key{1} << 20)));
    EXPECT_EQ(map(0.0, 0), 0u);
    EXPECT_EQ(map(0.0, 999), 0u);
    EXPECT_EQ(map(0.0, ~Key{0}), map.buckets() - 1);
    for (Key k : {Key{1000}, Key{5000}, Key{700000}, Key{1000} + (Key{1} << 20)}) EXPECT_EQ(map(0.0, k), inner(0.0, k)) << k;
}

// Keys are sorted ascending and stably, positions travel with their keys.
::testing::AssertionResult sorted_stably(const std::vector<Key>& input, const Vec& x, const std::vector<std::uint32_t>& p) {
    std::vector<std::uint32_t> want(input.size());
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) { return input[a] < input[b]; });
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (p[i] != want[i] || load_key(&x[i]) != input[want[i]])
            return ::testing::AssertionFailure() << "slot " << i << ": position " << p[i] << ", want " << want[i];
    }
    return ::testing::AssertionSuccess();
}

struct KeyRun {
    const char* name;
    Key (*make)(std::mt19937_64&, std::size_t i);
};

const KeyRun kRuns[] = {
    {"random", [](std::mt19937_64& g, std::size_t) { return Key{g()}; }},
    {"narrow", [](std::mt19937_64& g, std::size_t) { return Key{1000} + g() % 50; }},
    // One bit set: every split leaves most keys in its lowest piece, so the
    // recursion goes many levels deep.
    {"powers of two", [](std::mt19937_64& g, std::size_t) { return Key{1} << (g() % 64); }},
    {"two keys", [](std::mt19937_64& g, std::size_t) { return Key{5} + (g() % 2) * (Key{1} << 40); }},
    {"all equal", [](std::mt19937_64&, std::size_t) { return Key{77}; }},
    {"descending", [](std::mt19937_64&, std::size_t i) { return ~Key{0} - 3 * i; }},
    {"a run of equal keys per value", [](std::mt19937_64&, std::size_t i) { return Key{i / 40}; }},
};

TEST(SortPieces, KeySorterSortsRunsStably) {
    std::mt19937_64 gen(21);
    KeySorter<std::uint32_t, std::uint32_t> sorter;  // reused, as the bucket sort does
    for (const KeyRun& run : kRuns) {
        for (std::size_t m : {0u, 1u, 2u, 16u, 17u, 18u, 100u, 4095u, 4096u, 4097u, 30000u}) {
            SCOPED_TRACE(::testing::Message() << run.name << ", m " << m);
            std::vector<Key> input(m);
            for (std::size_t i = 0; i < m; ++i) input[i] = run.make(gen, i);
            Vec x(m), y(m);
            std::vector<std::uint32_t> xp(m), yp(m);
            for (std::size_t i = 0; i < m; ++i) {
                store_key(&x[i], input[i]);
                xp[i] = static_cast<std::uint32_t>(i);
            }
            sorter.sort(x.data(), xp.data(), y.data(), yp.data(), m);
            ASSERT_TRUE(sorted_stably(input, x, xp));
        }
    }
}

// The insertion pass alone, from a separate source: keys already in order stay
// put, and one far out of place sinks to its slot.
TEST(SortPieces, InsertionPassSinksKeysOutOfPlace) {
    using Sorter = KeySorter<std::uint32_t, std::uint32_t>;
    const std::vector<std::vector<Key>> cases = {
        {}, {4}, {1, 2, 3}, {3, 2, 1}, {2, 2, 1, 1}, {1, 5, 6, 7, 0}, {9, 1, 2, 3, 4, 8}, {0, 0, 7, 0, 7, 0}};
    for (const auto& input : cases) {
        const std::size_t c = input.size();
        Vec src(c), out(c);
        std::vector<std::uint32_t> sp(c), op(c);
        for (std::size_t i = 0; i < c; ++i) {
            store_key(&src[i], input[i]);
            sp[i] = static_cast<std::uint32_t>(i);
        }
        Sorter::insert(src.data(), sp.data(), out.data(), op.data(), c);
        EXPECT_TRUE(sorted_stably(input, out, op)) << ::testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace velmarquist::sort::detail

// The sort by value against std::stable_sort, over the kinds of data that stress
// it: every path of the bucket sort, sizes around its thresholds, views, NaN.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/internal_error.hpp"
#include "sort/sort_by_value.hpp"
#include "sort/sort_by_value_detail.hpp"
#include "test_support.hpp"

namespace velmarquist::sort {
namespace {

using test_support::bits;
using test_support::view;
using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr const char* kNanMessage = "cannot sort sample: it contains NaN";

// The documented order as a strict weak order: floating-point <, with -0.0
// before +0.0.
bool before(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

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
    if (s.size != n) return ::testing::AssertionFailure() << "size " << s.size << " != " << n;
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

// Copies of the runs a sort hands over, taken when it hands them over.
template <class Index>
class RecordedStretches final : public SortedStretches<Index> {
public:
    void sorted(const double* values, const Index* positions, std::size_t begin, std::size_t end) override {
        if (begin != covered_ || end < begin) tiled_ = false;
        covered_ = end;
        ++runs_;
        values_.insert(values_.end(), values + begin, values + end);
        positions_.insert(positions_.end(), positions + begin, positions + end);
    }

    std::size_t runs() const noexcept { return runs_; }

    // The runs follow one another from 0 to the end of s, and each was already
    // as s holds it when it was handed over.
    ::testing::AssertionResult match(const SortedWithPositions<Index>& s) const {
        if (!tiled_) return ::testing::AssertionFailure() << "runs do not follow one another from 0";
        if (covered_ != s.size) return ::testing::AssertionFailure() << "runs cover " << covered_ << " of " << s.size;
        for (std::size_t j = 0; j < s.size; ++j) {
            if (bits(values_[j]) != bits(s.values[j]) || positions_[j] != s.positions[j])
                return ::testing::AssertionFailure() << "slot " << j << " changed after its run was handed over";
        }
        return ::testing::AssertionSuccess();
    }

private:
    bool tiled_ = true;
    std::size_t covered_ = 0;
    std::size_t runs_ = 0;
    Vec values_;
    std::vector<Index> positions_;
};

// Generators of the data kinds, each seeded so failures replay.
using Generator = std::function<Vec(std::size_t, std::mt19937_64&)>;

struct DataKind {
    const char* name;
    Generator make;
};

Vec draw(std::size_t n, std::mt19937_64& g, const std::function<double(std::mt19937_64&)>& one) {
    Vec v(n);
    for (double& e : v) e = one(g);
    return v;
}

double normal(std::mt19937_64& g) { return std::normal_distribution<double>(0.0, 1.0)(g); }
double pick(std::mt19937_64& g, std::initializer_list<double> pool) {
    return pool.begin()[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(g)];
}

const DataKind kKinds[] = {
    {"uniform", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::uniform_real_distribution<double>(0.0, 1.0)(r); });
     }},
    {"normal both signs", [](std::size_t n, std::mt19937_64& g) { return draw(n, g, [](auto& r) { return 1e3 * normal(r); }); }},
    {"heavy ties", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return static_cast<double>(std::uniform_int_distribution<int>(-2, 2)(r)); });
     }},
    {"signed zeros", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return pick(r, {-0.0, 0.0, -0.0, 0.0, 1.0, -1.0}); });
     }},
    // Zeros of both signs inside one bucket of smooth data: the insertion passes
    // must put every -0.0 before every +0.0.
    {"signed zeros among normals", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::bernoulli_distribution(0.3)(r) ? pick(r, {-0.0, 0.0}) : normal(r); });
     }},
    {"infinities", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return pick(r, {-kInf, kInf, -1e308, 1e308, 0.0, 3.5}); });
     }},
    // Infinities clamp into the end buckets beside finite values.
    {"infinities among normals", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::bernoulli_distribution(0.05)(r) ? pick(r, {-kInf, kInf}) : normal(r); });
     }},
    {"subnormals", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) {
             const double m = from_bits(std::uniform_int_distribution<std::uint64_t>(0, (std::uint64_t{1} << 52) - 1)(r));
             return std::bernoulli_distribution(0.5)(r) ? -m : m;
         });
     }},
    // A range too narrow for a finite interpolation scale: split by key bits.
    {"a few subnormals apart", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return kDenormMin * std::uniform_int_distribution<int>(1, 40)(r); });
     }},
    // Ends near +-DBL_MAX, whose difference overflows.
    {"huge magnitudes", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return kMax * std::uniform_real_distribution<double>(-1.0, 1.0)(r); });
     }},
    {"any bit pattern but NaN", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) {
             double e;
             do e = from_bits(r());
             while (std::isnan(e));
             return e;
         });
     }},
    // Over many orders of magnitude the interpolation crowds nearly everything
    // into one bucket, and the sort splits by key bits from the start.
    {"log-normal over 60 decades", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::exp(30.0 * normal(r)); });
     }},
    {"both signs over 60 decades", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return (std::bernoulli_distribution(0.5)(r) ? -1.0 : 1.0) * std::exp(30.0 * normal(r)); });
     }},
    // A few huge outliers, trimmed from the probed range, beside smooth data.
    {"outliers beside normals", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::bernoulli_distribution(0.002)(r) ? pick(r, {-1e300, 1e300}) : normal(r); });
     }},
    {"cauchy", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::cauchy_distribution<double>(0.0, 1.0)(r); });
     }},
    // Most of the sample in one bucket, which holds one value and a few others.
    {"one dominant value", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return std::bernoulli_distribution(0.1)(r) ? 0.25 + 1e-3 * normal(r) : 0.25; });
     }},
    // Tight clusters far apart: buckets whose keys need many levels of splits.
    {"tight clusters", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return pick(r, {-1e6, 0.5, 1e6}) * (1.0 + 1e-13 * normal(r)); });
     }},
    {"all equal", [](std::size_t n, std::mt19937_64&) { return Vec(n, 2.75); }},
    // Keys one apart: the sort must not take them for a single value.
    {"zeros of both signs only", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return pick(r, {-0.0, 0.0}); });
     }},
    {"neighbouring doubles", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return pick(r, {1.0, std::nextafter(1.0, 2.0)}); });
     }},
    {"two values", [](std::size_t n, std::mt19937_64& g) { return draw(n, g, [](auto& r) { return pick(r, {7.0, -3.0}); }); }},
    {"ascending", [](std::size_t n, std::mt19937_64&) {
         Vec v(n);
         for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
         return v;
     }},
    {"descending with repeats", [](std::size_t n, std::mt19937_64&) {
         Vec v(n);
         for (std::size_t i = 0; i < n; ++i) v[i] = -static_cast<double>(i / 3) * 0.5;
         return v;
     }},
    // Every probed slot holds the same value, the rest differ: no usable probed
    // range, so the sort falls back to a split by key bits.
    {"probes all equal", [](std::size_t n, std::mt19937_64& g) {
         Vec v = draw(n, g, normal);
         const std::size_t stride = std::max<std::size_t>(n / std::clamp<std::size_t>(n / 16, 1, 1024), 1);
         for (std::size_t i = 0; i < n; i += stride) v[i] = 1.5;
         return v;
     }},
    // Only the lowest byte varies, or only the top one.
    {"low byte only", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return from_bits(bits(1.0) | (r() & 0xff)); });
     }},
    {"top byte only", [](std::size_t n, std::mt19937_64& g) {
         return draw(n, g, [](auto& r) { return pick(r, {1.0, -1.0, 0x1p-900, -0x1p-900, 0x1p900, 0x1p500}); });
     }},
};

// Runs a handed-out sort's tasks last first, each once, on this thread: tasks that
// shared state or depended on their order would show it in the result.
struct ReversedTasks final : velmarquist::sort::TaskRunner {
    std::size_t jobs = 0;
    void run_erased(std::size_t count, void (*task)(void*, std::size_t), void* context) override {
        ++jobs;
        for (std::size_t t = count; t-- > 0;) task(context, t);
    }
};

// The sort with its buckets handed out, into arrays of the test's own.
template <class Index>
std::pair<Vec, std::vector<Index>> sorted_by_tasks(const Vec& sample, ReversedTasks& tasks) {
    Vec values(sample.size());
    std::vector<Index> positions(sample.size());
    sort_with_positions_into<Index>(view(sample), kNanMessage, values.data(), positions.data(), tasks);
    return {values, positions};
}

// Around the insertion-sort threshold (64), the leaf size of a bucket (16), the
// probe count (n / 16 up to 1024 from n = 16384) and the widest top split below
// the largest samples (2^10 buckets from n = 2^17), and past 2^16.
const std::size_t kSizes[] = {0, 1, 2, 3, 17, 63, 64, 65, 66, 100, 257, 1000, 4097, 16383, 16385, 65537, 140000};

TEST(SortByValue, MatchesStableSortOnEveryDataKind) {
    std::mt19937_64 gen(1234);
    for (const DataKind& kind : kKinds) {
        for (std::size_t n : kSizes) {
            SCOPED_TRACE(::testing::Message() << kind.name << ", n " << n);
            const Vec sample = kind.make(n, gen);
            const Vec want = reference_sorted(sample);

            const auto narrow = sort_with_positions<std::uint32_t>(view(sample), kNanMessage);
            ASSERT_TRUE(same_bits(narrow.value_view(), want));
            ASSERT_TRUE(valid_positions(narrow, sample));

            const auto wide = sort_with_positions<std::uint64_t>(view(sample), kNanMessage);
            ASSERT_TRUE(same_bits(wide.value_view(), want));
            for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(wide.positions[j], narrow.positions[j]) << j;

            // Handing the runs over changes nothing, and each is final when handed over.
            RecordedStretches<std::uint32_t> stretches;
            const auto shown = sort_with_positions<std::uint32_t>(view(sample), kNanMessage, stretches);
            ASSERT_TRUE(same_bits(shown.value_view(), want));
            ASSERT_TRUE(valid_positions(shown, sample));
            ASSERT_TRUE(stretches.match(shown));
            // Small samples are sorted whole, one run.
            if (n <= 64) {
                ASSERT_EQ(stretches.runs(), n > 0 ? 1u : 0u);
            }

            // Handing the buckets out as tasks changes nothing either.
            ReversedTasks tasks;
            const auto [by_tasks, by_tasks_positions] = sorted_by_tasks<std::uint32_t>(sample, tasks);
            ASSERT_TRUE(same_bits(by_tasks, want));
            for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(by_tasks_positions[j], narrow.positions[j]) << j;
            if (n > 64) {
                ASSERT_GE(tasks.jobs, 1u);
            }
        }
    }
}

// Past 2^22 values the top buckets hold thousands of values, and their splits
// may use up to 2^15 sub-buckets, which smaller samples never do. There: smooth
// data, kinds whose probes crowd the interpolation (a few tied values, many
// orders of magnitude, every bit pattern) and so take the splits by key bits,
// infinities clamped into the end buckets, and one value throughout; with
// positions and without (each its own instantiation of the sort).
TEST(SortByValue, MatchesStableSortInBucketsOfThousands) {
    std::mt19937_64 gen(99);
    const std::size_t n = (std::size_t{1} << 22) + 5;
    const std::string wide_kinds[] = {"normal both signs",        "signed zeros among normals", "log-normal over 60 decades",
                                      "heavy ties",               "infinities among normals",   "any bit pattern but NaN",
                                      "all equal"};
    for (const DataKind& kind : kKinds) {
        const std::string name = kind.name;
        if (std::find(std::begin(wide_kinds), std::end(wide_kinds), name) == std::end(wide_kinds)) continue;
        SCOPED_TRACE(name);
        const Vec sample = kind.make(n, gen);
        const Vec want = reference_sorted(sample);
        RecordedStretches<std::uint32_t> stretches;
        const auto sorted = sort_with_positions<std::uint32_t>(view(sample), kNanMessage, stretches);
        ASSERT_TRUE(same_bits(sorted.value_view(), want));
        ASSERT_TRUE(valid_positions(sorted, sample));
        ASSERT_TRUE(stretches.match(sorted));
        // A bucket at a time, unless one value fills the sample.
        if (name != "all equal") {
            EXPECT_GT(stretches.runs(), 1u);
        }
        ASSERT_TRUE(same_bits(sort_with_positions<std::uint32_t>(view(sample), kNanMessage).value_view(), want));
        ReversedTasks tasks;
        const auto [by_tasks, by_tasks_positions] = sorted_by_tasks<std::uint32_t>(sample, tasks);
        ASSERT_TRUE(same_bits(by_tasks, want));
        for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(by_tasks_positions[j], sorted.positions[j]) << j;
        EXPECT_GE(tasks.jobs, 1u);
    }
}

// The kinds meant for the fallbacks do reach them, so the test above covers them.
TEST(SortByValue, DataKindsReachTheFallbacks) {
    using namespace detail;
    auto kind = [](const char* name) {
        for (const DataKind& k : kKinds)
            if (std::string(k.name) == name) return k.make;
        return Generator{};
    };
    constexpr std::size_t n = 65537;
    constexpr std::size_t buckets = 256;
    auto interpolated = [&](const Vec& v) {
        Probes probes = take_probes(view(v));
        const ProbedRange r = trimmed_range(probes);
        return interpolation(r.lo, r.hi, buckets);
    };
    auto largest_share = [&](const Vec& v, const ValueLinear& map) {
        std::vector<std::size_t> counts(buckets, 0);
        for (double e : v) ++counts[map(e, encode(e))];
        return static_cast<double>(*std::max_element(counts.begin(), counts.end())) / static_cast<double>(v.size());
    };
    std::mt19937_64 gen(77);
    // Interpolation crowds these, on the probes as on the whole sample.
    for (const char* crowded : {"log-normal over 60 decades", "both signs over 60 decades"}) {
        const Vec v = kind(crowded)(n, gen);
        const auto map = interpolated(v);
        ASSERT_TRUE(map.has_value()) << crowded;
        EXPECT_TRUE(crowds(take_probes(view(v)), *map, buckets)) << crowded;
        EXPECT_GT(largest_share(v, *map), 1.0 / kCrowdedShare) << crowded;
    }
    // No usable range, and every probe the same key: only the exact key range
    // can split these.
    const Vec probes_equal = kind("probes all equal")(n, gen);
    EXPECT_FALSE(interpolated(probes_equal).has_value());
    const Probes p = take_probes(view(probes_equal));
    EXPECT_TRUE(std::all_of(p.values.begin(), p.values.begin() + p.count, [](double e) { return e == 1.5; }));
    EXPECT_FALSE(interpolated(kind("a few subnormals apart")(n, gen)).has_value());
    // Ends whose difference overflows still interpolate.
    const Vec huge = kind("huge magnitudes")(n, gen);
    Probes huge_probes = take_probes(view(huge));
    const ProbedRange r = trimmed_range(huge_probes);
    EXPECT_TRUE(std::isinf(r.hi - r.lo));
    EXPECT_TRUE(interpolation(r.lo, r.hi, buckets).has_value());
    // Trimming keeps the outliers out of the range, so smooth data still spreads.
    const Vec outliers = kind("outliers beside normals")(n, gen);
    const auto outlier_map = interpolated(outliers);
    ASSERT_TRUE(outlier_map.has_value());
    EXPECT_LT(largest_share(outliers, *outlier_map), 0.05);
}

TEST(SortByValue, StridedAndReversedViewsMatchContiguous) {
    std::mt19937_64 gen(99);
    for (std::size_t n : {5u, 64u, 3000u, 70000u}) {
        SCOPED_TRACE(n);
        Vec interleaved(2 * n);
        for (double& e : interleaved) e = normal(gen);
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
        EXPECT_TRUE(same_bits(rev.value_view(), reference_sorted(interleaved)));

        // Handed out in pieces of the view, positions still count in the view's order.
        ReversedTasks tasks;
        std::vector<double> values(2 * n);
        std::vector<std::uint32_t> positions(2 * n);
        sort_with_positions_into<std::uint32_t>(reversed, kNanMessage, values.data(), positions.data(), tasks);
        for (std::size_t j = 0; j < 2 * n; ++j) {
            ASSERT_EQ(bits(values[j]), bits(rev.values[j])) << j;
            ASSERT_EQ(positions[j], rev.positions[j]) << j;
        }
        sort_with_positions_into<std::uint32_t>(strided, kNanMessage, values.data(), positions.data(), tasks);
        for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(positions[j], got.positions[j]) << j;
    }
}

TEST(SortByValue, SignedZerosAreAdjacentNegativeFirst) {
    const Vec sample = {0.0, -0.0, 1.0, -0.0, 0.0, -1.0};
    const auto s = sort_with_positions<std::uint32_t>(view(sample), kNanMessage);
    const std::uint32_t want_positions[] = {5, 1, 3, 0, 4, 2};
    for (std::size_t j = 0; j < sample.size(); ++j) EXPECT_EQ(s.positions[j], want_positions[j]) << j;
    EXPECT_TRUE(std::signbit(s.values[1]) && std::signbit(s.values[2]));
    EXPECT_FALSE(std::signbit(s.values[3]) || std::signbit(s.values[4]));
}

TEST(SortByValue, NanIsRefusedWithTheCallersMessage) {
    std::mt19937_64 gen(5);
    const double nans[] = {std::nan(""), -std::nan(""), std::numeric_limits<double>::signaling_NaN(),
                           from_bits(0x7ff0000000000001), from_bits(0xfff0000000000001)};
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const InternalError& e) {
            return std::string(e.what());
        }
        return std::string("<no InternalError>");
    };
    for (std::size_t n : {1u, 3u, 64u, 65u, 5000u, 140000u}) {
        // The first slot is always probed, the middle one often, the last never.
        for (std::size_t where : {std::size_t{0}, n / 2, n - 1}) {
            for (double nan : nans) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " at " << where << ", bits " << bits(nan));
                Vec sample(n);
                for (double& e : sample) e = std::uniform_real_distribution<double>(-1.0, 1.0)(gen);
                sample[where] = nan;
                EXPECT_EQ(message([&] { (void)sort_with_positions<std::uint32_t>(view(sample), "x has NaN"); }),
                          "x has NaN");
                EXPECT_EQ(message([&] { (void)sort_with_positions<std::uint64_t>(view(sample), "y has NaN"); }),
                          "y has NaN");
                ReversedTasks tasks;
                EXPECT_EQ(message([&] { (void)sorted_by_tasks<std::uint32_t>(sample, tasks); }), kNanMessage);
            }
        }
    }
}

}  // namespace
}  // namespace velmarquist::sort

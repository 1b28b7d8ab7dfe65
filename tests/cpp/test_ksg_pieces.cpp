// The shared pieces of the KSG estimators, each against its definition: window counts
// (including windows that round shut), the radius pass over 2-D and 3-D indexes, the
// combining formulas, the clamp and the normalisation branches. Includes the k-d tree
// and the sorted index side by side, as the passes do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/index_type.hpp"
#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "info/ksg_formulas.hpp"
#include "info/ksg_radius.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/ksg_windows.hpp"
#include "info/neighbour_distances.hpp"
#include "ksg_test_support.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/sorted_index.hpp"
#include "neighbours/sorted_index_build.hpp"
#include "pool/staged_jobs.hpp"

namespace {

using namespace ksg_test;
using velmarquist::info::capped_normalisation;
using velmarquist::info::clamped;
using velmarquist::info::cmi_estimate;
using velmarquist::pool::build_side_by_side;
using velmarquist::pool::ChunkedPass;
using velmarquist::info::entropy_2d_estimate;
using velmarquist::info::floored;
using velmarquist::info::CountDigamma;
using velmarquist::info::digamma_of_count;
using velmarquist::info::ii_normalisation;
using velmarquist::neighbours::KdTree;
using velmarquist::info::log_radius_pass;
using velmarquist::info::mi_estimate;
using velmarquist::info::neighbours;
using velmarquist::info::radius_chunks;
using velmarquist::info::radius_pass;
using velmarquist::info::window_counts;
using velmarquist::info::WindowChunk;
using velmarquist::info::PlaneChunk;
using velmarquist::info::plane_counts;
using velmarquist::neighbours::SortedIndexBuild;
using velmarquist::info::kMarginalNanMessage;
using velmarquist::neighbours::SortedIndex;
using velmarquist::info::window_count_at;
using velmarquist::info::WindowCounter;
using velmarquist::with_index_type;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class KsgPieces : public ::testing::Test {};

// A window around every sorted position holding the centre (each copy of it, when it
// repeats) must give the definition's count.
void expect_window_counts(const Sample& s, double centre, double eps, const std::string& what) {
    const SortedIndex<std::uint32_t> m(view(s), kMarginalNanMessage);
    const std::uint64_t expected = window(s, centre, eps);
    std::size_t centres = 0;
    for (std::size_t j = 0; j < m.size(); ++j) {
        if (bits(m.values()[j]) != bits(centre)) continue;
        ++centres;
        ASSERT_EQ(window_count_at(m.values().data(), m.size(), j, eps), expected) << what << " at position " << j;
    }
    ASSERT_GT(centres, 0u) << what << ": the centre is not a sample value";
}

TEST_F(KsgPieces, WindowCountsMatchTheDefinition) {
    const double big = 1e10;
    const double ulp = 0x1p-19;   // spacing of float64 at 1e10
    struct Case {
        std::string what;
        Sample values;
        double centre, eps;
        std::uint64_t count;
    };
    const std::vector<Case> cases = {
        {"values at exactly eps are left out", {0, 1, 2, 3}, 1.0, 1.0, 1},
        {"inside on both sides", {0, 1, 2, 3}, 1.0, 1.5, 3},
        {"ties inside", {0, 1, 1, 1, 2}, 1.0, 0.5, 3},
        {"ties at both ends", {0, 0, 1, 2, 2}, 1.0, 1.0, 1},
        {"everything", {-5, 0, 5}, 0.0, 6.0, 3},
        {"lowest value", {-5, 0, 5}, -5.0, 5.5, 2},
        {"highest value", {-5, 0, 5}, 5.0, 10.0, 2},
        {"window rounds shut near 1e10", {big, big, big + ulp}, big, 1e-7, 0},
        {"one ulp is not strictly inside", {big - ulp, big, big + ulp}, big, ulp, 1},
        {"just over one ulp", {big - ulp, big, big + ulp}, big, ulp * 1.5, 3},
        // Below 2^33 the spacing halves: lo moves down a step while hi rounds back onto
        // the centre, so the window is open but holds not even its own centre.
        {"upper bound rounds onto the centre", {0x1p33 - 0x1p-20, 0x1p33, 0x1p33 + 0x1p-19}, 0x1p33, 0x1.8p-21, 0},
        {"lower bound rounds onto the centre", {-0x1p33 - 0x1p-19, -0x1p33, -0x1p33 + 0x1p-20}, -0x1p33, 0x1.3p-21, 0},
        // Centre on its own side of a long run of equal values: the search walks past it.
        {"run below the centre", {1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, 2.0, 1.0, 1},
        {"run above the centre", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.0, 1.5, 10},
        {"infinite radius", {-inf, -1, 0, 2, inf}, 0.0, inf, 3},
        {"infinite centre", {0, inf, inf}, inf, 1.0, 0},
        {"negative zero centre", {-0.0, 0.0, 1e-300}, -0.0, 1e-200, 3},
        {"NaN radius", {0, 1, 2}, 1.0, nan, 0},
        {"single value", {4.0}, 4.0, 1e-7, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(window(c.values, c.centre, c.eps), c.count) << c.what;   // the table itself
        expect_window_counts(c.values, c.centre, c.eps, c.what);
    }
}

TEST_F(KsgPieces, WindowCountsOnRandomTiedDataAtEveryPosition) {
    std::mt19937_64 gen(5);
    std::uniform_int_distribution<int> pick(0, 400);
    const double radii_choice[] = {1e-7, 0.25, 0.3, 1.0, 100.0};
    for (int round = 0; round < 30; ++round) {
        Sample s;
        const std::size_t n = 1 + static_cast<std::size_t>(pick(gen));
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<double>(pick(gen) % 9) * 0.25);
        const SortedIndex<std::uint64_t> m(view(s), kMarginalNanMessage);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(bits(m.values()[j]), bits(s[m.items()[j]]));
            if (j > 0) {
                ASSERT_LE(m.values()[j - 1], m.values()[j]);
            }
            const double eps = radii_choice[pick(gen) % 5];
            ASSERT_EQ(window_count_at(m.values().data(), n, j, eps), window(s, m.values()[j], eps))
                << "position " << j << " eps=" << eps;
        }
    }
}

// A WindowCounter starts its searches where the previous window's shape puts the ends,
// so a pass can feed it guesses that are far off in either direction: radii that jump
// by many orders of magnitude, zero, infinite and NaN radii (which teach it nothing),
// long runs of ties, infinite values, bounds that round onto the centre, and centres
// visited ascending, descending and at random. Every count must be the definition's.
TEST_F(KsgPieces, WindowCounterMatchesTheDefinitionWhateverItsGuesses) {
    std::mt19937_64 gen(17);
    struct Layout {
        std::string what;
        std::function<double(std::size_t)> value;
    };
    const std::vector<Layout> layouts = {
        {"evenly spaced", [](std::size_t i) { return static_cast<double>(i); }},
        {"runs of ties", [](std::size_t i) { return static_cast<double>(i / 37) * 0.25; }},
        {"clumps far apart", [](std::size_t i) { return static_cast<double>(i % 3) * 1e6 + static_cast<double>(i) * 1e-3; }},
        {"infinities at both ends",
         [](std::size_t i) { return i % 11 == 0 ? inf : (i % 13 == 0 ? -inf : static_cast<double>(i % 50)); }},
        {"near 2^33, where bounds round onto the centre",
         [](std::size_t i) { return 0x1p33 + static_cast<double>(i % 9) * 0x1p-19 - 0x1p-18; }},
    };
    const std::vector<double> radii = {1e-300, 0x1.8p-21, 0.1, 0.3, 1.0, 7.5, 40.0, 1e6, 1e300, 0.0, inf, nan};
    std::uniform_int_distribution<std::size_t> pick_radius(0, radii.size() - 1);
    for (const Layout& layout : layouts) {
        const std::size_t n = 600;
        Sample s(n);
        for (std::size_t i = 0; i < n; ++i) s[i] = layout.value((i * 7919) % n);   // unsorted
        const SortedIndex<std::uint32_t> m(view(s), kMarginalNanMessage);
        const double* v = m.values().data();
        std::vector<std::size_t> ascending(n);
        for (std::size_t j = 0; j < n; ++j) ascending[j] = j;
        std::vector<std::size_t> descending(ascending.rbegin(), ascending.rend());
        std::vector<std::size_t> shuffled = ascending;
        std::shuffle(shuffled.begin(), shuffled.end(), gen);
        for (const auto& [order, positions] : {std::pair<const char*, const std::vector<std::size_t>&>{"ascending", ascending},
                                               {"descending", descending},
                                               {"shuffled", shuffled}}) {
            WindowCounter counter;
            for (std::size_t j : positions) {
                const double eps = radii[pick_radius(gen)];
                ASSERT_EQ(counter.count_at(v, n, j, eps), window(s, v[j], eps))
                    << layout.what << ", " << order << ", position " << j << " eps=" << eps;
            }
            // Four at a time: the brackets follow the misses of the four before, so
            // wild radii send ends outside them and back to the gallop.
            constexpr std::size_t kLanes = WindowCounter::kLanes;
            WindowCounter lanes;
            for (std::size_t first = 0; first + kLanes <= n; first += kLanes) {
                std::size_t centres[kLanes];
                double eps[kLanes];
                std::uint64_t counts[kLanes];
                for (std::size_t c = 0; c < kLanes; ++c) {
                    centres[c] = positions[first + c];
                    eps[c] = radii[pick_radius(gen)];
                }
                lanes.count_four(v, n, centres, eps, counts);
                for (std::size_t c = 0; c < kLanes; ++c)
                    ASSERT_EQ(counts[c], window(s, v[centres[c]], eps[c]))
                        << layout.what << ", " << order << ", four at a time, position " << centres[c]
                        << " eps=" << eps[c];
            }
        }
        // One radius throughout, centres ascending: the guesses land close, so the ends
        // are found inside the brackets, by the bisections alone.
        for (const double eps : {0.3, 7.5, 40.0}) {
            constexpr std::size_t kLanes = WindowCounter::kLanes;
            WindowCounter lanes;
            for (std::size_t first = 0; first + kLanes <= n; first += kLanes) {
                const std::size_t centres[kLanes] = {first, first + 1, first + 2, first + 3};
                const double same[kLanes] = {eps, eps, eps, eps};
                std::uint64_t counts[kLanes];
                lanes.count_four(v, n, centres, same, counts);
                for (std::size_t c = 0; c < kLanes; ++c)
                    ASSERT_EQ(counts[c], window(s, v[centres[c]], eps))
                        << layout.what << ", one radius, position " << centres[c] << " eps=" << eps;
            }
        }
    }
}

TEST_F(KsgPieces, CountDigammaGivesTheSeriesBitsForEveryCount) {
    // Sample sizes whose tables are empty, one value long, and at the size bound.
    for (const std::size_t n : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{1000},
                                std::size_t{16 * 8192}, std::size_t{1} << 30}) {
        const CountDigamma psi(n);
        for (std::uint64_t m = 0; m < 20000; ++m)
            ASSERT_EQ(bits(psi(m)), bits(digamma_of_count(m))) << "n=" << n << " m=" << m;
        for (const std::uint64_t m : {std::uint64_t{1} << 20, std::uint64_t{1} << 40})
            ASSERT_EQ(bits(psi(m)), bits(digamma_of_count(m))) << "n=" << n << " m=" << m;
    }
}

TEST_F(KsgPieces, ItemTypeIsTheNarrowestThatNumbersTheSamples) {
    const auto width = [](std::size_t n) { return with_index_type(n, [](auto item) { return sizeof(item); }); };
    EXPECT_EQ(width(0), 4u);
    EXPECT_EQ(width(std::size_t{0xFFFFFFFF}), 4u);
    EXPECT_EQ(width(std::size_t{0x100000000}), 8u);
}

// The radius of every sample, by brute force.
void expect_radii(const std::vector<double>& got, const Points& p, std::uint64_t k, bool logarithm,
                  const std::string& what) {
    const std::vector<double> want = radii(p, k);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(bits(got[i]), bits(logarithm ? std::log(want[i]) : want[i])) << what << " k=" << k << " sample " << i;
}

TEST_F(KsgPieces, RadiusPassMatchesBruteForceIn2dAnd3d) {
    for (const DataSet& d : data_sets(300, 17)) {
        const KdTree<2> plane({d.x.data(), d.y.data()}, d.x.size());
        const KdTree<3> space({d.x.data(), d.y.data(), d.z.data()}, d.x.size());
        // Every k that takes a path of its own through the queries: the fixed
        // collectors up to 8, the sorted buffer up to 32, the heap beyond.
        for (std::uint64_t k : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 20u, 40u, 299u}) {
            std::vector<double> got(d.x.size(), -1.0);
            radius_pass<2>(plane, k, got.data());
            expect_radii(got, {&d.x, &d.y}, k, false, d.name);
            std::fill(got.begin(), got.end(), -1.0);
            radius_pass<3>(space, k, got.data());
            expect_radii(got, {&d.x, &d.y, &d.z}, k, false, d.name);
            std::fill(got.begin(), got.end(), -1.0);
            log_radius_pass<2>(plane, k, got.data());
            expect_radii(got, {&d.x, &d.y}, k, true, d.name);
        }
    }
}

TEST_F(KsgPieces, RadiusPassFloorsDuplicates) {
    // Five copies of one point: with k <= 4 the distance is 0, floored to 1e-7.
    const Sample x = {1, 1, 1, 1, 1, 9};
    const Sample y = {2, 2, 2, 2, 2, 9};
    const KdTree<2> plane({x.data(), y.data()}, x.size());
    std::vector<double> got(x.size());
    for (std::uint64_t k = 1; k < x.size(); ++k) {
        radius_pass<2>(plane, k, got.data());
        expect_radii(got, {&x, &y}, k, false, "duplicates");
    }
    radius_pass<2>(plane, 4, got.data());
    EXPECT_EQ(got, (std::vector<double>{1e-7, 1e-7, 1e-7, 1e-7, 1e-7, 8.0}));
}

TEST_F(KsgPieces, RadiiLandInSampleOrderOverManyChunks) {
    // Enough samples for the pool to split the pass; y = x makes the radius of sample
    // i a function of x alone, which a mix-up of storage and sample order would break.
    const DataSet d = data_sets(5000, 3)[0];
    const KdTree<2> plane({d.x.data(), d.x.data()}, d.x.size());
    std::vector<double> got(d.x.size(), -1.0);
    radius_pass<2>(plane, 1, got.data());
    expect_radii(got, {&d.x}, 1, false, "y = x");
}

// The chunks of the radius pass, the window counts and the plane counts, run as
// passes in one job beside the sorts or passes they do not wait for (as a small call
// runs them), give the arrays of the passes they come from, bit for bit, and leave
// the sorts whole.
TEST_F(KsgPieces, ChunkedPassesBesideSortsGiveThePassesArrays) {
    using Item = std::uint32_t;
    for (const std::size_t n : {std::size_t{9}, std::size_t{300}, std::size_t{5000}}) {
        for (const DataSet& d : data_sets(n, 23)) {
            const std::string what = d.name + " n=" + std::to_string(n);
            const KdTree<2> plane({d.x.data(), d.y.data()}, n);
            const std::uint64_t k = 3;
            std::vector<double> want_radii(n);
            radius_pass<2>(plane, k, want_radii.data());

            std::vector<double> radii(n, -1.0);
            SortedIndexBuild<Item> build_x(view(d.x), kMarginalNanMessage);
            SortedIndexBuild<Item> build_y(view(d.y), kMarginalNanMessage);
            ChunkedPass radius(n, radius_chunks<2>(plane, k, radii.data()));
            build_side_by_side({&build_x, &build_y, &radius});
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(radii[i]), bits(want_radii[i])) << what << " radius " << i;

            const SortedIndex<Item> sorted_x = build_x.take();
            const SortedIndex<Item> sorted_y = build_y.take();
            const SortedIndex<Item> whole_x(view(d.x), kMarginalNanMessage);
            for (std::size_t p = 0; p < n; ++p) {
                ASSERT_EQ(bits(sorted_x.values()[p]), bits(whole_x.values()[p])) << what << " sorted x at " << p;
                ASSERT_EQ(sorted_x.items()[p], whole_x.items()[p]) << what << " sorted x at " << p;
            }

            const KdTree<2> xz({d.x.data(), d.z.data()}, n);
            std::vector<Item> n_x(n, ~Item{0});
            std::vector<Item> n_y(n, ~Item{0});
            std::vector<Item> n_xz(n, ~Item{0});
            ChunkedPass count_x(n, WindowChunk<Item>{&sorted_x, radii.data(), n_x.data()});
            ChunkedPass count_y(n, WindowChunk<Item>{&sorted_y, radii.data(), n_y.data()});
            ChunkedPass count_xz(n, PlaneChunk<Item>{&xz, radii.data(), n_xz.data()});
            build_side_by_side({&count_xz, &count_x, &count_y});
            const auto want_x = window_counts(sorted_x, radii.data());
            const auto want_y = window_counts(sorted_y, radii.data());
            const auto want_xz = plane_counts<Item>(xz, radii.data());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(n_x[i], want_x[i]) << what << " n_x " << i;
                ASSERT_EQ(n_y[i], want_y[i]) << what << " n_y " << i;
                ASSERT_EQ(n_xz[i], want_xz[i]) << what << " n_xz " << i;
                // And the definition: values of x strictly within radii[i] of x[i], less itself.
                if (i % 61 == 0) {
                    ASSERT_EQ(n_x[i], neighbours(window(d.x, d.x[i], radii[i]))) << what << " n_x " << i;
                }
            }
        }
    }
}

// The three estimators composed from the pieces in the plainest order (ksg_sums.hpp):
// whichever way a call arranges the pieces into jobs, it must give these bits.
struct Composed {
    double mi, cmi, ii;
};

Composed composed(const DataSet& d, std::uint64_t k, bool norm) {
    using Item = std::uint32_t;
    const std::size_t n = d.x.size();
    std::vector<double> radii_xy(n);
    std::vector<double> radii_xyz(n);
    radius_pass<2>(KdTree<2>({d.x.data(), d.y.data()}, n), k, radii_xy.data());
    radius_pass<3>(KdTree<3>({d.x.data(), d.y.data(), d.z.data()}, n), k, radii_xyz.data());
    SortedIndex<Item> sx(view(d.x), kMarginalNanMessage);
    SortedIndex<Item> sy(view(d.y), kMarginalNanMessage);
    SortedIndex<Item> sz(view(d.z), kMarginalNanMessage);
    const KdTree<2> xz({d.x.data(), d.z.data()}, n);
    const KdTree<2> yz({d.y.data(), d.z.data()}, n);
    const double s_mi = velmarquist::info::marginal_sum(window_counts(sx, radii_xy.data()),
                                                        window_counts(sy, radii_xy.data()), n);
    const double s_cmi = velmarquist::info::conditional_sum(window_counts(sz, radii_xyz.data()),
                                                            plane_counts<Item>(xz, radii_xyz.data()),
                                                            plane_counts<Item>(yz, radii_xyz.data()), n);
    const double raw_mi = mi_estimate(k, n, s_mi);
    const double raw_cmi = cmi_estimate(k, n, s_cmi);
    Composed out{clamped(raw_mi), clamped(raw_cmi), raw_cmi - raw_mi};
    if (!norm) return out;
    const auto plane_h = [&](const KdTree<2>& plane) {
        std::vector<double> logs(n);
        log_radius_pass<2>(plane, k, logs.data());
        double t = -0.0;
        for (const double v : logs) t = t + v;
        return entropy_2d_estimate(t, n, k);
    };
    const double h_x = velmarquist::info::entropy_estimate_1d(std::move(sx), k);
    const double h_y = velmarquist::info::entropy_estimate_1d(std::move(sy), k);
    const double h_z = velmarquist::info::entropy_estimate_1d(std::move(sz), k);
    out.mi = capped_normalisation(out.mi, std::sqrt(h_x * h_y));
    out.cmi = capped_normalisation(out.cmi, std::sqrt((plane_h(yz) - h_z) * (plane_h(xz) - h_z)));
    out.ii = ii_normalisation(out.ii, raw_mi, raw_cmi);
    return out;
}

// Calls just below the size from which the marginals are sorted in pieces run their
// passes beside each other and beside the sorts; calls from that size on run them
// one after the other. Both give the composed bits.
TEST_F(KsgPieces, EstimatorsOnEitherSideOfThePiecedSortSizeGiveTheComposedBits) {
    for (const std::size_t n : {velmarquist::neighbours::kPiecedSortMin - 1, velmarquist::neighbours::kPiecedSortMin}) {
        const DataSet d = data_sets(n, 31)[0];
        for (const bool norm : {false, true}) {
            const std::string what = d.name + " n=" + std::to_string(n) + (norm ? " normalised" : "");
            const Composed want = composed(d, 3, norm);
            EXPECT_EQ(bits(velmarquist::info::ksg_mi(view(d.x), view(d.y), 3, norm).value()), bits(want.mi)) << what;
            EXPECT_EQ(bits(velmarquist::info::ksg_cmi(view(d.x), view(d.y), view(d.z), 3, norm).value()),
                      bits(want.cmi)) << what;
            EXPECT_EQ(bits(velmarquist::info::ksg_ii(view(d.x), view(d.y), view(d.z), 3, norm).value()), bits(want.ii))
                << what;
        }
    }
}

TEST_F(KsgPieces, ScalarFormulas) {
    EXPECT_EQ(floored(0.0), 1e-7);
    EXPECT_EQ(floored(nan), 1e-7);
    EXPECT_EQ(floored(1e-8), 1e-7);
    EXPECT_EQ(floored(2e-7), 2e-7);
    EXPECT_EQ(neighbours(0), 0u);
    EXPECT_EQ(neighbours(1), 0u);
    EXPECT_EQ(neighbours(7), 6u);

    const double psi3 = digamma(3.0);
    const double psi10 = digamma(10.0);
    EXPECT_EQ(bits(mi_estimate(3, 10, 25.0)), bits((psi3 + psi10) - 25.0 / 10.0));
    EXPECT_EQ(bits(cmi_estimate(3, 10, -25.0)), bits(-25.0 / 10.0 + psi3));
    EXPECT_EQ(bits(entropy_2d_estimate(-4.5, 10, 3)), bits((-4.5 + -4.5) / 10.0 + ((psi10 - psi3) + ln_4)));

    EXPECT_EQ(bits(clamped(-0.0)), bits(0.0));
    EXPECT_EQ(bits(clamped(nan)), bits(0.0));
    EXPECT_EQ(clamped(-2.0), 0.0);
    EXPECT_EQ(clamped(0.25), 0.25);
}

TEST_F(KsgPieces, NormalisationBranches) {
    struct Case {
        const char* what;
        double estimate, denominator, expected;
    };
    const Case capped_cases[] = {
        {"usable denominator", 0.5, 2.0, 0.25},
        {"capped at one", 3.0, 2.0, 1.0},
        {"at the floor", 1e-10 / 4, 1e-10, 0.25},
        {"below the floor", 0.5, 0.99e-10, 0.5},
        {"zero", 0.5, 0.0, 0.5},
        {"infinite", 0.5, inf, 0.5},
        {"NaN (root of a negative product)", 0.5, std::sqrt(-1.0), 0.5},
        {"unnormalised may exceed one", 2.5, 1e-12, 2.5},
    };
    for (const Case& c : capped_cases) EXPECT_EQ(capped_normalisation(c.estimate, c.denominator), c.expected) << c.what;

    struct IiCase {
        const char* what;
        double ii, mi, cmi, expected;
    };
    const IiCase ii_cases[] = {
        {"plain", 0.5, -0.25, 0.25, 0.5 / 0.5},
        {"negative", -0.75, 1.0, 0.25, -0.75 / 1.25},
        {"below the floor gives exactly zero", 4e-11, 3e-11, 5e-11, 0.0},
        {"at the floor divides", 1e-10 / 4, 1e-10 / 2, 1e-10 / 2, 0.25},
    };
    for (const IiCase& c : ii_cases) EXPECT_EQ(bits(ii_normalisation(c.ii, c.mi, c.cmi)), bits(c.expected)) << c.what;
    EXPECT_EQ(ii_normalisation(1e-11, 1e-11, 0.0), 0.0);
    EXPECT_TRUE(std::isnan(ii_normalisation(1.0, nan, 1.0)));   // a NaN d divides
}

}  // namespace

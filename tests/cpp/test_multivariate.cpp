// The multivariate estimators (info/multivariate.hpp) against an O(n^2) transcription
// of their formulas, over one to six columns per side and wider spaces, with ties,
// duplicate rows and constant columns; their one-column results against kl_h, kl_s,
// ksg_mi and ksg_cmi; the same bits for every number of workers; their checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "info/multivariate.hpp"
#include "ksg_test_support.hpp"
#include "pool/worker_pool.hpp"

namespace {

using ksg_test::as_float;
using ksg_test::bits;
using ksg_test::less_one;
using ksg_test::Points;
using ksg_test::psi_count;
using ksg_test::Sample;
using velmarquist::SampleView;
using velmarquist::info::digamma;
using velmarquist::info::Estimate;

// A sample of several columns.
using Block = std::vector<Sample>;

// Each entry comes from ksg_test::view on the matching column, in block order, so the block is
// kept alive for as long as its views are used.
std::vector<SampleView> views(const Block& b) {
    std::vector<SampleView> out;
    for (const Sample& c : b) out.push_back(ksg_test::view(c));
    return out;
}

// Joins the columns of several blocks into one space, in the order the blocks are given. Only
// addresses are stored, so the blocks must outlive the result and must not be resized while it is
// in use.
Points points(std::initializer_list<const Block*> blocks) {
    Points out;
    for (const Block* b : blocks) {
        for (const Sample& c : *b) out.push_back(&c);
    }
    return out;
}

// Points of a space within eps of point i, itself included: the window rule on a
// single column (bounds in float64), the distance rule on several.
std::uint64_t space_count(const Points& space, std::size_t i, double eps) {
    if (space.size() == 1) return ksg_test::window(*space[0], (*space[0])[i], eps);
    return ksg_test::within(space, i, eps);
}

double sum_of(const std::vector<double>& t) {
    // Floating-point addition is not associative, so a comparison of bits needs the same order of
    // additions on both sides. Up to kSumGrain terms are added one after the other, longer lists
    // in groups; a change to how the estimators split their sums has to be mirrored here.
    return t.size() <= velmarquist::pool::kSumGrain ? ksg_test::sequential_sum(t) : ksg_test::grouped_sum(t);
}

// The transcriptions: local terms in the estimators' order of operations.
std::vector<double> entropy_terms(const Points& x, std::uint64_t k) {
    const std::vector<double> r = ksg_test::radii(x, k);
    const double d = as_float(x.size());
    // The part of a term that is the same for every row. With n = 90, k = 1 and d = 2 it is about
    // 4.494 + 0.577 + 1.386 = 6.458; a row of radius 0.5 then gets log(0.5) * 2 + 6.458, about
    // 5.071. A radius of 0 makes the logarithm, and with it the term, minus infinity.
    const double w = (digamma(as_float(r.size())) - digamma(static_cast<double>(k))) + d * ksg_test::ln_2;
    std::vector<double> t;
    for (double v : r) t.push_back(std::log(v) * d + w);
    return t;
}

// The mean is computed apart from entropy_terms because it rounds differently: the logarithms are
// summed bare and multiplied by d once, after the sum, where the terms multiply each one.
// Averaging the terms could differ in the last bits.
double entropy_value(const Points& x, std::uint64_t k) {
    const std::vector<double> r = ksg_test::radii(x, k);
    // Negative zero is the exact identity of IEEE addition: it leaves the first logarithm
    // unchanged whatever its sign, whereas a start of +0.0 would turn a first value of -0.0 into
    // +0.0.
    double t = -0.0;
    // Added in row order at every size, without the switch to groups that sum_of makes; the tests
    // call this function with at most 400 rows.
    for (double v : r) t = t + std::log(v);
    const double n = as_float(r.size());
    const double d = as_float(x.size());
    return (t * d) / n + ((digamma(n) - digamma(static_cast<double>(k))) + d * ksg_test::ln_2);
}

std::vector<double> mi_sums(const Block& x, const Block& y, std::uint64_t k) {
    const Points px = points({&x});
    const Points py = points({&y});
    // The radius of each row is taken once, in the joint space of x and y, and then used to count
    // neighbours in x alone and in y alone.
    const std::vector<double> eps = ksg_test::radii(points({&x, &y}), k);
    std::vector<double> t;
    for (std::size_t i = 0; i < eps.size(); ++i) {
        // Only the part that varies by row is kept. The callers subtract it from psi(k) + psi(n),
        // either row by row for the local terms or after averaging for the estimate.
        t.push_back(psi_count(less_one(space_count(px, i, eps[i]))) + psi_count(less_one(space_count(py, i, eps[i]))));
    }
    return t;
}

std::vector<double> cmi_sums(const Block& x, const Block& y, const Block& z, std::uint64_t k) {
    const Points pz = points({&z});
    const Points pxz = points({&x, &z});
    const Points pyz = points({&y, &z});
    const std::vector<double> eps = ksg_test::radii(points({&x, &y, &z}), k);
    std::vector<double> t;
    for (std::size_t i = 0; i < eps.size(); ++i) {
        const double n_z = psi_count(less_one(space_count(pz, i, eps[i])));
        const double n_xz = psi_count(less_one(space_count(pxz, i, eps[i])));
        const double n_yz = psi_count(less_one(space_count(pyz, i, eps[i])));
        // These three names hold psi_count results, not the counts themselves. The brackets fix
        // the order of the two subtractions, which decides the last bits of the result.
        t.push_back((n_z - n_xz) - n_yz);
    }
    return t;
}

// Data of n rows: side b has `widths[b]` columns, each side built from the one before
// so that the counts are not trivial.
enum class Kind { normal, ties, duplicates, constant };

std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::normal: return "normal";
        case Kind::ties: return "ties";
        case Kind::duplicates: return "duplicates";
        case Kind::constant: return "constant";
    }
    return "?";
}

// Makes one block per entry of widths, each drawn around the block before it, so the order of the
// widths decides which side depends on which. The same arguments give the same data, which lets
// the tests regenerate a data set for another k. Widths must be at least 1, since a later side
// takes its column number modulo the width before it.
std::vector<Block> data(Kind kind, std::size_t n, std::vector<std::size_t> widths, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> small(0, 3);
    // Duplicates: every third row repeats the one before it, exactly.
    auto value = [&](std::size_t, double base) {
        // Whole numbers only, so equal distances are common: the first side takes values 0 to 3,
        // the second 0 to 6 and the third 0 to 9.
        if (kind == Kind::ties) return static_cast<double>(small(gen)) + std::round(base);
        return 0.7 * base + normal(gen);
    };
    std::vector<Block> out;
    for (std::size_t b = 0; b < widths.size(); ++b) {
        Block block(widths[b], Sample(n));
        for (std::size_t c = 0; c < widths[b]; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                // A side wider than the one before reuses its columns in turn: five columns after
                // two are built on columns 0, 1, 0, 1, 0. The first side has nothing to build on
                // and starts from 0.
                const double base = b == 0 ? 0.0 : out[b - 1][c % widths[b - 1]][i];
                block[c][i] = value(i, base);
                // Row 2 copies row 1, row 5 copies row 4, and so on. The remainder 2 means i is at
                // least 2, so i - 1 exists and is already final. As every column of every side
                // copies the same rows, the duplicates survive in the joint spaces too.
                if (kind == Kind::duplicates && i % 3 == 2) block[c][i] = block[c][i - 1];
            }
            // A constant column on every side.
            if (kind == Kind::constant && c == 0) block[c].assign(n, 5.0);
        }
        out.push_back(std::move(block));
    }
    return out;
}

const Kind kKinds[] = {Kind::normal, Kind::ties, Kind::duplicates, Kind::constant};

// The size is checked before the terms are indexed. A failed ASSERT returns from this helper only,
// so the calling test goes on to its next comparison.
void expect_same_terms(const Estimate& got, const std::vector<double>& want, const std::string& label) {
    ASSERT_TRUE(got.local) << label;
    ASSERT_EQ(got.terms.size, want.size()) << label;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(bits(got.terms.data[i]), bits(want[i])) << label << " term " << i;
    }
}

class Multivariate : public ::testing::Test {};

// (columns of x, columns of y) for mutual_info; entropy takes x alone.
class MultivariatePairs : public Multivariate, public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {};

TEST_P(MultivariatePairs, MatchTheTranscription) {
    const auto [dx, dy] = GetParam();
    for (Kind kind : kKinds) {
        for (std::uint64_t k : {1u, 4u}) {
            for (std::size_t n : {std::size_t{90}, std::size_t{400}}) {
                // The seed differs for every pair of widths and size: dy stays below 7, so 7 * dx
                // + dy never repeats, and the seeds for 90 rows (98 to 138) stay clear of those
                // for 400 (408 to 448). The kinds and the values of k share a seed.
                const std::vector<Block> d = data(kind, n, {dx, dy}, 7 * dx + dy + n);
                const std::vector<SampleView> x = views(d[0]);
                const std::vector<SampleView> y = views(d[1]);
                const std::string label = kind_name(kind) + " k=" + std::to_string(k) + " n=" + std::to_string(n);

                const auto h = velmarquist::info::entropy(x, k, false);
                ASSERT_TRUE(h) << label << ": " << h.error();
                EXPECT_EQ(bits(h.value().value), bits(entropy_value(points({&d[0]}), k))) << label;
                expect_same_terms(velmarquist::info::entropy(x, k, true).value(), entropy_terms(points({&d[0]}), k),
                                  "entropy " + label);

                const std::vector<double> sums = mi_sums(d[0], d[1], k);
                // For k = 4 and n = 90 this is about 1.256 + 4.494 = 5.750, so a row whose sum is
                // 5.0 has a local term of about 0.750.
                const double psi = digamma(static_cast<double>(k)) + digamma(as_float(n));
                const auto mi = velmarquist::info::mutual_info(x, y, k, false);
                ASSERT_TRUE(mi) << label << ": " << mi.error();
                EXPECT_EQ(bits(mi.value().value), bits(psi - sum_of(sums) / as_float(n))) << label;
                std::vector<double> local;
                for (double s : sums) local.push_back(psi - s);
                expect_same_terms(velmarquist::info::mutual_info(x, y, k, true).value(), local, "mi " + label);
            }
        }
    }
}

// The end of Range is excluded, so this covers all 36 pairs of 1 to 6 columns, with joint spaces
// of 2 to 12.
INSTANTIATE_TEST_SUITE_P(OneToSixColumns, MultivariatePairs,
                         ::testing::Combine(::testing::Range<std::size_t>(1, 7), ::testing::Range<std::size_t>(1, 7)));

class MultivariateTriples : public Multivariate,
                            public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t, std::size_t>> {};

TEST_P(MultivariateTriples, MatchTheTranscription) {
    const auto [dx, dy, dz] = GetParam();
    for (Kind kind : kKinds) {
        for (std::uint64_t k : {1u, 3u}) {
            const std::size_t n = 300;
            // z is generated first, so x is built on z and y on x. The blocks therefore come back
            // as z, x, y, while cmi_sums takes x, y, z; hence the indices 1, 2, 0 below.
            const std::vector<Block> d = data(kind, n, {dz, dx, dy}, 100 * dx + 10 * dy + dz);
            const std::vector<SampleView> z = views(d[0]);
            const std::vector<SampleView> x = views(d[1]);
            const std::vector<SampleView> y = views(d[2]);
            const std::string label = kind_name(kind) + " k=" + std::to_string(k);
            const std::vector<double> sums = cmi_sums(d[1], d[2], d[0], k);
            const double psi_k = digamma(static_cast<double>(k));
            const auto cmi = velmarquist::info::conditional_mutual_info(x, y, z, k, false);
            ASSERT_TRUE(cmi) << label << ": " << cmi.error();
            // The sums already carry their signs, so psi(k) is added here, where mutual
            // information subtracts the mean from its constant; no psi(n) enters. The addition
            // comes after the division, as one last rounding.
            EXPECT_EQ(bits(cmi.value().value), bits(sum_of(sums) / as_float(n) + psi_k)) << label;
            std::vector<double> local;
            for (double s : sums) local.push_back(s + psi_k);
            expect_same_terms(velmarquist::info::conditional_mutual_info(x, y, z, k, true).value(), local,
                              "cmi " + label);
        }
    }
}

// Every width from 1 to 6 on each side appears; the wider spaces (13 and 18 columns)
// are indexed in padded trees. A z of at least three times the columns of x and of y
// (1, 1 | 3; 1, 1 | 4; 2, 2 | 6) is counted in one walk of its tree, the others in the
// trees of the joined spaces.
INSTANTIATE_TEST_SUITE_P(OneToSixColumns, MultivariateTriples,
                         ::testing::Values(std::tuple{1, 1, 1}, std::tuple{1, 1, 3}, std::tuple{2, 2, 1},
                                           std::tuple{2, 3, 4}, std::tuple{4, 1, 2}, std::tuple{5, 5, 3},
                                           std::tuple{3, 6, 1}, std::tuple{6, 6, 6}, std::tuple{1, 2, 5},
                                           std::tuple{1, 1, 4}, std::tuple{2, 2, 6}));

TEST_F(Multivariate, WideSpacesMatchTheTranscription) {
    // 9, 11, 33 and 64 columns: between compiled tree dimensions and at the widest.
    for (std::size_t d : {9u, 11u, 33u, 64u}) {
        // Splits d into two sides that differ by at most one column: 9 gives 4 and 5, 33 gives 16
        // and 17. The constants 3.0 and 120.0 below must follow k and this row count.
        const std::vector<Block> b = data(Kind::normal, 120, {d / 2, d - d / 2}, d);
        const std::vector<SampleView> x = views(b[0]);
        const std::vector<SampleView> y = views(b[1]);
        const double psi = digamma(3.0) + digamma(120.0);
        EXPECT_EQ(bits(velmarquist::info::mutual_info(x, y, 3, false).value().value),
                  bits(psi - sum_of(mi_sums(b[0], b[1], 3)) / 120.0))
            << d;
        // Entropy takes a single set of columns, so both sides are copied into one block to reach
        // the full width d.
        Block all = b[0];
        all.insert(all.end(), b[1].begin(), b[1].end());
        EXPECT_EQ(bits(velmarquist::info::entropy(views(all), 3, false).value().value),
                  bits(entropy_value(points({&all}), 3)))
            << d;
    }
}

// One column a side: the very bits of the one-column estimators (ksg_mi and ksg_cmi
// clamp their raw estimates at 0; at 3000 rows the sums run on the pool).
TEST_F(Multivariate, OneColumnIsTheFixedEstimators) {
    for (const ksg_test::DataSet& s : ksg_test::data_sets(3000, 21)) {
        const SampleView x[] = {ksg_test::view(s.x)};
        const SampleView y[] = {ksg_test::view(s.y)};
        const SampleView z[] = {ksg_test::view(s.z)};
        for (std::uint64_t k : {1u, 3u}) {
            const std::string label = s.name + " k=" + std::to_string(k);
            EXPECT_EQ(bits(velmarquist::info::entropy(x, k, false).value().value),
                      bits(velmarquist::info::kl_h(x[0], k).value()))
                << label;
            const velmarquist::DoubleBuffer kl_s = velmarquist::info::kl_s(x[0], k).value();
            expect_same_terms(velmarquist::info::entropy(x, k, true).value(),
                              std::vector<double>(kl_s.data.get(), kl_s.data.get() + kl_s.size), "kl_s " + label);
            const double mi = velmarquist::info::mutual_info(x, y, k, false).value().value;
            // The clamp hides how far below 0 a raw estimate lies; the check of the mean below
            // uses the unclamped value.
            EXPECT_EQ(bits(ksg_test::clamp(mi)), bits(velmarquist::info::ksg_mi(x[0], y[0], k, false).value())) << label;
            const double cmi = velmarquist::info::conditional_mutual_info(x, y, z, k, false).value().value;
            EXPECT_EQ(bits(ksg_test::clamp(cmi)), bits(velmarquist::info::ksg_cmi(x[0], y[0], z[0], k, false).value()))
                << label;
            // The local terms take the general path; their mean is the estimate.
            const Estimate local = velmarquist::info::mutual_info(x, y, k, true).value();
            double mean = 0.0;
            for (std::size_t i = 0; i < local.terms.size; ++i) mean += local.terms.data[i];
            // A plain sum in row order rounds differently from the estimator's, so this is a
            // tolerance and not a comparison of bits: absolute near 0, relative for large values,
            // 1.5e-12 at an estimate of 0.5. The divisor is the row count given to data_sets.
            EXPECT_NEAR(mean / 3000.0, mi, 1e-12 * (1.0 + std::fabs(mi))) << label;
        }
    }
}

TEST_F(Multivariate, SameBitsForEveryWorkerCount) {
    const std::vector<Block> d = data(Kind::normal, 20000, {3, 2, 2}, 5);
    const std::vector<SampleView> z = views(d[0]);
    const std::vector<SampleView> x = views(d[1]);
    const std::vector<SampleView> y = views(d[2]);
    auto run = [&](unsigned workers) {
        // Lives until the lambda returns, so every estimate below is made while the limit object
        // exists.
        const velmarquist::pool::WorkerLimit limit(workers);
        std::vector<double> out;
        out.push_back(velmarquist::info::mutual_info(x, y, 4, false).value().value);
        out.push_back(velmarquist::info::conditional_mutual_info(x, y, z, 4, false).value().value);
        out.push_back(velmarquist::info::entropy(x, 4, false).value().value);
        // One column of x and of y against z's three: the counts of one walk of z's tree.
        const std::span<const SampleView> x1 = std::span<const SampleView>(x).first(1);
        const std::span<const SampleView> y1 = std::span<const SampleView>(y).first(1);
        out.push_back(velmarquist::info::conditional_mutual_info(x1, y1, z, 4, false).value().value);
        const Estimate local = velmarquist::info::conditional_mutual_info(x, y, z, 4, true).value();
        // An index reported by a mismatch reads as follows: 0 is mutual information, 1
        // conditional, 2 entropy, 3 the conditional one with single columns, and from 4 on the
        // local term of row i - 4.
        out.insert(out.end(), local.terms.data.get(), local.terms.data.get() + local.terms.size);
        return out;
    };
    const std::vector<double> all = run(0);
    for (unsigned workers : {1u, 2u, 3u}) {
        const std::vector<double> some = run(workers);
        ASSERT_EQ(some.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(bits(some[i]), bits(all[i])) << workers << " at " << i;
    }
}

TEST_F(Multivariate, Checks) {
    const Sample a{0.0, 1.0, 2.0, 3.0};
    const Sample b{0.0, 1.0, 2.0};
    const Sample nan{0.0, std::nan(""), 2.0, 3.0};
    const Sample inf{0.0, 1.0, HUGE_VAL, 3.0};
    const Sample empty;
    // The names four and three give the number of rows, not of columns: four has two columns of 4
    // values, three has one column of 3. With 4 rows, k = 4 is the smallest k refused for being
    // too large.
    const SampleView four[] = {ksg_test::view(a), ksg_test::view(a)};
    const SampleView three[] = {ksg_test::view(b)};
    const SampleView with_nan[] = {ksg_test::view(a), ksg_test::view(nan)};
    const SampleView with_inf[] = {ksg_test::view(inf)};
    const SampleView none[] = {ksg_test::view(empty)};
    const SampleView uneven[] = {ksg_test::view(a), ksg_test::view(b)};
    // One column over the limit of 64. Together with two columns each for the other two sides it
    // gives the 69 of the joint message.
    const std::vector<SampleView> wide(65, ksg_test::view(a));
    // Columns long enough for the pool to check in chunks; the last value, and one value
    // of a strided column, refused.
    Sample big(300000, 1.0);
    Sample big_nan = big;
    big_nan.back() = std::nan("");
    Sample twice_big(600000, 2.0);
    // With a stride of two doubles this is row 123457 of the view. A reader that ignored the
    // stride would stop at element 299999 and still meet it, but would also read the odd elements,
    // which are not part of the column.
    twice_big[2 * 123457] = -HUGE_VAL;
    const SampleView long_columns[] = {ksg_test::view(big), ksg_test::view(big)};
    const SampleView long_nan[] = {ksg_test::view(big), ksg_test::view(big_nan)};
    // The stride is in bytes: 16 here, so 300000 rows span the 600000 doubles and the last one
    // read is element 599998.
    const SampleView long_strided[] = {SampleView(twice_big.data(), 300000, 2 * sizeof(double))};
    const velmarquist::info::Columns no_columns;
    using velmarquist::info::conditional_mutual_info;
    using velmarquist::info::entropy;
    using velmarquist::info::mutual_info;
    // The calls run while the array is initialised, before the loop compares anything. Messages
    // must match exactly; the three escaped bytes are the UTF-8 form of the less-than-or-equal
    // sign.
    const struct {
        velmarquist::Result<Estimate> result;
        const char* message;
    } cases[] = {
        {entropy(no_columns, 1, false), "x must have at least one column"},
        {mutual_info(four, no_columns, 1, false), "y must have at least one column"},
        {conditional_mutual_info(four, four, no_columns, 1, false), "z must have at least one column"},
        {entropy(uneven, 1, false), "x's columns must have same length"},
        {mutual_info(four, three, 1, false), "x and y must have same length"},
        {conditional_mutual_info(four, four, three, 1, false), "x, y and z must have same length"},
        {entropy(none, 1, false), "arrays must be non-empty"},
        {mutual_info(four, four, 4, false), "k must satisfy 1 \xE2\x89\xA4 k < n (got k=4, n=4)"},
        {entropy(four, 0, false), "k must satisfy 1 \xE2\x89\xA4 k < n (got k=0, n=4)"},
        {entropy(wide, 1, false), "x has 65 columns; at most 64 are supported"},
        {conditional_mutual_info(wide, four, four, 1, false), "x, y and z have 69 columns together; at most 64 are supported"},
        {mutual_info(four, with_nan, 1, false), "y contains NaN or infinity"},
        {conditional_mutual_info(four, four, with_inf, 1, false), "z contains NaN or infinity"},
        {mutual_info(long_columns, long_nan, 1, false), "y contains NaN or infinity"},
        {conditional_mutual_info(long_columns, long_columns, long_strided, 1, false), "z contains NaN or infinity"},
        // The checks read values last: a k out of range wins over a NaN.
        {mutual_info(with_nan, four, 9, false), "k must satisfy 1 \xE2\x89\xA4 k < n (got k=9, n=4)"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.message;
        EXPECT_EQ(c.result.error(), c.message);
    }
}

}  // namespace

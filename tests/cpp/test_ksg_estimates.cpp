// The values of ksg_mi, ksg_cmi and ksg_ii: worked small cases, the rounding and
// normalisation branches, and agreement with the O(n^2) transcription of
// ksg_test_support.hpp on varied data (bit for bit against the pool's grouping, and
// within 1e-12 against plain sequential sums).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "ksg_test_support.hpp"

namespace {

using namespace ksg_test;
using velmarquist::info::kl_h;
using velmarquist::info::ksg_cmi;
using velmarquist::info::ksg_ii;
using velmarquist::info::ksg_mi;

constexpr double inf = std::numeric_limits<double>::infinity();

// The marginal entropy the normalisations use: kl_h's estimate.
double marginal_entropy(const Sample& x, std::uint64_t k) { return kl_h(view(x), k).value(); }

class KsgEstimates : public ::testing::Test {};

double mi(const Sample& x, const Sample& y, std::uint64_t k, bool norm) { return ksg_mi(view(x), view(y), k, norm).value(); }
double cmi(const Sample& x, const Sample& y, const Sample& z, std::uint64_t k, bool norm) {
    return ksg_cmi(view(x), view(y), view(z), k, norm).value();
}
double ii(const Sample& x, const Sample& y, const Sample& z, std::uint64_t k, bool norm) {
    return ksg_ii(view(x), view(y), view(z), k, norm).value();
}

void expect_close(double got, double want, const std::string& what) {
    if (std::isinf(want) || want == 0.0) {
        EXPECT_EQ(got, want) << what;
        return;
    }
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

TEST_F(KsgEstimates, WorkedCases) {
    const double psi1 = digamma(1.0), psi2 = digamma(2.0);
    const Sample two = {0, 1}, four = {0, 1, 2, 3};
    const Sample y17 = {3, 1, 0, 2}, y_anti = {1, 3, 0, 2};
    const Sample z0 = {0, 0}, z5 = {5, 5, 5, 5};
    const Sample dup = {0.5, 0.5}, dup_big = {1e10, 1e10};
    struct Case {
        const char* what;
        double got, want, tolerance;
    };
    const Case cases[] = {
        {"mi x = y = [0, 1]", mi(two, two, 1, false), 1.0, 1e-15},
        {"mi x = y = [0, 1] normalised", mi(two, two, 1, true), 1.0 / (1.0 + ln_2), 1e-15},
        {"mi counts leave out values at eps", mi(four, y17, 1, false), 17.0 / 24.0, 1e-15},
        {"mi x = y = [0, 1, 2, 3]", mi(four, four, 1, false), 1.0 + 1.0 / 2 + 1.0 / 3, 1e-15},
        {"mi raw -2/3 clamps to zero", mi(four, y_anti, 1, false), 0.0, 0.0},
        // Duplicates: eps = 1e-7; near 0.5 each window holds both values, near 1e10 it
        // rounds shut and holds none.
        {"mi duplicate pair", mi(dup, dup, 1, false), 0.0, 0.0},
        {"mi duplicate pair near 1e10", mi(dup_big, dup_big, 1, false), psi2 - psi1, 0.0},
        {"cmi x = y = [0, 1], z = [0, 0]", cmi(two, two, z0, 1, false), 1.0, 1e-15},
        {"cmi normalised", cmi(two, two, z0, 1, true), 0.0594840, 1e-7},
        {"cmi constant z is mi", cmi(four, y17, z5, 1, false), 17.0 / 24.0, 1e-15},
        {"cmi raw -2/3 clamps to zero", cmi(four, y_anti, z5, 1, false), 0.0, 0.0},
        // II = CMI - MI: with a constant z both terms are the raw MI, unclamped.
        {"ii constant z", ii(four, y17, z5, 1, false), 0.0, 1e-15},
        {"ii x = y = [0, 1], z = [0, 0]", ii(two, two, z0, 1, false), 0.0, 1e-15},
        {"ii constant z, anti-ordered", ii(four, y_anti, z5, 1, true), 0.0, 0.0},
        // Duplicate triples, eps = 1e-7. Near 0.5 every count holds both samples: MI and
        // CMI are both psi(1) - psi(2) = -1. Near 1e10 the plane counts still hold both
        // (distance 0 < 1e-7) but the windows round shut: MI = psi(2) - psi(1) = 1 and
        // CMI = 2 (psi(1) - psi(2)) = -2.
        {"ii duplicate triple", ii(dup, dup, dup, 1, false), 0.0, 1e-15},
        {"ii duplicate triple near 1e10", ii(dup_big, dup_big, dup_big, 1, false), -3.0, 1e-15},
        {"cmi duplicate triple near 1e10 clamps", cmi(dup_big, dup_big, dup_big, 1, false), 0.0, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, c.tolerance) << c.what;

    // MI = 0 exactly (n_x = 0, n_y = 1 for both samples) and CMI within rounding of 0:
    // |MI| + |CMI| < 1e-10, so the normalised interaction information is exactly 0.0.
    const Sample y0 = {0, 0};
    ASSERT_LT(std::fabs(raw_mi(two, y0, 1, sequential_sum)) + std::fabs(raw_cmi(two, y0, z0, 1, sequential_sum)), 1e-10);
    EXPECT_LT(std::fabs(ii(two, y0, z0, 1, false)), 1e-15);
    EXPECT_EQ(bits(ii(two, y0, z0, 1, true)), bits(0.0));

    // The entropies behind the normalised cmi case, from their formulas.
    const double h_z = (psi2 - psi1) + ln_2 + std::log(1e-7);
    const double h_xz = 1.0 + ln_4;
    EXPECT_NEAR(h_z, -14.424948, 1e-6);
    EXPECT_NEAR(cmi(two, two, z0, 1, true), 1.0 / (h_xz - h_z), 1e-14);
    EXPECT_NEAR(1.0 / (h_xz - h_z), 1.0 / 16.811243, 1e-8);
}

TEST_F(KsgEstimates, IiKeepsTheSignsOfItsTerms) {
    // z = y: conditioning on y leaves nothing, so CMI is strongly negative against MI.
    std::mt19937_64 gen(8);
    std::normal_distribution<double> normal;
    Sample x(400), y(400);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = normal(gen);
        y[i] = x[i] + 0.3 * normal(gen);
    }
    const double raw_mi = ksg_test::raw_mi(x, y, 3, grouped_sum);
    const double raw_cmi = ksg_test::raw_cmi(x, y, y, 3, grouped_sum);
    ASSERT_GT(raw_mi, 0.5);
    ASSERT_LT(raw_cmi, raw_mi);
    EXPECT_EQ(ii(x, y, y, 3, false), raw_cmi - raw_mi);
    EXPECT_LT(ii(x, y, y, 3, false), 0.0);
    const double normalised = ii(x, y, y, 3, true);
    EXPECT_EQ(normalised, (raw_cmi - raw_mi) / (std::fabs(raw_mi) + std::fabs(raw_cmi)));
    EXPECT_GE(normalised, -1.0);
}

TEST_F(KsgEstimates, MiNormalisationFallsBackToThePlainEstimate) {
    std::mt19937_64 gen(21);
    std::normal_distribution<double> normal;
    Sample x(300), y(300);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = normal(gen);
        y[i] = x[i] + 0.1 * normal(gen);
    }
    // Usable denominator: the result is capped at one.
    ASSERT_GT(mi(x, x, 3, false), 1.0);
    ASSERT_GT(std::sqrt(marginal_entropy(x, 3) * marginal_entropy(x, 3)), 1e-10);
    EXPECT_EQ(mi(x, x, 3, true), 1.0);

    // Negative product: x shrunk until its entropy is negative while y's stays positive.
    Sample small = x;
    for (double& v : small) v *= 1e-3;
    ASSERT_LT(marginal_entropy(small, 3), 0.0);
    ASSERT_GT(marginal_entropy(y, 3), 0.0);
    EXPECT_EQ(mi(small, y, 3, true), mi(small, y, 3, false));

    // Denominator below 1e-10: x = y scaled so that its entropy is within rounding of 0.
    Sample flat = x;
    for (int step = 0; step < 3; ++step) {
        const double scale = std::exp(-marginal_entropy(flat, 3));
        for (double& v : flat) v *= scale;
    }
    ASSERT_LT(std::fabs(marginal_entropy(flat, 3)), 1e-11);
    EXPECT_GT(mi(flat, flat, 3, true), 1.0);   // unnormalised, so above one
    EXPECT_EQ(mi(flat, flat, 3, true), mi(flat, flat, 3, false));

    // Infinite denominator: an infinite value makes its sample's entropy infinite.
    Sample with_inf = x;
    with_inf[17] = inf;
    ASSERT_TRUE(std::isinf(marginal_entropy(with_inf, 3)));
    EXPECT_EQ(mi(with_inf, with_inf, 3, true), mi(with_inf, with_inf, 3, false));
}

TEST_F(KsgEstimates, CmiNormalisationFallsBackToThePlainEstimate) {
    std::mt19937_64 gen(22);
    std::normal_distribution<double> normal;
    Sample x(300), y(300), z(300);
    for (std::size_t i = 0; i < x.size(); ++i) {
        z[i] = normal(gen);
        x[i] = z[i] + normal(gen);
        y[i] = x[i] + 0.05 * normal(gen);
    }
    const double plain = cmi(x, y, z, 3, false);
    ASSERT_GT(plain, 0.5);
    const double h_z = entropy({&z}, 3), h_xz = entropy({&x, &z}, 3), h_yz = entropy({&y, &z}, 3);
    EXPECT_EQ(cmi(x, y, z, 3, true), capped(plain, std::sqrt((h_yz - h_z) * (h_xz - h_z))));
    EXPECT_LE(cmi(x, y, z, 3, true), 1.0);

    // Exactly one negative conditional entropy: y shrunk so that H(Y,Z) < H(Z).
    Sample small = y;
    for (double& v : small) v *= 1e-4;
    ASSERT_LT(entropy({&small, &z}, 3) - h_z, 0.0);
    ASSERT_GT(h_xz - h_z, 0.0);
    EXPECT_EQ(cmi(x, small, z, 3, true), cmi(x, small, z, 3, false));
}

TEST_F(KsgEstimates, SymmetricInXAndY) {
    for (const DataSet& d : data_sets(500, 31)) {
        for (bool norm : {false, true}) {
            // The marginal term adds the two digammas in either order: the same bits.
            EXPECT_EQ(bits(mi(d.x, d.y, 3, norm)), bits(mi(d.y, d.x, 3, norm))) << d.name;
            expect_close(cmi(d.x, d.y, d.z, 3, norm), cmi(d.y, d.x, d.z, 3, norm), d.name + " cmi");
            expect_close(ii(d.x, d.y, d.z, 3, norm), ii(d.y, d.x, d.z, 3, norm), d.name + " ii");
        }
    }
}

struct Agreement {
    std::size_t n;
    std::uint64_t seed;
    std::vector<std::uint64_t> ks;
};

class KsgAgreement : public ::testing::TestWithParam<Agreement> {};

TEST_P(KsgAgreement, MatchesTheTranscription) {
    const Agreement a = GetParam();
    for (const DataSet& d : data_sets(a.n, a.seed)) {
        for (std::uint64_t k : a.ks) {
            for (bool norm : {false, true}) {
                const std::string what = d.name + " n=" + std::to_string(a.n) + " k=" + std::to_string(k) +
                                         (norm ? " normalised" : "");
                EXPECT_EQ(bits(mi(d.x, d.y, k, norm)), bits(reference_mi(d.x, d.y, k, norm))) << "mi " << what;
                EXPECT_EQ(bits(cmi(d.x, d.y, d.z, k, norm)), bits(reference_cmi(d.x, d.y, d.z, k, norm))) << "cmi " << what;
                EXPECT_EQ(bits(ii(d.x, d.y, d.z, k, norm)), bits(reference_ii(d.x, d.y, d.z, k, norm))) << "ii " << what;
            }
            // Against plain sequential sums: only the grouping differs.
            expect_close(mi(d.x, d.y, k, false), clamp(raw_mi(d.x, d.y, k, sequential_sum)), "sequential mi " + d.name);
            expect_close(ii(d.x, d.y, d.z, k, false),
                         raw_cmi(d.x, d.y, d.z, k, sequential_sum) - raw_mi(d.x, d.y, k, sequential_sum),
                         "sequential ii " + d.name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KsgAgreement,
                         ::testing::Values(Agreement{2, 1, {1}}, Agreement{7, 2, {1, 6}}, Agreement{40, 3, {1, 3, 39}},
                                           Agreement{256, 4, {1, 3, 10}}, Agreement{600, 5, {3, 20}}),
                         [](const auto& param) { return std::to_string(param.param.n) + "_samples"; });

TEST_F(KsgEstimates, InfinitiesFollowTheFormulas) {
    std::mt19937_64 gen(44);
    std::normal_distribution<double> normal;
    Sample x(60), y(60), z(60);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = normal(gen);
        y[i] = x[i] + normal(gen);
        z[i] = normal(gen);
    }
    x[0] = x[7] = x[13] = inf;
    y[5] = -inf;
    z[9] = inf;
    for (std::uint64_t k : {1u, 3u}) {
        EXPECT_EQ(bits(mi(x, y, k, false)), bits(reference_mi(x, y, k, false))) << k;
        EXPECT_EQ(bits(cmi(x, y, z, k, false)), bits(reference_cmi(x, y, z, k, false))) << k;
        EXPECT_EQ(bits(ii(x, y, z, k, false)), bits(reference_ii(x, y, z, k, false))) << k;
    }
}

}  // namespace

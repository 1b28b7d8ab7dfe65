// The own-leaf step of the index's leaf queries (kd_tree_leaf_batch.hpp) against a
// brute-force reference, in both lane widths (the wide one where the processor has
// AVX2): every leaf size up to the capacity, every M of the fixed collectors, and
// blocks of ties, duplicates, signed zeros, infinities and extreme magnitudes. The
// places must hold the reference's values bit for bit, +inf past the leaf's points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/processor_features.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_leaf_batch.hpp"

namespace {

using velmarquist::neighbours::KdTree;
using velmarquist::neighbours::leaf_batch::own_leaf_best;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::size_t kCapacity = KdTree<2>::kLeafCapacity;

// The reference metric, independent of the index: equal coordinates (equal
// infinities included) differ by 0.
double reference_distance(const std::vector<double>& block, std::size_t count, std::size_t dim, std::size_t i,
                          std::size_t j) {
    double d = 0.0;
    for (std::size_t a = 0; a < dim; ++a) {
        const double u = block[a * count + i];
        const double v = block[a * count + j];
        d = std::max(d, u == v ? 0.0 : std::fabs(u - v));
    }
    return d;
}

using Value = std::function<double(std::mt19937_64&)>;

struct ValueCase {
    std::string name;
    Value value;
};

std::vector<ValueCase> value_cases() {
    auto pick = [](std::vector<double> values) {
        return [values](std::mt19937_64& r) {
            return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(r)];
        };
    };
    return {
        {"uniform", [](std::mt19937_64& r) { return std::uniform_real_distribution<double>(-1.0, 1.0)(r); }},
        {"ties", pick({0.0, 1.0, 2.0})},
        {"duplicates", pick({0.25})},
        {"signed_zeros", pick({0.0, -0.0, 1.0})},
        {"infinities", pick({-inf, inf, -1.0, 0.0, 1.0})},
        {"magnitudes", pick({std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e300,
                             -1e-300, std::numeric_limits<double>::denorm_min(), 0.0})},
    };
}

template <int Dim, std::size_t M>
void expect_places_exact(const std::vector<double>& block, std::size_t count, bool wide, const std::string& label) {
    std::vector<double> places(count * M, -1.0);
    own_leaf_best<Dim, M>(block.data(), count, places.data(), wide);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<double> ref(std::max(count, M), inf);
        for (std::size_t j = 0; j < count; ++j) ref[j] = reference_distance(block, count, Dim, i, j);
        std::sort(ref.begin(), ref.end());
        for (std::size_t j = 0; j < M; ++j) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(places[i * M + j]), std::bit_cast<std::uint64_t>(ref[j]))
                << label << " point " << i << " place " << j << ": " << places[i * M + j] << " vs " << ref[j];
        }
    }
}

template <int Dim, std::size_t... Ms>
void expect_every_m(const std::vector<double>& block, std::size_t count, bool wide, const std::string& label,
                    std::index_sequence<Ms...>) {
    (expect_places_exact<Dim, Ms + 1>(block, count, wide, label + " M=" + std::to_string(Ms + 1)), ...);
}

template <int Dim>
void expect_every_block(bool wide) {
    std::mt19937_64 rng(Dim);
    for (const ValueCase& c : value_cases()) {
        for (std::size_t count = 1; count <= kCapacity; ++count) {
            // The items' words follow the coordinates in a real block; they are never read.
            std::vector<double> block((Dim + 1) * count, std::numeric_limits<double>::quiet_NaN());
            for (std::size_t w = 0; w < Dim * count; ++w) block[w] = c.value(rng);
            const std::string label = c.name + " count=" + std::to_string(count) + (wide ? " wide" : " narrow");
            expect_every_m<Dim>(block, count, wide, label, std::make_index_sequence<8>{});
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

std::vector<bool> widths() {
    std::vector<bool> out = {false};
    if (velmarquist::processor_has_avx2()) out.push_back(true);
    return out;
}

TEST(KdTreeLeafBatch, OwnLeafPlacesMatchTheReferenceInEveryWidth) {
    for (bool wide : widths()) {
        expect_every_block<1>(wide);
        expect_every_block<2>(wide);
        expect_every_block<3>(wide);
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

// The in-place grouping by blocks of positions: afterwards every slot of block b
// holds a pair whose position lies in block b, every pair intact (its value still
// travels with its position), for permutations of every shape, block widths from one
// position up, sizes around the block boundaries and both index types.
#include "sort/position_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using velmarquist::sort::group_by_position_block;
using velmarquist::sort::position_block_bits;

// A value that names its position: a pair that lost its partner shows.
double value_of(std::size_t position) { return static_cast<double>(position) * 0.5 - 3.0; }

struct Shape {
    const char* name;
    std::vector<std::size_t> (*make)(std::size_t n);
};

std::vector<std::size_t> identity(std::size_t n) {
    std::vector<std::size_t> p(n);
    std::iota(p.begin(), p.end(), std::size_t{0});
    return p;
}

const Shape kShapes[] = {
    {"identity", identity},
    {"reversed",
     [](std::size_t n) {
         auto p = identity(n);
         std::reverse(p.begin(), p.end());
         return p;
     }},
    {"random",
     [](std::size_t n) {
         auto p = identity(n);
         std::mt19937_64 rng(n);
         std::shuffle(p.begin(), p.end(), rng);
         return p;
     }},
    {"rotated by one",
     [](std::size_t n) {
         auto p = identity(n);
         if (n > 0) std::rotate(p.begin(), p.begin() + 1, p.end());
         return p;
     }},
    {"strided (every slot of a block from another)",
     [](std::size_t n) {
         // Slot j holds position (j * 7919) mod n, a permutation when n is not a
         // multiple of 7919: neighbouring slots come from far-apart blocks.
         std::vector<std::size_t> p(n);
         for (std::size_t j = 0; j < n; ++j) p[j] = (j * 7919) % n;
         return p;
     }},
};

template <class Index>
void check_grouping(const std::vector<std::size_t>& permutation, unsigned bits) {
    const std::size_t n = permutation.size();
    std::vector<Index> positions(permutation.begin(), permutation.end());
    std::vector<double> values(n);
    for (std::size_t j = 0; j < n; ++j) values[j] = value_of(permutation[j]);

    group_by_position_block(values.data(), positions.data(), n, bits);

    std::vector<bool> seen(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t position = positions[j];
        ASSERT_LT(position, n) << "slot " << j;
        ASSERT_FALSE(seen[position]) << "position " << position << " twice";
        seen[position] = true;
        ASSERT_EQ(position >> bits, j >> bits) << "slot " << j << " holds position " << position;
        ASSERT_EQ(values[j], value_of(position)) << "slot " << j << ": the value left its position";
    }
}

TEST(GroupByPositionBlock, EveryBlockHoldsExactlyItsOwnPairs) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 17u, 1023u, 1024u, 1025u, 2049u, 5000u, 70001u}) {
        for (const Shape& shape : kShapes) {
            const std::vector<std::size_t> permutation = shape.make(n);
            std::vector<unsigned> widths = {0, 1, 3, 10, position_block_bits(n)};
            for (unsigned bits : widths) {
                SCOPED_TRACE(::testing::Message() << shape.name << ", n=" << n << ", bits=" << bits);
                check_grouping<std::uint32_t>(permutation, bits);
                check_grouping<std::uint64_t>(permutation, bits);
            }
        }
    }
}

TEST(PositionBlockBits, BlocksAreAtLeast1024WideAndAtMost64InNumber) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1025}, std::size_t{65536},
                          std::size_t{65537}, std::size_t{1000000}, std::size_t{1} << 33, (std::size_t{1} << 40) + 3}) {
        SCOPED_TRACE(::testing::Message() << "n=" << n);
        const unsigned bits = position_block_bits(n);
        EXPECT_GE(bits, 10u);
        if (n > 0) {
            EXPECT_LE(((n - 1) >> bits) + 1, 64u);
        }
        // No wider than it needs to be: half the width would make more than 64 blocks.
        if (bits > 10) {
            EXPECT_GT(((n - 1) >> (bits - 1)) + 1, 64u);
        }
    }
}

}  // namespace

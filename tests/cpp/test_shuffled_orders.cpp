// The native draws of surrogate orders (info/shuffled_orders.hpp), over a counting source
// whose every draw is recorded: the bounded draws take 32 bits below 2^32, the shuffle is
// Fisher-Yates from the top with masked rejection, a block order places the rows of a
// shuffle of the blocks, and the orders are the same whatever the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "info/shuffled_orders.hpp"
#include "pool/worker_pool.hpp"

namespace {

using velmarquist::info::BitSource;
using velmarquist::info::draw_orders;
using velmarquist::info::OrderDraw;

// splitmix64 steps, each draw counted by its width.
struct Counting {
    std::uint64_t state;
    std::size_t draws32 = 0;
    std::size_t draws64 = 0;

    static std::uint64_t next(std::uint64_t& s) {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    static std::uint64_t next64(void* self) {
        auto* c = static_cast<Counting*>(self);
        ++c->draws64;
        return next(c->state);
    }
    static std::uint32_t next32(void* self) {
        auto* c = static_cast<Counting*>(self);
        ++c->draws32;
        return static_cast<std::uint32_t>(next(c->state) >> 32);
    }
    BitSource bits() { return {this, &Counting::next64, &Counting::next32}; }
};

// The shuffle transcribed: for i = n-1 .. 1, j uniform in [0, i] by masked rejection of
// 32-bit draws, swap. The reference of the tests below.
std::vector<std::int64_t> reference_shuffle(Counting& source, std::size_t n) {
    std::vector<std::int64_t> items(n);
    std::iota(items.begin(), items.end(), 0);
    for (std::size_t i = n; i-- > 1;) {
        std::uint32_t mask = 1;
        while (mask < i) mask = mask * 2 + 1;
        std::uint32_t j = 0;
        do {
            j = Counting::next32(&source) & mask;
        } while (j > i);
        std::swap(items[i], items[j]);
    }
    return items;
}

std::vector<std::int64_t> drawn(std::vector<Counting>& sources, const std::vector<std::size_t>& counts,
                                std::size_t rows, std::size_t block_length) {
    std::vector<OrderDraw> draws;
    for (std::size_t j = 0; j < sources.size(); ++j) draws.push_back({sources[j].bits(), counts[j], block_length});
    std::vector<std::int64_t> out(std::accumulate(counts.begin(), counts.end(), std::size_t{0}) * rows, -1);
    draw_orders(draws, rows, out.data());
    return out;
}

class ShuffledOrders : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ShuffledOrders, ShufflesAreTheTranscribedFisherYates) {
    const std::size_t rows = GetParam();
    const std::vector<std::size_t> counts = {3, 0, 5};
    std::vector<Counting> sources = {{1}, {2}, {3}};
    std::vector<Counting> references = sources;
    const std::vector<std::int64_t> out = drawn(sources, counts, rows, 1);
    std::size_t at = 0;
    for (std::size_t j = 0; j < sources.size(); ++j) {
        for (std::size_t t = 0; t < counts[j]; ++t, at += rows) {
            const std::vector<std::int64_t> expected = reference_shuffle(references[j], rows);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + static_cast<std::ptrdiff_t>(at)))
                << "source " << j << ", order " << t;
        }
        EXPECT_EQ(sources[j].state, references[j].state);  // the same number of draws
        EXPECT_EQ(sources[j].draws64, 0u);                  // below 2^32: 32-bit draws only
        EXPECT_EQ(sources[j].draws32, references[j].draws32);
    }
}

TEST_P(ShuffledOrders, BlockOrdersPlaceTheRowsOfAShuffleOfTheBlocks) {
    const std::size_t rows = GetParam();
    for (const std::size_t length : {std::size_t{2}, std::size_t{7}, rows}) {
        std::vector<Counting> sources = {{9}};
        std::vector<Counting> references = sources;
        const std::vector<std::int64_t> out = drawn(sources, {2}, rows, length);
        const std::size_t blocks = (rows + length - 1) / length;
        for (std::size_t t = 0; t < 2; ++t) {
            std::vector<std::int64_t> expected;
            for (const std::int64_t b : reference_shuffle(references[0], blocks)) {
                const std::size_t start = static_cast<std::size_t>(b) * length;
                for (std::size_t row = start; row < std::min(start + length, rows); ++row) {
                    expected.push_back(static_cast<std::int64_t>(row));
                }
            }
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + static_cast<std::ptrdiff_t>(t * rows)))
                << "block length " << length << ", order " << t;
        }
        EXPECT_EQ(sources[0].state, references[0].state);
    }
}

TEST_P(ShuffledOrders, TheSameOrdersForEveryWorkerLimit) {
    const std::size_t rows = GetParam();
    const std::vector<std::size_t> counts(9, 4);
    std::vector<Counting> alone_sources(9, Counting{0});
    for (std::size_t j = 0; j < 9; ++j) alone_sources[j].state = 100 + j;
    std::vector<Counting> pooled_sources = alone_sources;
    std::vector<std::int64_t> alone;
    {
        const velmarquist::pool::WorkerLimit limit(1);
        alone = drawn(alone_sources, counts, rows, 1);
    }
    EXPECT_EQ(drawn(pooled_sources, counts, rows, 1), alone);
    for (std::size_t at = 0; at < alone.size(); at += rows) {
        std::vector<std::int64_t> sorted(alone.begin() + static_cast<std::ptrdiff_t>(at),
                                         alone.begin() + static_cast<std::ptrdiff_t>(at + rows));
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::int64_t> identity(rows);
        std::iota(identity.begin(), identity.end(), 0);
        ASSERT_EQ(sorted, identity);  // each order a permutation of the rows
    }
}

// Around the powers of two, where the mask grows.
INSTANTIATE_TEST_SUITE_P(Rows, ShuffledOrders, ::testing::Values(1, 2, 3, 4, 5, 8, 9, 64, 65, 1000, 4097));

}  // namespace

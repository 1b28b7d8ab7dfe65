// The draws of shuffled_orders.hpp.
#include "info/shuffled_orders.hpp"

#include <algorithm>
#include <vector>

#include "pool/worker_pool.hpp"

namespace velmarquist::info {
namespace {

// Uniform in [0, max] by masked rejection: the draws NumPy's bounded interval takes.
std::uint64_t bounded(const BitSource& bits, std::uint64_t max) {
    if (max == 0) return 0;
    // Smears the highest set bit downwards, giving the smallest 2^m - 1 that covers max: 5 (101)
    // becomes 7 (111). More than half of the masked values are then in range, so retries stay few.
    std::uint64_t mask = max;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    mask |= mask >> 16;
    mask |= mask >> 32;
    std::uint64_t value = 0;
    // The width chosen here also decides how far the generator's state advances.
    if (max <= 0xffffffffULL) {
        while ((value = (bits.next_uint32(bits.state) & mask)) > max) {
        }
    } else {
        while ((value = (bits.next_uint64(bits.state) & mask)) > max) {
        }
    }
    return value;
}

// 0 .. size-1 shuffled from the top, as Generator.permutation(size).
void permutation(const BitSource& bits, std::int64_t* items, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) items[i] = static_cast<std::int64_t>(i);
    // i runs from size - 1 down to 1; a size of 0 or 1 draws nothing.
    for (std::size_t i = size; i-- > 1;) {
        const std::size_t j = static_cast<std::size_t>(bounded(bits, i));
        std::swap(items[i], items[j]);
    }
}

// The rows of the placed blocks, in their new order.
void place_blocks(const std::int64_t* placed, std::size_t blocks, std::size_t length, std::size_t rows,
                  std::int64_t* out) {
    for (std::size_t p = 0; p < blocks; ++p) {
        const std::size_t start = static_cast<std::size_t>(placed[p]) * length;
        // With 10 rows in blocks of 4, block 2 covers rows 8 and 9 only.
        const std::size_t end = std::min(start + length, rows);
        for (std::size_t row = start; row < end; ++row) *out++ = static_cast<std::int64_t>(row);
    }
}

}  // namespace

void draw_orders(std::span<const OrderDraw> draws, std::size_t rows, std::int64_t* out) {
    std::vector<std::size_t> first(draws.size());
    std::size_t orders = 0;
    for (std::size_t d = 0; d < draws.size(); ++d) {
        // Running totals give each task its own range of out: counts 3 and 2 start at orders 0 and
        // 3.
        first[d] = orders;
        orders += draws[d].count;
    }
    pool::parallel_tasks(draws.size(), [&](std::size_t d) {
        const OrderDraw& draw = draws[d];
        std::int64_t* order = out + first[d] * rows;
        // Blocks of one row would give the same order; shuffling directly in out spares the
        // scratch array.
        if (draw.block_length == 1) {
            for (std::size_t t = 0; t < draw.count; ++t, order += rows) permutation(draw.bits, order, rows);
            return;
        }
        // Rounds up, so 10 rows in blocks of 4 make 3 blocks.
        const std::size_t blocks = (rows + draw.block_length - 1) / draw.block_length;
        std::vector<std::int64_t> placed(blocks);
        for (std::size_t t = 0; t < draw.count; ++t, order += rows) {
            // Refills placed from 0 before shuffling, so no order depends on the previous one's
            // arrangement.
            permutation(draw.bits, placed.data(), blocks);
            place_blocks(placed.data(), blocks, draw.block_length, rows, order);
        }
    });
}

}  // namespace velmarquist::info

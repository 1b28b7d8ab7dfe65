// Row orders of shuffle and block surrogates, drawn from a bit generator exactly as
// NumPy's Generator.permutation draws them, on every core at once.
//
//     def block_order(bits, rows, block_length) -> order:      # block_length 1: a shuffle
//         blocks = ceil(rows / block_length)
//         placed = list(range(blocks))                          # Generator.permutation(blocks):
//         for i in range(blocks - 1, 0, -1):                    #   Fisher-Yates from the top
//             j = bounded(bits, i)
//             placed[i], placed[j] = placed[j], placed[i]
//         return [row for b in placed                           # block b: rows b * L ..
//                 for row in range(b * L, min((b + 1) * L, rows))]   # (the last may be shorter)
//
//     def bounded(bits, max):                                   # uniform in [0, max]
//         mask = the smallest 2^m - 1 >= max
//         draw = bits.next_uint32 if max <= 0xffffffff else bits.next_uint64
//         while (v := draw() & mask) > max: pass                # rejection, not a product
//         return v
//
//     def draw_orders(draws, rows, out):
//         for draw in draws, one task of the pool each:         # draws must not share bits
//             draw.count orders block_order(draw.bits, rows, draw.block_length)
//             written one after another, the draws' in order, into out (rows entries each)
//
// A draw's orders come from its own source alone, in sequence, so each task reads and
// advances one generator's state and the orders are the same bits whatever the threads.
// The source's state advances exactly as NumPy's own draws would advance it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmarquist::info {

// A bit generator's draws, without its owner's types: the state and the functions that
// advance it (NumPy's bitgen_t has these three first fields and their signatures).
struct BitSource {
    void* state = nullptr;
    std::uint64_t (*next_uint64)(void* state) = nullptr;
    std::uint32_t (*next_uint32)(void* state) = nullptr;
};

struct OrderDraw {
    BitSource bits;
    std::size_t count = 0;         // orders drawn from `bits`, one after another
    std::size_t block_length = 1;  // >= 1; 1 for a shuffle of the rows
};

// out holds sum(draw.count) * rows entries; rows >= 1.
void draw_orders(std::span<const OrderDraw> draws, std::size_t rows, std::int64_t* out);

}  // namespace velmarquist::info

// Undoing a sort by value a block of positions at a time, in place: the way back to
// sample order for a caller that cannot spare a second array of n values.
//
//     position_block_bits(n) -> bits
//         The block width for n pairs: blocks of 2^bits >= 2^10 positions, at most
//         64 of them, the narrowest such (a single block up to 2^10 pairs).
//     group_by_position_block[Index](values, positions, n, bits)
//         positions[0 .. n) is a permutation of 0 .. n-1, values[j] travels with
//         positions[j]. Reorders the pairs so that the slots of block b,
//         [b << bits, min(n, (b + 1) << bits)), hold exactly the pairs whose
//         positions lie in that range, in no particular order. O(n) moves; polls for
//         an interrupt every kPollElements moves (and may raise Interrupted, leaving
//         the arrays in no useful state).
//
// Then one pass over a block, writing each value to a scratch of 2^bits slots at its
// position minus the block's start, puts the block in sample order in cache, where
// the scattered writes of a whole-array pass miss the caches at every step.
//
// Method: the American flag permutation over blocks (a cycle of swaps from each slot
// that holds a pair of another block, until one of its own comes back), with a few
// such cycles interleaved so that their dependent loads overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarquist::sort {

unsigned position_block_bits(std::size_t n) noexcept;

template <class Index>
void group_by_position_block(double* values, Index* positions, std::size_t n, unsigned bits);

extern template void group_by_position_block<std::uint32_t>(double*, std::uint32_t*, std::size_t, unsigned);
extern template void group_by_position_block<std::uint64_t>(double*, std::uint64_t*, std::size_t, unsigned);

}  // namespace velmarquist::sort

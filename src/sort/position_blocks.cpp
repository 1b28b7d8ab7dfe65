// The in-place grouping by blocks of positions (position_blocks.hpp).
#include "sort/position_blocks.hpp"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "common/interrupt_poll.hpp"

namespace velmarquist::sort {

namespace {

// At most 2^6 blocks: the cache lines the cycles write next, two per block, then stay
// in the first-level cache (at a million values kl_h took 3.5 ms longer than with a
// scatter into n terms with 2^10 blocks, 2.2 with 2^8, 1.5 with 2^6), and a block
// still fits the last-level cache at ten million. Never narrower than 2^10 positions.
constexpr unsigned kBlockCountBits = 6;
constexpr unsigned kMinBlockBits = 10;
// Cycles in flight at once: each waits on its own loads.
constexpr std::size_t kCycles = 8;
// Slots ahead of a block's next free one that are prefetched: every block is a
// stream of writes, and its next cache line should be there when it is reached.
constexpr std::size_t kAhead = 16;

}  // namespace

unsigned position_block_bits(std::size_t n) noexcept {
    const unsigned width = n > 1 ? static_cast<unsigned>(std::bit_width(n - 1)) : 0;
    return std::max(kMinBlockBits, width > kBlockCountBits ? width - kBlockCountBits : 0);
}

template <class Index>
void group_by_position_block(double* values, Index* positions, std::size_t n, unsigned bits) {
    if (n == 0) return;
    const std::size_t blocks = ((n - 1) >> bits) + 1;
    if (blocks == 1) return;
    // heads[b]: the first slot of block b not yet holding one of its own pairs.
    std::vector<std::size_t> heads(blocks);
    for (std::size_t b = 0; b < blocks; ++b) heads[b] = b << bits;

    // A cycle takes the pair out of a slot of block b (its hole) and swaps the pair
    // in hand into the next free slot of the hand's block until the hand holds a
    // pair of block b, which fills the hole. The cycles in flight all start in block
    // b, so the only holes are there: a pair of any other block c always finds a free
    // slot at heads[c], since the pairs of c not yet in place number the free slots
    // of c.
    struct Hand {
        double value;
        Index position;
        std::size_t hole;
    };
    Hand hands[kCycles];
    std::size_t moves_to_poll = kPollElements;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t end = std::min(n, (b + 1) << bits);
        std::size_t in_flight = 0;
        for (;;) {
            while (in_flight < kCycles && heads[b] < end) {
                const std::size_t j = heads[b]++;
                hands[in_flight++] = {values[j], positions[j], j};
            }
            if (in_flight == 0) break;
            for (std::size_t h = 0; h < in_flight;) {
                Hand& hand = hands[h];
                const std::size_t c = static_cast<std::size_t>(hand.position) >> bits;
                if (c == b) {
                    values[hand.hole] = hand.value;
                    positions[hand.hole] = hand.position;
                    hand = hands[--in_flight];
                    continue;
                }
                const std::size_t q = heads[c]++;
                const std::size_t ahead = std::min(q + kAhead, n - 1);
                __builtin_prefetch(values + ahead, 1);
                __builtin_prefetch(positions + ahead, 1);
                std::swap(hand.value, values[q]);
                std::swap(hand.position, positions[q]);
                ++h;
                if (--moves_to_poll == 0) {
                    poll_for_interrupt();
                    moves_to_poll = kPollElements;
                }
            }
        }
    }
}

template void group_by_position_block<std::uint32_t>(double*, std::uint32_t*, std::size_t, unsigned);
template void group_by_position_block<std::uint64_t>(double*, std::uint64_t*, std::size_t, unsigned);

}  // namespace velmarquist::sort

// The k-th distance by bisection, and the distances written over the values
// (sorted_index.hpp).
#include "neighbours/sorted_index.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/interrupt_poll.hpp"

namespace velmarquist::neighbours {

double kth_distance_at(const double* v, std::size_t n, std::size_t position, std::uint64_t k) {
    VELMARQUIST_ASSERT(k >= 1 && k < n, "k-th neighbour distance needs 1 <= k < n");
    VELMARQUIST_ASSERT(position < n, "sorted position out of range");
    const std::size_t width = static_cast<std::size_t>(k);
    const double centre = v[position];

    // Windows [l, l + k] that hold position: l from lo to hi. "Shift right" pays while
    // the left end is strictly farther than the value past the right end; that holds
    // for a prefix of l, and the first l where it fails is the best window.
    std::size_t lo = position >= width ? position - width : 0;
    std::size_t hi = std::min(position, n - 1 - width);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (sorted_gap(centre, v[mid]) > sorted_gap(v[mid + width + 1], centre))
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::max(sorted_gap(centre, v[lo]), sorted_gap(v[lo + width], centre));
}

void overwrite_with_kth_distances(double* values, std::size_t n, std::uint64_t k) {
    // A block's distances wait in a ring until the sweep is lag >= k positions past
    // them, lag a whole number of blocks; then they take their values' place, which
    // no later window reads.
    const std::size_t lag = (static_cast<std::size_t>(k) + kDistanceBlock - 1) / kDistanceBlock * kDistanceBlock;
    const std::size_t ring_size = lag + kDistanceBlock;
    const auto ring = std::make_unique_for_overwrite<double[]>(ring_size);
    std::size_t next_poll = kPollElements;
    for_each_kth_distance_block(values, n, k, [&](std::size_t begin, std::size_t end, const double* d) {
        std::memcpy(ring.get() + begin % ring_size, d, (end - begin) * sizeof(double));
        if (begin >= lag) {
            const std::size_t settled = begin - lag;
            std::memcpy(values + settled, ring.get() + settled % ring_size, kDistanceBlock * sizeof(double));
        }
        if (end >= next_poll) {
            poll_for_interrupt();
            next_poll = end + kPollElements;
        }
    });
    // The last blocks are still in the ring.
    const std::size_t blocks = (n + kDistanceBlock - 1) / kDistanceBlock;
    const std::size_t waiting = std::min(blocks, lag / kDistanceBlock);
    for (std::size_t begin = (blocks - waiting) * kDistanceBlock; begin < n; begin += kDistanceBlock) {
        const std::size_t end = std::min(n, begin + kDistanceBlock);
        std::memcpy(values + begin, ring.get() + begin % ring_size, (end - begin) * sizeof(double));
    }
}

template class SortedIndex<std::uint32_t>;
template class SortedIndex<std::uint64_t>;

}  // namespace velmarquist::neighbours

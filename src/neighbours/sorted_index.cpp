// The k-th distance by bisection, and the distances written over the values
// (sorted_index.hpp).
#include "neighbours/sorted_index.hpp"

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
    // The sweep reads nothing before p - k, so the distance of p - k, kept in a ring of
    // k slots until then, can take its value's place once p is visited.
    const std::size_t lag = static_cast<std::size_t>(k);
    const auto ring = std::make_unique_for_overwrite<double[]>(lag);
    std::size_t slot = 0;
    for_each_kth_distance(values, n, k, [&](std::size_t p, double d) {
        if (p >= lag) values[p - lag] = ring[slot];
        ring[slot] = d;
        slot = slot + 1 == lag ? 0 : slot + 1;
        if ((p + 1) % kPollElements == 0) poll_for_interrupt();
    });
    // The last min(n, k) distances are still in the ring, the oldest at slot.
    for (std::size_t p = n > lag ? n - lag : 0; p < n; ++p) {
        values[p] = ring[slot];
        slot = slot + 1 == lag ? 0 : slot + 1;
    }
}

template class SortedIndex<std::uint32_t>;
template class SortedIndex<std::uint64_t>;

}  // namespace velmarquist::neighbours

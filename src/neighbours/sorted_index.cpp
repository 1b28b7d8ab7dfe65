// The k-th distance by bisection of the sorted index (sorted_index.hpp).
#include "neighbours/sorted_index.hpp"

namespace velmarquist::neighbours {

template <class Item>
double SortedIndex<Item>::kth_distance_at(std::size_t position, std::uint64_t k) const {
    const std::size_t n = size();
    VELMARQUIST_ASSERT(k >= 1 && k < n, "k-th neighbour distance needs 1 <= k < n");
    VELMARQUIST_ASSERT(position < n, "sorted position out of range");
    const double* v = sorted_.values.get();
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

template class SortedIndex<std::uint32_t>;
template class SortedIndex<std::uint64_t>;

}  // namespace velmarquist::neighbours

// The queries of the one-dimensional neighbour index (see sorted_index.hpp):
//
//     kth_distance_at(p, k) -> float        # bisection over the windows holding p
//     nearest(query, out) -> count          # walk outwards from the insertion point
//     count_within(centre, r) -> count      # two bisections, strict
//     count_below(b), count_not_above(b)    # one bisection each
#include "neighbours/sorted_index.hpp"

#include <cmath>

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

template <class Item>
std::size_t SortedIndex<Item>::nearest(double query, std::span<Neighbour> out) const {
    VELMARQUIST_ASSERT(!std::isnan(query), "nearest query at NaN");
    const std::size_t n = size();
    const double* v = sorted_.values.get();
    const Item* item = sorted_.positions.get();

    // Values left of the insertion point are < query, those from it on are >= query;
    // taking the nearer of the two fronts each time yields ascending distances.
    std::size_t left = count_below(query);
    std::size_t right = left;
    std::size_t written = 0;
    while (written < out.size() && (left > 0 || right < n)) {
        const bool take_left =
            right == n || (left > 0 && sorted_gap(query, v[left - 1]) <= sorted_gap(v[right], query));
        if (take_left) {
            --left;
            out[written] = {sorted_gap(query, v[left]), static_cast<std::uint64_t>(item[left])};
        } else {
            out[written] = {sorted_gap(v[right], query), static_cast<std::uint64_t>(item[right])};
            ++right;
        }
        ++written;
    }
    return written;
}

template <class Item>
std::size_t SortedIndex<Item>::count_within(double centre, double radius) const {
    const std::span<const double> v = values();
    // Below centre the distance falls as v rises, above it it grows: the values
    // within radius are one run of positions, bounded by two bisections.
    const auto first = std::partition_point(v.begin(), v.end(), [&](double value) {
        return value < centre && !(sorted_gap(centre, value) < radius);
    });
    const auto last = std::partition_point(v.begin(), v.end(), [&](double value) {
        return value < centre || sorted_gap(value, centre) < radius;
    });
    return static_cast<std::size_t>(last - first);
}

template <class Item>
std::size_t SortedIndex<Item>::count_below(double bound) const {
    const std::span<const double> v = values();
    return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), bound) - v.begin());
}

template <class Item>
std::size_t SortedIndex<Item>::count_not_above(double bound) const {
    const std::span<const double> v = values();
    return static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), bound) - v.begin());
}

template class SortedIndex<std::uint32_t>;
template class SortedIndex<std::uint64_t>;

}  // namespace velmarquist::neighbours

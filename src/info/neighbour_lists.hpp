// The other rows of every row of a sample, nearest first, under the maximum norm: the
// neighbourhoods in z that every surrogate of a conditional batch scans.
//
//     lists = NeighbourLists(z, length)      # on the pool; 1 <= length <= n - 1, n < 2**32
//     lists.items(i)[e], lists.distances(i)[e] for e in range(length):
//         the rows j != i by distance from row i (ties in the order of
//         KdTree::nearest_items_at), the first `length` of them
//     lists.complete()                        # length == n - 1: every other row is listed
//
// distances(i)[e] is max over z's columns of |z_i - z_j|, accumulated from 0 with a NaN
// axis (inf - inf) counting as 0: the k-d tree's own distance, bit for bit, so that a
// list's prefix below a radius is exactly the tree's strict-radius neighbourhood. The
// distances never decrease along a list; a row not listed is at least as far as the
// last entry. Immutable once built; safe for concurrent readers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/large_array.hpp"
#include "info/multivariate.hpp"

namespace velmarquist::info {

// Larger of acc and d, a NaN d leaving acc unchanged: how every distance here is
// accumulated, from 0, as the k-d tree accumulates its own.
inline double max_ignoring_nan(double acc, double d) noexcept { return d > acc ? d : acc; }

// The maximum-norm distance between two rows of `width` contiguous coordinates.
inline double row_distance(const double* a, const double* b, std::size_t width) noexcept {
    double d = 0.0;
    for (std::size_t c = 0; c < width; ++c) d = max_ignoring_nan(d, std::fabs(a[c] - b[c]));
    return d;
}

class NeighbourLists {
public:
    NeighbourLists(Columns z, std::size_t length);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t length() const noexcept { return length_; }
    bool complete() const noexcept { return length_ + 1 == rows_; }
    const std::uint32_t* items(std::size_t i) const noexcept { return items_.get() + i * length_; }
    const double* distances(std::size_t i) const noexcept { return distances_.get() + i * length_; }

private:
    std::size_t rows_;
    std::size_t length_;
    LargeArray<std::uint32_t> items_;
    LargeArray<double> distances_;
};

// The rows of columns in row-major order, out[p * columns.size() + c] = columns[c][row],
// row = order[p] (or p itself without an order), for p in range(n).
void fill_rows(Columns columns, const std::uint32_t* order, double* out) noexcept;

}  // namespace velmarquist::info

// Median selection for building the neighbour index (kd_tree_build.cpp). Private to
// the index.
//
//     select(first, mid, last, axis)
//         # reorders [first, last) in place so that *mid is the record a sort by the
//         # axis would put there: no larger coordinate before it, no smaller after it
//
// A quickselect whose partitions have no data-dependent branch, so random data costs
// no branch mispredictions, with pivots aimed from a sample so that most ranges take
// about one and a half passes; after a run of poor pivots std::nth_element finishes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours::kd_select {

// Ranges of at most this many records take the median of three keys as pivot, and of
// at most kSmallSampleRange a sample of seven.
inline constexpr std::size_t kMedianOfThreeRange = 32;
inline constexpr std::size_t kSmallSampleRange = 256;
// Partitioning more than this many times a range's length hands it to std::nth_element.
inline constexpr std::size_t kWorkFactor = 8;
// Most keys sampled for the pivot of a long range.
inline constexpr std::size_t kMaxSample = 511;

inline std::size_t floor_sqrt(std::size_t s) { return static_cast<std::size_t>(std::sqrt(static_cast<double>(s))); }

// Lomuto partition without a data-dependent branch, in its cyclic form: the first
// record is lifted out, leaving a gap that walks along behind the read position; each
// step moves the first record not in front into the gap and the record read into its
// place, and the write position advances when the record read belongs in front. No
// step loads what the step before stored, so the loop runs at the speed of its stores.
// Returns the first record that is not in front.
template <int Dim, class Front>
KdPoint<Dim>* partition(KdPoint<Dim>* first, KdPoint<Dim>* last, std::size_t axis, Front front) {
    if (first == last) return first;
    const KdPoint<Dim> lifted = *first;
    KdPoint<Dim>* write = first;
    KdPoint<Dim>* gap = first;
    for (KdPoint<Dim>* read = first + 1; read != last; ++read) {
        const bool in_front = front(read->c[axis]);
        *gap = *write;
        *write = *read;
        gap = read;
        write += static_cast<std::ptrdiff_t>(in_front);
    }
    *gap = *write;
    *write = lifted;
    return write + static_cast<std::ptrdiff_t>(front(lifted.c[axis]));
}

// A pivot whose rank in [first, first + count) is near offset, aimed a little past
// offset towards the nearer end, so that offset most likely falls into the smaller
// part of the partition, close to its far end, and the next pivot cuts that part down
// to a sliver. The aim comes from an evenly spaced sample of the keys: about the
// square root of count of them for long ranges, seven for middling ones; the
// shortest take the median of three.
template <int Dim>
double choose_pivot(const KdPoint<Dim>* first, std::size_t count, std::size_t offset, std::size_t axis) {
    if (count <= kMedianOfThreeRange) {
        const double a = first[0].c[axis];
        const double b = first[offset].c[axis];
        const double c = first[count - 1].c[axis];
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    std::array<double, kMaxSample> keys;
    const std::size_t samples = count <= kSmallSampleRange ? 7 : std::min(kMaxSample, floor_sqrt(count) | 1);
    const std::size_t step = count / samples;
    for (std::size_t i = 0; i < samples; ++i) keys[i] = first[i * step + step / 2].c[axis];
    const std::size_t target = offset * samples / count;
    const std::size_t gap = std::max<std::size_t>(1, floor_sqrt(samples) / 2);
    const std::size_t rank =
        2 * offset < count ? std::min(samples - 1, target + gap) : (target > gap ? target - gap : 0);
    if (samples <= 7) {
        for (std::size_t i = 1; i < samples; ++i) {
            const double key = keys[i];
            std::size_t j = i;
            for (; j > 0 && key < keys[j - 1]; --j) keys[j] = keys[j - 1];
            keys[j] = key;
        }
    } else {
        std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(rank),
                         keys.begin() + static_cast<std::ptrdiff_t>(samples));
    }
    return keys[rank];
}

template <int Dim>
void select(KdPoint<Dim>* first, KdPoint<Dim>* mid, KdPoint<Dim>* last, std::size_t axis) {
    std::size_t budget = kWorkFactor * static_cast<std::size_t>(last - first);
    while (last - first > 2) {
        const auto count = static_cast<std::size_t>(last - first);
        if (count > budget) {
            std::nth_element(first, mid, last,
                             [axis](const KdPoint<Dim>& x, const KdPoint<Dim>& y) { return x.c[axis] < y.c[axis]; });
            return;
        }
        budget -= count;
        const double pivot = choose_pivot<Dim>(first, count, static_cast<std::size_t>(mid - first), axis);
        KdPoint<Dim>* split = partition<Dim>(first, last, axis, [pivot](double v) { return v < pivot; });
        if (split == first) {
            // The pivot is the smallest value here: gather its copies in front instead,
            // which always makes progress because the pivot occurs in the range.
            split = partition<Dim>(first, last, axis, [pivot](double v) { return !(pivot < v); });
            if (mid < split) return;
        }
        if (mid < split) {
            last = split;
        } else {
            first = split;
        }
    }
    if (last - first == 2 && first[1].c[axis] < first[0].c[axis]) std::swap(first[0], first[1]);
}

}  // namespace velmarquist::neighbours::kd_select

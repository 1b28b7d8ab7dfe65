// Building the neighbour index of kd_tree.hpp.
//
//   KdTree(coords, n):
//       if n > 2**36: raise InternalError("index capacity exceeded: at most 68719476736 points")
//       if any coordinate is NaN: raise InternalError("index refused a NaN coordinate")
//       entries = [(point i, item i) for i in range(n)]       # build scratch, freed on return
//       split(root, all entries):
//           at leaf depth: copy the points into the leaf's axis-major block, box = their bounds
//           else: axis = widest axis of a sample of the entries
//                 select the median along axis (entry mid = begin + count // 2), split there,
//                 recurse left and right, box = union of the children's boxes
//
// Selection is a quickselect whose partitions have no data-dependent branch, so random
// data costs no branch mispredictions; it falls back to std::nth_element after a run
// of poor pivots.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "common/internal_error.hpp"
#include "info/kd_tree.hpp"

namespace velmarquist::info {

namespace {

// Dim as an index type, for loops over the axes.
template <int Dim>
constexpr std::size_t axis_count = Dim;

constexpr const char* capacity_exceeded = "index capacity exceeded: at most 68719476736 points";
constexpr const char* nan_coordinate = "index refused a NaN coordinate";

template <int Dim>
struct Entry {
    std::array<double, Dim> c;
    std::uint64_t item;
};

// Ranges of at most this many entries take the median of three keys as pivot.
constexpr std::size_t sampled_range = 256;
// Partitioning more than this many times a range's length hands it to std::nth_element.
constexpr std::size_t work_factor = 8;
// Ranges of at most this many entries are partitioned by lomuto_partition alone.
constexpr std::size_t lomuto_range = 4096;
// Most entries sampled for a pivot, and for estimating the widest axis.
constexpr std::size_t max_pivot_sample = 1023;
constexpr std::size_t max_axis_sample = 255;

std::size_t floor_sqrt(std::size_t s) { return static_cast<std::size_t>(std::sqrt(static_cast<double>(s))); }

// Lomuto partition without a data-dependent branch: each entry is swapped with the
// write position, which advances when the entry belongs in front. Entries in
// [write, read) never belong in front, so the swap keeps that invariant. Returns the
// first entry that is not in front. Used for short ranges only: each step waits for
// the previous step's store.
template <int Dim, class Front>
Entry<Dim>* lomuto_partition(Entry<Dim>* first, Entry<Dim>* last, std::size_t axis, Front front) {
    Entry<Dim>* write = first;
    for (Entry<Dim>* read = first; read != last; ++read) {
        const bool in_front = front(read->c[axis]);
        std::swap(*read, *write);
        write += static_cast<std::ptrdiff_t>(in_front);
    }
    return write;
}

// Block partition: a block of entries at each end is scanned without branches,
// recording which entries sit on the wrong side; then those pairs are swapped. Only
// misplaced entries move. [first, left) is known to be in front and [right, last) not;
// the rest, at most three blocks, is finished by lomuto_partition.
template <int Dim, class Front>
Entry<Dim>* partition_front(Entry<Dim>* first, Entry<Dim>* last, std::size_t axis, Front front) {
    constexpr std::size_t block = 128;
    std::uint8_t wrong_left[block];   // offsets in the left block of entries not in front
    std::uint8_t wrong_right[block];  // offsets back from the right end of entries in front
    std::size_t left_count = 0, left_next = 0, right_count = 0, right_next = 0;
    Entry<Dim>* left = first;
    Entry<Dim>* right = last;
    while (static_cast<std::size_t>(right - left) > 2 * block) {
        if (left_count == 0) {
            left_next = 0;
            for (std::size_t i = 0; i < block; ++i) {
                wrong_left[left_count] = static_cast<std::uint8_t>(i);
                left_count += static_cast<std::size_t>(!front(left[i].c[axis]));
            }
        }
        if (right_count == 0) {
            right_next = 0;
            for (std::size_t i = 0; i < block; ++i) {
                wrong_right[right_count] = static_cast<std::uint8_t>(i);
                right_count += static_cast<std::size_t>(front((right - 1 - i)->c[axis]));
            }
        }
        const std::size_t pairs = std::min(left_count, right_count);
        for (std::size_t j = 0; j < pairs; ++j) {
            std::swap(left[wrong_left[left_next + j]], *(right - 1 - wrong_right[right_next + j]));
        }
        left_count -= pairs;
        right_count -= pairs;
        left_next += pairs;
        right_next += pairs;
        if (left_count == 0) left += block;
        if (right_count == 0) right -= block;
    }
    return lomuto_partition<Dim>(left, right, axis, front);
}

template <int Dim, class Front>
Entry<Dim>* partition_any(Entry<Dim>* first, Entry<Dim>* last, std::size_t axis, Front front) {
    if (static_cast<std::size_t>(last - first) <= lomuto_range) return lomuto_partition<Dim>(first, last, axis, front);
    return partition_front<Dim>(first, last, axis, front);
}

// A pivot value of [first, first + count) whose rank is near offset. Long ranges use a
// quantile of an evenly spaced sample, aimed a little past offset towards the nearer
// end, so that mid most likely falls into the smaller part; short ones the median of
// three keys.
template <int Dim>
double choose_pivot(const Entry<Dim>* first, std::size_t count, std::size_t offset, std::size_t axis) {
    if (count <= sampled_range) {
        const double a = first[0].c[axis];
        const double b = first[offset].c[axis];
        const double c = first[count - 1].c[axis];
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    double keys[max_pivot_sample];
    const std::size_t samples = std::min(max_pivot_sample, floor_sqrt(count) | 1);
    const std::size_t step = count / samples;
    for (std::size_t i = 0; i < samples; ++i) keys[i] = first[i * step + step / 2].c[axis];
    const std::size_t target = offset * samples / count;
    const std::size_t gap = std::max<std::size_t>(1, floor_sqrt(samples) / 2);
    const std::size_t rank =
        2 * offset < count ? std::min(samples - 1, target + gap) : (target > gap ? target - gap : 0);
    std::nth_element(keys, keys + rank, keys + samples);
    return keys[rank];
}

// Reorders [first, last) so that *mid is the entry a sort by axis would put there,
// with no larger coordinate before it and no smaller one after it. Quickselect with
// branch-free partitions, expected linear; once it has partitioned work_factor times
// the range (a run of poor pivots), std::nth_element finishes the job.
template <int Dim>
void select(Entry<Dim>* first, Entry<Dim>* mid, Entry<Dim>* last, std::size_t axis) {
    std::size_t budget = work_factor * static_cast<std::size_t>(last - first);
    while (last - first > 2) {
        const auto count = static_cast<std::size_t>(last - first);
        if (count > budget) {
            std::nth_element(first, mid, last,
                             [axis](const Entry<Dim>& x, const Entry<Dim>& y) { return x.c[axis] < y.c[axis]; });
            return;
        }
        budget -= count;
        const double pivot = choose_pivot<Dim>(first, count, static_cast<std::size_t>(mid - first), axis);
        Entry<Dim>* split = partition_any<Dim>(first, last, axis, [pivot](double v) { return v < pivot; });
        if (split == first) {
            // The pivot is the smallest value here: gather its copies in front instead,
            // which always makes progress because the pivot occurs in the range.
            split = partition_any<Dim>(first, last, axis, [pivot](double v) { return !(pivot < v); });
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

// The axis along which an evenly spaced sample of the entries spreads most. Only the
// quality of the tree depends on this choice, never its answers.
template <int Dim>
std::size_t widest_axis(const Entry<Dim>* entries, std::size_t count) {
    if constexpr (Dim == 1) {
        (void)entries;
        (void)count;
        return 0;
    } else {
        const std::size_t samples = std::min(count, max_axis_sample);
        const std::size_t step = count / samples;
        std::array<double, Dim> lo = entries[0].c;
        std::array<double, Dim> hi = entries[0].c;
        for (std::size_t i = 0; i < samples; ++i) {
            const Entry<Dim>& e = entries[i * step];
            for (std::size_t a = 0; a < axis_count<Dim>; ++a) {
                lo[a] = std::min(lo[a], e.c[a]);
                hi[a] = std::max(hi[a], e.c[a]);
            }
        }
        std::size_t axis = 0;
        double widest = 0.0;
        for (std::size_t a = 0; a < axis_count<Dim>; ++a) {
            const double extent = hi[a] - lo[a];  // NaN when both ends are one infinity: never widest
            if (extent > widest) {
                widest = extent;
                axis = a;
            }
        }
        return axis;
    }
}

template <int Dim>
struct BuildTarget {
    Entry<Dim>* entries;
    unsigned leaf_depth;
    std::size_t first_leaf;
    KdBox<Dim>* boxes;
    std::uint64_t* leaf_start;
    double* coords;
    std::uint64_t* items;
};

template <int Dim>
void build_node(const BuildTarget<Dim>& t, std::size_t node, std::size_t begin, std::size_t end, unsigned level) {
    KdBox<Dim>& box = t.boxes[node];
    if (level == t.leaf_depth) {
        const std::size_t count = end - begin;
        t.leaf_start[node - t.first_leaf] = begin;
        double* block = t.coords + Dim * begin;
        box.lo = t.entries[begin].c;
        box.hi = t.entries[begin].c;
        for (std::size_t i = 0; i < count; ++i) {
            const Entry<Dim>& e = t.entries[begin + i];
            for (std::size_t a = 0; a < axis_count<Dim>; ++a) {
                block[a * count + i] = e.c[a];
                box.lo[a] = std::min(box.lo[a], e.c[a]);
                box.hi[a] = std::max(box.hi[a], e.c[a]);
            }
            t.items[begin + i] = e.item;
        }
        return;
    }
    const std::size_t mid = begin + (end - begin) / 2;
    select<Dim>(t.entries + begin, t.entries + mid, t.entries + end, widest_axis<Dim>(t.entries + begin, end - begin));
    build_node(t, 2 * node + 1, begin, mid, level + 1);
    build_node(t, 2 * node + 2, mid, end, level + 1);
    const KdBox<Dim>& left = t.boxes[2 * node + 1];
    const KdBox<Dim>& right = t.boxes[2 * node + 2];
    for (std::size_t a = 0; a < axis_count<Dim>; ++a) {
        box.lo[a] = std::min(left.lo[a], right.lo[a]);
        box.hi[a] = std::max(left.hi[a], right.hi[a]);
    }
}

}  // namespace

template <int Dim>
KdTree<Dim>::KdTree(std::array<const double*, Dim> coords, std::size_t n) : size_(n) {
    VELMARQUIST_ASSERT(n <= max_points, capacity_exceeded);
    // The shallowest depth whose 2^depth leaves of near-equal size hold at most
    // leaf_capacity points each: halving a range gives sizes floor and ceil of
    // n / 2^depth, so every leaf holds at least leaf_capacity / 2 points when depth > 0.
    while ((leaf_capacity << depth_) < n) ++depth_;
    first_leaf_ = (std::size_t{1} << depth_) - 1;
    boxes_.resize(2 * first_leaf_ + 1);
    leaf_start_.assign(first_leaf_ + 2, 0);
    leaf_start_.back() = n;
    coords_.reset(new double[n > 0 ? Dim * n : 1]);
    items_.reset(new std::uint64_t[n > 0 ? n : 1]);
    if (n == 0) return;

    std::unique_ptr<Entry<Dim>[]> entries(new Entry<Dim>[n]);
    bool has_nan = false;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t a = 0; a < axis_count<Dim>; ++a) {
            const double v = coords[a][i];
            entries[i].c[a] = v;
            has_nan |= std::isnan(v);
        }
        entries[i].item = i;
    }
    VELMARQUIST_ASSERT(!has_nan, nan_coordinate);
    const BuildTarget<Dim> target{entries.get(), depth_,         first_leaf_, boxes_.data(),
                                  leaf_start_.data(), coords_.get(), items_.get()};
    build_node(target, 0, 0, n, 0);
}

template KdTree<1>::KdTree(std::array<const double*, 1>, std::size_t);
template KdTree<2>::KdTree(std::array<const double*, 2>, std::size_t);
template KdTree<3>::KdTree(std::array<const double*, 3>, std::size_t);

}  // namespace velmarquist::info

// The bounded collections of the k-d tree's k-th distance queries (kd_tree.cpp): the
// m best distances met so far, and the threshold below which a subtree can still
// improve them. Private to the index.
//
//   class Collector:
//       def take(distances, count)   # one leaf's distances
//       def worst() -> float         # NaN until m points were seen, then the m-th best distance
//       def kth() -> float           # the m-th best distance once the search is done
//
// A subtree with lower bound d can improve the result exactly when !(d >= worst()):
// with a NaN threshold that is always true, so even infinite distances fill the first
// m places, and once m are held only a strictly smaller distance can enter, so
// subtrees tied with the worst are never examined.
//
// ItemsByDistance, for the nearest-items query, takes each leaf's items beside its
// distances (take_items) and keeps (distance, item) pairs in a total order.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace velmarquist::neighbours::best {

// Above this many requested neighbours a binary heap replaces the sorted buffer.
inline constexpr std::size_t kSortedBufferLimit = 32;

// Inserts d into the ascending places[0, m), dropping the largest: place i receives
// the i-th smallest of the old places and d, min(old[i], max(old[i-1], d)). A fixed
// pass of min/max, free of data-dependent branches.
[[gnu::always_inline]] inline void insert_ascending(double* places, std::size_t m, double d) noexcept {
    double before = places[0];
    places[0] = std::min(before, d);
    for (std::size_t i = 1; i < m; ++i) {
        const double here = places[i];
        places[i] = std::min(here, std::max(before, d));
        before = here;
    }
}

// The m smallest distances in ascending order, for m <= kSortedBufferLimit. The
// buffer starts as m copies of +inf, so "fewer than m seen" needs no special case in
// the insertion: an unfilled place holds the same value an infinite distance would.
// For small m every distance goes in without a test.
class SortedDistances {
public:
    SortedDistances(double* buffer, std::size_t m) : buffer_(buffer), m_(m) {
        std::fill(buffer_, buffer_ + m_, std::numeric_limits<double>::infinity());
    }
    double worst() const noexcept { return worst_; }
    void take(const double* distances, std::size_t count) noexcept {
        for (std::size_t t = 0; t < count; ++t) {
            const double d = distances[t];
            if (m_ <= kUntestedLimit || d < buffer_[m_ - 1]) insert_ascending(buffer_, m_, d);
        }
        seen_ += count;
        if (seen_ >= m_) worst_ = buffer_[m_ - 1];
    }
    double kth() const noexcept { return buffer_[m_ - 1]; }

private:
    static constexpr std::size_t kUntestedLimit = 8;

    double* buffer_;
    std::size_t m_;
    std::size_t seen_ = 0;
    double worst_ = std::numeric_limits<double>::quiet_NaN();
};

// The m smallest distances in ascending order for a small m fixed at compile time,
// held by value so that a search which keeps the collector local can keep the
// places in registers. The places start at +inf, as in SortedDistances; a
// candidate enters only when strictly below the m-th place, which for an infinite
// candidate leaves the places as they were, so the test changes nothing but cost.
template <std::size_t M>
class FixedDistances {
public:
    FixedDistances() noexcept { places_.fill(std::numeric_limits<double>::infinity()); }
    // The state after taking `seen` distances whose M smallest, ascending and padded
    // with +inf, are ascending[0, M).
    FixedDistances(const double* ascending, std::size_t seen) noexcept : seen_(seen) {
        std::copy_n(ascending, M, places_.begin());
    }
    double worst() const noexcept { return seen_ >= M ? places_[M - 1] : std::numeric_limits<double>::quiet_NaN(); }
    // The first leaf (the query's own) fills the places, so every candidate goes in
    // without a test; in later leaves few candidates beat the m-th place, and the
    // test that skips the others is well predicted.
    void take(const double* distances, std::size_t count) noexcept {
        if (seen_ == 0) {
            for (std::size_t t = 0; t < count; ++t) insert_ascending(places_.data(), M, distances[t]);
        } else {
            for (std::size_t t = 0; t < count; ++t) {
                if (distances[t] < places_[M - 1]) insert_ascending(places_.data(), M, distances[t]);
            }
        }
        seen_ += count;
    }
    double kth() const noexcept { return places_[M - 1]; }

private:
    std::array<double, M> places_;
    std::size_t seen_ = 0;
};

// A max-heap of the m smallest distances, for m above kSortedBufferLimit; the root
// is the worst held. A distance enters while fewer than m are held, then only when
// strictly smaller than the root.
class DistanceHeap {
public:
    DistanceHeap(double* heap, std::size_t m) : heap_(heap), m_(m) {}
    double worst() const noexcept { return worst_; }
    void take(const double* distances, std::size_t count) noexcept {
        for (std::size_t t = 0; t < count; ++t) {
            if (!(distances[t] >= worst_)) offer(distances[t]);
        }
    }
    double kth() const noexcept { return heap_[0]; }

private:
    void offer(double d) noexcept {
        if (count_ < m_) {
            std::size_t pos = count_++;
            while (pos > 0) {
                std::size_t parent = (pos - 1) / 2;
                if (!(heap_[parent] < d)) break;
                heap_[pos] = heap_[parent];
                pos = parent;
            }
            heap_[pos] = d;
        } else {
            // Replace the root and sift the new value down.
            std::size_t pos = 0;
            for (;;) {
                std::size_t child = 2 * pos + 1;
                if (child >= m_) break;
                if (child + 1 < m_ && heap_[child] < heap_[child + 1]) ++child;
                if (!(d < heap_[child])) break;
                heap_[pos] = heap_[child];
                pos = child;
            }
            heap_[pos] = d;
        }
        if (count_ == m_) worst_ = heap_[0];
    }

    double* heap_;
    std::size_t m_;
    std::size_t count_ = 0;
    double worst_ = std::numeric_limits<double>::quiet_NaN();
};

// The m best (distance, item) pairs, ascending by distance and then by item, with the
// query's own item placed first (offered at distance -1). worst() lets a subtree in
// while it may hold a pair that beats the m-th: one at the m-th distance may, through a
// lower item, so the threshold is the next double above that distance (NaN, which
// admits every subtree, until m pairs are held or while the m-th distance is infinite).
class ItemsByDistance {
public:
    ItemsByDistance(double* distances, std::uint64_t* items, std::size_t m, std::uint64_t self)
        : distances_(distances), items_(items), m_(m), self_(self) {}
    double worst() const noexcept { return worst_; }
    // One leaf: its distances, and its items stored as float64 words of the same bits.
    void take_items(const double* distances, const double* item_words, std::size_t count) noexcept {
        for (std::size_t t = 0; t < count; ++t) {
            const std::uint64_t item = std::bit_cast<std::uint64_t>(item_words[t]);
            offer(item == self_ ? -1.0 : distances[t], item);
        }
        if (held_ == m_ && distances_[m_ - 1] < std::numeric_limits<double>::infinity()) {
            worst_ = std::nextafter(distances_[m_ - 1], std::numeric_limits<double>::infinity());
        }
    }

private:
    void offer(double d, std::uint64_t item) noexcept {
        if (held_ == m_ && !before(d, item, m_ - 1)) return;
        std::size_t j = held_ < m_ ? held_++ : m_ - 1;
        for (; j > 0 && before(d, item, j - 1); --j) {
            distances_[j] = distances_[j - 1];
            items_[j] = items_[j - 1];
        }
        distances_[j] = d;
        items_[j] = item;
    }
    bool before(double d, std::uint64_t item, std::size_t place) const noexcept {
        return d < distances_[place] || (d == distances_[place] && item < items_[place]);
    }

    double* distances_;
    std::uint64_t* items_;
    std::size_t m_;
    std::uint64_t self_;
    std::size_t held_ = 0;
    double worst_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace velmarquist::neighbours::best

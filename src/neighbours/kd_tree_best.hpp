// The bounded collections of the neighbour index's nearest queries (kd_tree.cpp): the
// m best candidates met so far, and the threshold below which a subtree can still
// improve them. Private to the index.
//
//   class Collector:
//       def take(distances, count, item_words)    # one leaf's distances and its items' words
//       def worst() -> float   # NaN until m points were seen, then the m-th best distance
//
// A subtree with lower bound d can improve the result exactly when !(d >= worst()):
// with a NaN threshold that is always true, so even infinite distances fill the first
// m places, and once m are held only a strictly smaller distance can enter, so
// subtrees tied with the worst are never examined.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours::best {

// Above this many requested neighbours a binary heap replaces the sorted buffer.
inline constexpr std::size_t sorted_buffer_limit = 32;

// The m smallest distances in ascending order, for m <= sorted_buffer_limit. The
// buffer starts as m copies of +inf, so "fewer than m seen" needs no special case in
// the insertion: an unfilled place holds the same value an infinite distance would.
// Insertion is a fixed pass of min/max over the buffer, free of data-dependent
// branches; for small m every distance goes in without a test.
class SortedDistances {
public:
    SortedDistances(double* buffer, std::size_t m) : buffer_(buffer), m_(m) {
        std::fill(buffer_, buffer_ + m_, std::numeric_limits<double>::infinity());
    }
    double worst() const noexcept { return worst_; }
    void take(const double* distances, std::size_t count, const double* /*item_words*/) noexcept {
        for (std::size_t t = 0; t < count; ++t) {
            const double d = distances[t];
            if (m_ <= untested_limit || d < buffer_[m_ - 1]) insert(d);
        }
        seen_ += count;
        if (seen_ >= m_) worst_ = buffer_[m_ - 1];
    }
    double kth() const noexcept { return buffer_[m_ - 1]; }

private:
    static constexpr std::size_t untested_limit = 8;

    // Place i receives the i-th smallest of the old places and d: min(old[i], max(old[i-1], d)).
    void insert(double d) noexcept {
        double before = buffer_[0];
        buffer_[0] = std::min(before, d);
        for (std::size_t i = 1; i < m_; ++i) {
            const double here = buffer_[i];
            buffer_[i] = std::min(here, std::max(before, d));
            before = here;
        }
    }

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
    double worst() const noexcept { return seen_ >= M ? places_[M - 1] : std::numeric_limits<double>::quiet_NaN(); }
    // The first leaf (the query's own) fills the places, so every candidate goes in
    // without a test; in later leaves few candidates beat the m-th place, and the
    // test that skips the others is well predicted.
    void take(const double* distances, std::size_t count, const double* /*item_words*/) noexcept {
        if (seen_ == 0) {
            for (std::size_t t = 0; t < count; ++t) insert(distances[t]);
        } else {
            for (std::size_t t = 0; t < count; ++t) {
                if (distances[t] < places_[M - 1]) insert(distances[t]);
            }
        }
        seen_ += count;
    }
    double kth() const noexcept { return places_[M - 1]; }

private:
    // Place i receives the i-th smallest of the old places and d.
    void insert(double d) noexcept {
        double before = places_[0];
        places_[0] = std::min(before, d);
        for (std::size_t i = 1; i < M; ++i) {
            const double here = places_[i];
            places_[i] = std::min(here, std::max(before, d));
            before = here;
        }
    }

    std::array<double, M> places_;
    std::size_t seen_ = 0;
};

// Candidates one at a time: a distance enters while fewer than m are held, then only
// when strictly smaller than the worst held.
template <class Collector>
inline void take_each(Collector& best, const double* distances, std::size_t count, const double* item_words) {
    for (std::size_t t = 0; t < count; ++t) {
        if (!(distances[t] >= best.worst())) best.offer(distances[t], item_words[t]);
    }
}

// An item from its word in the index's store (the same bits).
inline std::uint64_t item_of(double word) noexcept { return std::bit_cast<std::uint64_t>(word); }

// A max-heap of m distances (or records) ordered by distance, for m above
// sorted_buffer_limit; the root is the worst held.
template <class T>
class HeapOf {
public:
    HeapOf(T* heap, std::size_t m) : heap_(heap), m_(m) {}
    double worst() const noexcept { return worst_; }
    void take(const double* distances, std::size_t count, const double* item_words) noexcept {
        take_each(*this, distances, count, item_words);
    }
    void offer(double d, double item_word) noexcept {
        T value = make(d, item_word);
        if (count_ < m_) {
            std::size_t pos = count_++;
            while (pos > 0) {
                std::size_t parent = (pos - 1) / 2;
                if (!(key(heap_[parent]) < d)) break;
                heap_[pos] = heap_[parent];
                pos = parent;
            }
            heap_[pos] = value;
        } else {
            // Replace the root and sift the new value down.
            std::size_t pos = 0;
            for (;;) {
                std::size_t child = 2 * pos + 1;
                if (child >= m_) break;
                if (child + 1 < m_ && key(heap_[child]) < key(heap_[child + 1])) ++child;
                if (!(d < key(heap_[child]))) break;
                heap_[pos] = heap_[child];
                pos = child;
            }
            heap_[pos] = value;
        }
        if (count_ == m_) worst_ = key(heap_[0]);
    }
    void sort_ascending() noexcept {
        std::sort_heap(heap_, heap_ + count_,
                       [](const T& a, const T& b) { return key(a) < key(b); });
    }
    double kth() const noexcept { return key(heap_[0]); }

private:
    static double key(double d) noexcept { return d; }
    static double key(const Neighbour& r) noexcept { return r.distance; }
    static T make(double d, double item_word) noexcept {
        if constexpr (std::is_same_v<T, double>) {
            (void)item_word;
            return d;
        } else {
            return Neighbour{d, item_of(item_word)};
        }
    }

    T* heap_;
    std::size_t m_;
    std::size_t count_ = 0;
    double worst_ = std::numeric_limits<double>::quiet_NaN();
};

// The m nearest records in ascending order, for m <= sorted_buffer_limit, filled by
// insertion; items are loaded only for the candidates that enter.
class SortedRecords {
public:
    SortedRecords(Neighbour* buffer, std::size_t m) : buffer_(buffer), m_(m) {}
    double worst() const noexcept { return worst_; }
    void take(const double* distances, std::size_t count, const double* item_words) noexcept {
        take_each(*this, distances, count, item_words);
    }
    void offer(double d, double item_word) noexcept {
        std::size_t pos = count_ < m_ ? count_++ : m_ - 1;
        while (pos > 0 && buffer_[pos - 1].distance > d) {
            buffer_[pos] = buffer_[pos - 1];
            --pos;
        }
        buffer_[pos] = Neighbour{d, item_of(item_word)};
        if (count_ == m_) worst_ = buffer_[m_ - 1].distance;
    }

private:
    Neighbour* buffer_;
    std::size_t m_;
    std::size_t count_ = 0;
    double worst_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace velmarquist::neighbours::best

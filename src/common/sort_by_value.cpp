// LSD radix sort of float64 samples, optionally carrying positions.
//
//     sort_values(sample, nan_message) -> ascending values
//     sort_with_positions[Index](sample, nan_message) -> ascending values, positions
//     raises InternalError(nan_message) when sample holds NaN
#include "common/sort_by_value.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/internal_error.hpp"

namespace velmarquist {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
// 8-bit digits measured fastest here: wider digits save passes but scatter
// into more streams than the caches and TLB hold.
constexpr unsigned kDigitBits = 8;
constexpr unsigned kDigits = 64 / kDigitBits;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr std::uint64_t kDigitMask = kBuckets - 1;
// Below this many values the fixed cost of the histograms outweighs the
// quadratic insertion sort.
constexpr std::size_t kInsertionSortMax = 64;

constexpr const char* kTooManyForIndex = "sort_with_positions: sample too long for its index type";

// Order-preserving map of doubles to unsigned keys: a non-negative value gets
// its sign bit set, a negative one has all bits flipped, so unsigned order of
// keys is the floating-point order, with -0.0 one step below +0.0.
inline std::uint64_t encode(double v) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t flip = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | kSignBit;
    return bits ^ flip;
}

inline double decode(std::uint64_t key) noexcept {
    const std::uint64_t flip = ~static_cast<std::uint64_t>(static_cast<std::int64_t>(key) >> 63) | kSignBit;
    return std::bit_cast<double>(key ^ flip);
}

// The work buffers are the result's double arrays; while sorting they hold key
// bit patterns, moved with memcpy so no pattern is ever loaded as a double.
inline std::uint64_t load_key(const double* slot) noexcept {
    std::uint64_t key;
    std::memcpy(&key, slot, sizeof key);
    return key;
}

inline void store_key(double* slot, std::uint64_t key) noexcept { std::memcpy(slot, &key, sizeof key); }

inline std::size_t digit(std::uint64_t key, unsigned d) noexcept {
    return static_cast<std::size_t>((key >> (d * kDigitBits)) & kDigitMask);
}

template <class Count>
using Histograms = std::array<std::array<Count, kBuckets>, kDigits>;

// Writes the keys of sample to keys[0..n) and counts every digit of every key.
// Returns whether a NaN was seen; the check is folded into the one read.
template <class Count>
bool build_keys(SampleView sample, double* keys, Histograms<Count>& hist) {
    const std::size_t n = sample.size();
    bool nan_seen = false;
    auto one = [&](std::size_t i, double v) {
        nan_seen |= (v != v);
        const std::uint64_t key = encode(v);
        store_key(keys + i, key);
        for (unsigned d = 0; d < kDigits; ++d) ++hist[d][digit(key, d)];
    };
    if (sample.is_contiguous()) {
        const auto* base = reinterpret_cast<const unsigned char*>(sample.contiguous_data());
        for (std::size_t i = 0; i < n; ++i) {
            double v;
            std::memcpy(&v, base + i * sizeof(double), sizeof v);
            one(i, v);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) one(i, sample[i]);
    }
    return nan_seen;
}

// One stable scatter by digit d from src to dst. The first pass takes the
// positions from the loop index (no position array exists yet); the last pass
// writes decoded values instead of keys.
template <bool kFirst, bool kLast, class Index, class Count>
void scatter(const double* src, double* dst, const Index* pos_src, Index* pos_dst, std::size_t n,
             unsigned d, const std::array<Count, kBuckets>& counts) {
    std::array<Count, kBuckets> next;
    Count sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        next[b] = sum;
        sum = static_cast<Count>(sum + counts[b]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = load_key(src + i);
        const Count j = next[digit(key, d)]++;
        if constexpr (kLast) {
            dst[j] = decode(key);
        } else {
            store_key(dst + j, key);
        }
        if constexpr (!std::is_void_v<Index>) {
            if constexpr (kFirst) {
                pos_dst[j] = static_cast<Index>(i);
            } else {
                pos_dst[j] = pos_src[i];
            }
        }
    }
}

// The position array of a sort; values-only sorts (Index = void) carry an
// empty one of bytes that is never allocated.
template <class Index>
using PositionSlot = std::conditional_t<std::is_void_v<Index>, std::uint8_t, Index>;
template <class Index>
using PositionArray = std::unique_ptr<PositionSlot<Index>[]>;

// Sorts sample into values (and positions, unless Index is void). Count must
// hold n.
template <class Index, class Count>
void radix_sort(SampleView sample, std::unique_ptr<double[]>& values, PositionArray<Index>& positions,
                const char* nan_message) {
    const std::size_t n = sample.size();
    constexpr bool kPositions = !std::is_void_v<Index>;
    using Slot = PositionSlot<Index>;

    Histograms<Count> hist{};
    if (build_keys(sample, values.get(), hist)) VELMARQUIST_FAIL(nan_message);

    // A digit that all keys share leaves the order as it is: skip its pass.
    const std::uint64_t first_key = load_key(values.get());
    std::array<unsigned, kDigits> active{};
    unsigned n_active = 0;
    for (unsigned d = 0; d < kDigits; ++d) {
        if (static_cast<std::size_t>(hist[d][digit(first_key, d)]) != n) active[n_active++] = d;
    }

    if (n_active == 0) {
        for (std::size_t i = 0; i < n; ++i) values[i] = decode(load_key(values.get() + i));
        if constexpr (kPositions) {
            for (std::size_t i = 0; i < n; ++i) positions[i] = static_cast<Index>(i);
        }
        return;
    }

    auto scratch = std::make_unique_for_overwrite<double[]>(n);
    PositionArray<Index> pos_scratch;
    if constexpr (kPositions) {
        if (n_active > 1) pos_scratch = std::make_unique_for_overwrite<Slot[]>(n);
    }
    // Ping-pong: pass k reads (src, psrc) and writes (dst, pdst), then they swap.
    double* src = values.get();
    double* dst = scratch.get();
    Slot* psrc = pos_scratch.get();
    Slot* pdst = positions.get();
    for (unsigned k = 0; k < n_active; ++k) {
        const unsigned d = active[k];
        const bool first = k == 0;
        const bool last = k + 1 == n_active;
        const auto& counts = hist[d];
        if constexpr (kPositions) {
            if (first && last) scatter<true, true, Index>(src, dst, psrc, pdst, n, d, counts);
            else if (first) scatter<true, false, Index>(src, dst, psrc, pdst, n, d, counts);
            else if (last) scatter<false, true, Index>(src, dst, psrc, pdst, n, d, counts);
            else scatter<false, false, Index>(src, dst, psrc, pdst, n, d, counts);
            std::swap(psrc, pdst);
        } else {
            if (last) scatter<false, true, void>(src, dst, nullptr, nullptr, n, d, counts);
            else scatter<false, false, void>(src, dst, nullptr, nullptr, n, d, counts);
        }
        std::swap(src, dst);
    }
    // src now holds the result. Hand the buffers over so the result arrays are
    // the ones that hold it; the other pair is released on return.
    if (src != values.get()) std::swap(values, scratch);
    if constexpr (kPositions) {
        if (psrc != positions.get()) std::swap(positions, pos_scratch);
    }
}

// Stable insertion sort by key, so that small samples come out in exactly the
// order the radix sort gives (-0.0 before +0.0 included).
template <class Index>
void insertion_sort(SampleView sample, double* values, PositionArray<Index>& positions,
                    const char* nan_message) {
    const std::size_t n = sample.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(sample[i])) VELMARQUIST_FAIL(nan_message);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double v = sample[i];
        const std::uint64_t key = encode(v);
        std::size_t j = i;
        while (j > 0 && encode(values[j - 1]) > key) {
            values[j] = values[j - 1];
            if constexpr (!std::is_void_v<Index>) positions[j] = positions[j - 1];
            --j;
        }
        values[j] = v;
        if constexpr (!std::is_void_v<Index>) positions[j] = static_cast<Index>(i);
    }
}

}  // namespace

SortedValues sort_values(SampleView sample, const char* nan_message) {
    const std::size_t n = sample.size();
    SortedValues out{std::make_unique_for_overwrite<double[]>(n), n};
    PositionArray<void> none;
    if (n <= kInsertionSortMax) {
        insertion_sort<void>(sample, out.values.get(), none, nan_message);
    } else if (n <= std::numeric_limits<std::uint32_t>::max()) {
        radix_sort<void, std::uint32_t>(sample, out.values, none, nan_message);
    } else {
        radix_sort<void, std::uint64_t>(sample, out.values, none, nan_message);
    }
    return out;
}

template <class Index>
SortedWithPositions<Index> sort_with_positions(SampleView sample, const char* nan_message) {
    const std::size_t n = sample.size();
    VELMARQUIST_ASSERT(n <= std::numeric_limits<Index>::max(), kTooManyForIndex);
    SortedWithPositions<Index> out{std::make_unique_for_overwrite<double[]>(n),
                                   std::make_unique_for_overwrite<Index[]>(n), n};
    if (n <= kInsertionSortMax) {
        insertion_sort<Index>(sample, out.values.get(), out.positions, nan_message);
    } else {
        radix_sort<Index, Index>(sample, out.values, out.positions, nan_message);
    }
    return out;
}

template SortedWithPositions<std::uint32_t> sort_with_positions<std::uint32_t>(SampleView, const char*);
template SortedWithPositions<std::uint64_t> sort_with_positions<std::uint64_t>(SampleView, const char*);

}  // namespace velmarquist

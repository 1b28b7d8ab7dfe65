// The pieces of the bucket sort behind sort_by_value.hpp, for its own source
// file and its tests; callers use sort_by_value.hpp.
//
//     encode(v) -> key; decode(key) -> v       # order-preserving 64-bit keys
//     KeyLinear(lo, hi, bits)(key) -> bucket   # (key - lo) >> shift
//     interpolation(lo, hi, buckets) -> ValueLinear or None
//     ValueLinear(v) -> bucket                 # clamp(floor((v/2 - lo/2) * scale))
//     take_probes(sample) -> probes            # a strided subsample
//     trimmed_range(probes) -> (lo, hi)        # its extremes, trimmed
//     crowds(probes, map) -> bool              # one bucket holds 1/8 of them
//     KeySorter.sort(x, xp, y, yp, m)          # keys in x sorted in place, stably
//
// Every bucket function is non-decreasing in the key order, so buckets that are
// sorted one by one and laid end to end are sorted as a whole.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/internal_error.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::sort::detail {

using Key = std::uint64_t;

inline constexpr Key kSignBit = Key{1} << 63;

// Order-preserving map of doubles to unsigned keys: a non-negative value gets
// its sign bit set, a negative one has all bits flipped, so unsigned order of
// keys is the floating-point order, with -0.0 one step below +0.0. NaNs land
// outside [encode(-inf), encode(+inf)], which is how a range pass finds them.
constexpr Key encode(double v) noexcept {
    const Key bits = std::bit_cast<Key>(v);
    const Key flip = static_cast<Key>(static_cast<std::int64_t>(bits) >> 63) | kSignBit;
    return bits ^ flip;
}

constexpr double decode(Key key) noexcept {
    const Key flip = ~static_cast<Key>(static_cast<std::int64_t>(key) >> 63) | kSignBit;
    return std::bit_cast<double>(key ^ flip);
}

inline constexpr Key kLowestKey = encode(-std::numeric_limits<double>::infinity());
inline constexpr Key kHighestKey = encode(std::numeric_limits<double>::infinity());

// While sorting, the double arrays hold key bit patterns, moved with memcpy so
// no pattern is ever loaded as a double.
inline Key load_key(const double* slot) noexcept {
    Key key;
    std::memcpy(&key, slot, sizeof key);
    return key;
}

inline void store_key(double* slot, Key key) noexcept { std::memcpy(slot, &key, sizeof key); }

// Runs of at most this many keys are finished by insertion alone.
inline constexpr std::size_t kLeafMax = 16;
// Every split uses between 2^(bits - 1) and 2^bits buckets, bits in this range.
// The lower bound bounds the recursion (each level narrows the key range by at
// least that many bits, so 64 / 4 levels reach single keys); the upper one the
// counters (128 KiB of them) and the output streams a split writes at once.
inline constexpr unsigned kMinDigitBits = 4;
inline constexpr unsigned kMaxDigitBits = 15;
// The upper bound a KeySorter uses unless told otherwise: 16 KiB of counters,
// enough for the buckets of a few hundred values that most samples have.
inline constexpr unsigned kDefaultDigitBits = 12;
inline constexpr std::size_t kMaxLevels = 64 / kMinDigitBits + 1;

// Digit bits for splitting m keys into about m * 2^extra buckets.
inline unsigned digit_bits_for(std::size_t m, int extra) noexcept {
    const int wanted = static_cast<int>(std::bit_width(m)) + extra;
    return static_cast<unsigned>(std::clamp(wanted, static_cast<int>(kMinDigitBits), static_cast<int>(kMaxDigitBits)));
}

// Bucket of a key by its offset from the smallest key, (key - lo) >> shift,
// with shift chosen from the width of hi - lo so that the buckets 0 ..
// (hi - lo) >> shift number at most 2^bits. Requires lo <= key <= hi.
struct KeyLinear {
    Key lo;
    unsigned shift;

    KeyLinear(Key lo_key, Key hi_key, unsigned bits) noexcept : lo(lo_key) {
        const unsigned width = static_cast<unsigned>(std::bit_width(hi_key - lo_key));
        shift = width > bits ? width - bits : 0;
    }
    std::size_t buckets(Key hi_key) const noexcept { return static_cast<std::size_t>((hi_key - lo) >> shift) + 1; }
    std::size_t operator()(double, Key key) const noexcept { return static_cast<std::size_t>((key - lo) >> shift); }
};

// Bucket of a value by linear interpolation over a range [lo, hi]:
// floor((v * 0.5 - lo * 0.5) * scale) clamped to [0, top]. Each operation rounds
// once and rounding is monotone, so the bucket is non-decreasing in v, equal for
// -0.0 and +0.0, and any value, infinities included, lands in some bucket:
// outside the range it clamps to an end. Halving first keeps hi - lo finite
// when the ends are near +-DBL_MAX.
struct ValueLinear {
    double offset;  // lo * 0.5
    double scale;   // buckets / (hi * 0.5 - lo * 0.5), finite and > 0
    double top;     // buckets - 1

    std::size_t operator()(double v, Key) const noexcept {
        double t = (v * 0.5 - offset) * scale;
        t = t > 0.0 ? t : 0.0;
        t = t < top ? t : top;
        // In [0, top], so the signed conversion (one instruction) is exact.
        return static_cast<std::size_t>(static_cast<std::int64_t>(t));
    }
};

// The interpolation over [lo, hi] into buckets buckets, or none when the range
// is empty, not finite, or too narrow for a finite scale (a few subnormals).
inline std::optional<ValueLinear> interpolation(double lo, double hi, std::size_t buckets) noexcept {
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) return {};
    // Finite for finite ends; 0 when both halve to the same subnormal.
    const double half_range = hi * 0.5 - lo * 0.5;
    const double scale = static_cast<double>(buckets) / half_range;
    if (!std::isfinite(scale)) return {};
    return ValueLinear{lo * 0.5, scale, static_cast<double>(buckets - 1)};
}

// KeyLinear over [lo, hi] for keys that may lie outside: they clamp to the end
// buckets, which keeps the map non-decreasing.
struct ClampedKeyLinear {
    KeyLinear inner;
    Key hi;

    ClampedKeyLinear(Key lo_key, Key hi_key, unsigned bits) noexcept : inner(lo_key, hi_key, bits), hi(hi_key) {}
    std::size_t buckets() const noexcept { return inner.buckets(hi); }
    std::size_t operator()(double v, Key key) const noexcept { return inner(v, std::clamp(key, inner.lo, hi)); }
};

// Up to kProbes evenly strided finite values of a sample, a sixteenth of a small
// one: enough to guess how the values spread, cheap to select from.
inline constexpr std::size_t kProbes = 1024;

struct Probes {
    std::array<double, kProbes> values;
    std::size_t count = 0;
};

Probes take_probes(SampleView sample);

// A typical range of the sample: the extremes of the probes after trimming
// 1/kTrimShare of them from each end, so that a few outliers or a heavy tail do
// not widen every bucket. lo < hi unless the probes hold fewer than two
// distinct values. Reorders the probes.
inline constexpr std::size_t kTrimShare = 128;

struct ProbedRange {
    double lo = 0.0;
    double hi = 0.0;
};

ProbedRange trimmed_range(Probes& probes);

// More than 1/kCrowdedShare of a sample in one bucket makes the split a poor
// one: then the values spread over many orders of magnitude, and a split by key
// bits (roughly by exponent) serves better.
inline constexpr std::size_t kCrowdedShare = 8;

// Whether map puts more than 1/kCrowdedShare of the probes into one of its
// buckets (at most kCrowdBucketsMax of them).
inline constexpr std::size_t kCrowdBucketsMax = std::size_t{1} << 12;

template <class Map>
bool crowds(const Probes& probes, const Map& map, std::size_t buckets) {
    VELMARQUIST_ASSERT(buckets <= kCrowdBucketsMax, "crowds: more buckets than it has counters");
    std::array<std::uint16_t, kCrowdBucketsMax> counts{};
    std::uint16_t largest = 0;
    for (std::size_t i = 0; i < probes.count; ++i) {
        const double v = probes.values[i];
        largest = std::max(largest, ++counts[map(v, encode(v))]);
    }
    return largest > probes.count / kCrowdedShare;
}

// Sorts runs of keys (and their positions) in place, with a scratch run of the
// same length. Stable: every split keeps the order of equal keys, and insertion
// never moves a key past an equal one. Count must hold the run length.
template <class Index, class Count>
class KeySorter {

public:
    // Splits use at most 2^max_digit_bits sub-buckets (kMinDigitBits ..
    // kMaxDigitBits). Runs of tens of thousands of keys want 2^15: with fewer,
    // the insertion pass has several keys to order in each sub-bucket.
    explicit KeySorter(unsigned max_digit_bits = kDefaultDigitBits) noexcept
        : max_digit_bits_(std::clamp(max_digit_bits, kMinDigitBits, kMaxDigitBits)) {}

    // Sorts the m keys at x (positions at xp) in place; y/yp is scratch for m.
    // Keys are split by KeyLinear over their own range into sub-buckets of about
    // one key each; larger sub-buckets are sorted where they lie, in y, with the
    // matching part of x as their scratch; one insertion pass brings all back.
    void sort(double* x, Index* xp, double* y, Index* yp, std::size_t m, std::size_t level = 0) {
        if (m <= kLeafMax) {
            insert(x, xp, x, xp, m);
            return;
        }
        VELMARQUIST_ASSERT(level < kMaxLevels, kTooDeep);
        const auto [lo, hi] = key_range(x, m);
        if (lo == hi) return;  // one key: in order already

        const KeyLinear bucket_of(lo, hi, std::min(digit_bits_for(m, 0), max_digit_bits_));
        const std::size_t buckets = bucket_of.buckets(hi);
        Count* ends = counts(level, buckets);
        for (std::size_t i = 0; i < m; ++i) ++ends[bucket_of(0.0, load_key(x + i))];
        const std::size_t largest = exclusive_prefix(ends, buckets);
        for (std::size_t i = 0; i < m; ++i) {
            const Key key = load_key(x + i);
            const Count j = ends[bucket_of(0.0, key)]++;
            store_key(y + j, key);
            yp[j] = xp[i];
        }
        // ends[s] is now the end of sub-bucket s and the start of s + 1.
        if (largest > kLeafMax) {
            std::size_t begin = 0;
            for (std::size_t s = 0; s < buckets; ++s) {
                const std::size_t end = static_cast<std::size_t>(ends[s]);
                if (end - begin > kLeafMax)
                    sort(y + begin, yp + begin, x + begin, xp + begin, end - begin, level + 1);
                begin = end;
            }
        }
        // Sub-buckets are in order, so a key moves back only past larger keys of
        // its own sub-bucket (none, in one sorted above).
        insert(y, yp, x, xp, m);
    }

    // Stable insertion sort of the c keys at src into out; src may be out
    // (src[i] is read before out[i] is written). Made for runs that are nearly
    // in order: the step of a key past its predecessor is done with masks, and
    // only a key that must go further back takes a branch, rarely taken.
    static void insert(const double* src, const Index* spos, double* out, Index* opos, std::size_t c) {
        if (c == 0) return;
        // last: the largest key so far, in slot i - 1; below: the key in slot
        // i - 2 (0, which no key is below, while there is none).
        Key last = load_key(src);
        Key below = 0;
        Index last_pos = spos[0];
        store_key(out, last);
        opos[0] = last_pos;
        for (std::size_t i = 1; i < c; ++i) {
            const Key key = load_key(src + i);
            const bool step = last > key;  // strict: equal keys keep their order
            const Key low = pick(step, key, last);
            const Key high = pick(step, last, key);
            store_key(out + i, high);
            store_key(out + i - 1, low);
            const Index pos = spos[i];
            const Index high_pos = pick(step, last_pos, pos);
            opos[i] = high_pos;
            opos[i - 1] = pick(step, pos, last_pos);
            last_pos = high_pos;
            const bool deeper = step & (below > key);
            last = high;
            below = low;
            if (deeper) {
                sink(out, opos, i - 1, key, pos);
                below = load_key(out + i - 1);
            }
        }
    }

    // Turns counts into starts; returns the largest count.
    static std::size_t exclusive_prefix(Count* c, std::size_t size) noexcept {
        Count sum = 0;
        Count largest = 0;
        for (std::size_t s = 0; s < size; ++s) {
            const Count here = c[s];
            c[s] = sum;
            sum = static_cast<Count>(sum + here);
            largest = std::max(largest, here);
        }
        return static_cast<std::size_t>(largest);
    }

private:
    static constexpr const char* kTooDeep = "sort_by_value: bucket recursion deeper than the key width allows";

    // c ? a : b by masks: GCC turns a plain select on this unpredictable
    // condition into a branch, which costs a fifth of the pass.
    template <class T>
    static T pick(bool c, T a, T b) noexcept {
        const T mask = static_cast<T>(T{0} - static_cast<T>(c));
        return static_cast<T>(b ^ ((a ^ b) & mask));
    }

    // Moves the key at slot j (position pos) back past the larger keys before it.
    static void sink(double* out, Index* opos, std::size_t j, Key key, Index pos) {
        for (; j > 0; --j) {
            const Key before = load_key(out + j - 1);
            if (before <= key) break;
            store_key(out + j, before);
            opos[j] = opos[j - 1];
        }
        store_key(out + j, key);
        opos[j] = pos;
    }

    // Smallest and largest of the m keys at x, in four independent chains.
    static std::pair<Key, Key> key_range(const double* x, std::size_t m) noexcept {
        Key lo[4] = {~Key{0}, ~Key{0}, ~Key{0}, ~Key{0}};
        Key hi[4] = {0, 0, 0, 0};
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4) {
            for (std::size_t l = 0; l < 4; ++l) {
                const Key key = load_key(x + i + l);
                lo[l] = std::min(lo[l], key);
                hi[l] = std::max(hi[l], key);
            }
        }
        for (; i < m; ++i) {
            const Key key = load_key(x + i);
            lo[0] = std::min(lo[0], key);
            hi[0] = std::max(hi[0], key);
        }
        return {std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
                std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))};
    }

    // Zeroed counters for one level of the recursion. A level's counters live
    // until its sub-buckets are sorted, so each depth has its own, allocated the
    // first time the recursion gets there.
    Count* counts(std::size_t level, std::size_t size) {
        if (levels_.size() <= level) levels_.resize(level + 1);
        auto& slot = levels_[level];
        if (!slot) slot = std::make_unique_for_overwrite<Count[]>(std::size_t{1} << max_digit_bits_);
        std::fill_n(slot.get(), size, Count{0});
        return slot.get();
    }

    unsigned max_digit_bits_;
    std::vector<std::unique_ptr<Count[]>> levels_;
};

}  // namespace velmarquist::sort::detail

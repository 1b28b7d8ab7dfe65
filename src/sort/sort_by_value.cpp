// The bucket sort by value (sort_by_value.hpp) and its out-of-line pieces.
#include "sort/sort_by_value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/index_type.hpp"
#include "common/internal_error.hpp"
#include "common/interrupt_poll.hpp"
#include "common/sample_loader.hpp"
#include "sort/sort_by_value_detail.hpp"

namespace velmarquist::sort {

namespace detail {

Probes take_probes(SampleView sample) {
    const std::size_t n = sample.size();
    const std::size_t wanted = std::clamp<std::size_t>(n / 16, 1, kProbes);
    const std::size_t stride = std::max<std::size_t>(n / wanted, 1);
    Probes probes;
    for (std::size_t i = 0; i < n && probes.count < wanted; i += stride) {
        const double v = sample[i];
        if (std::isfinite(v)) probes.values[probes.count++] = v;
    }
    return probes;
}

ProbedRange trimmed_range(Probes& probes) {
    const std::size_t count = probes.count;
    if (count < 2) return {};
    const std::size_t trim = count / kTrimShare;
    double* first = probes.values.data();
    // The second selection leaves [0, trim] alone, so values[trim] stays put.
    std::nth_element(first, first + trim, first + count);
    std::nth_element(first + trim + 1, first + (count - 1 - trim), first + count);
    return {first[trim], first[count - 1 - trim]};
}

}  // namespace detail

namespace {

using namespace detail;

template <class Index>
using PositionArray = std::unique_ptr<Index[]>;

// Below this many values the whole sample is insertion-sorted straight from the
// view: the probes and the histogram would cost more than the quadratic sort.
constexpr std::size_t kInsertionSortMax = 64;
// The pass over the sample aims at buckets of about 2^8 values (a few KiB, to
// be sorted in the first-level cache), in at most 2^10 buckets: more output
// streams than that make the scatter slower than the smaller buckets save. Past
// kLargeBucketsFrom values the result arrays outgrow the last-level cache, where
// each output stream costs the scatter more again, and the top split has at most
// 2^9 buckets (at ten million values a scatter into 2^12 cost 80 ms, into 2^10
// 50, into 2^9 40): their tens of thousands of values are sorted as fast as
// smaller buckets when split into up to 2^kMaxDigitBits sub-buckets, not
// 2^kDefaultDigitBits, so that each still gets about one key.
constexpr int kTopBucketExtra = -8;
constexpr unsigned kTopBucketBitsMax = 10;
constexpr std::size_t kLargeBucketsFrom = std::size_t{1} << 22;
constexpr unsigned kLargeTopBucketBitsMax = 9;
// Elements ahead of the one being read that a contiguous pass prefetches: past
// the last-level cache the hardware prefetcher alone leaves bandwidth unused.
constexpr std::size_t kReadAhead = 512;
// Slots ahead of a bucket's next one that the scatter prefetches, for the same
// reason with hundreds of output streams: two lines of keys, one of positions
// (at 10^6 values a few percent faster than one line of keys, 32 slots no faster).
constexpr std::size_t kScatterAhead = 16;
// The most values of the next bucket prefetched while one is sorted.
constexpr std::size_t kBucketPrefetchMax = 4096;

constexpr const char* kTooManyForIndex = "sort_with_positions: sample too long for its index type";

// Calls f(i, v) for every value of sample in index order, polling for an interrupt
// between blocks.
template <class F>
inline void for_each_value(SampleView sample, F&& f) {
    const auto each = [&](const auto& load) {
        for_each_prefetched(sample.size(), kReadAhead, [&](std::size_t i) { f(i, load(i)); }, load);
    };
    if (sample.is_contiguous()) {
        each(contiguous_loader(sample));
    } else {
        each(StridedLoader<double>{sample});
    }
}

// Counts the buckets of the sample into counts (zeroed); returns the smallest
// and the largest key, which tell whether the sample holds NaN.
template <class Count, class Mapping>
std::pair<Key, Key> histogram(SampleView sample, const Mapping& bucket_of, Count* counts) {
    Key lo = ~Key{0};
    Key hi = 0;
    for_each_value(sample, [&](std::size_t, double v) {
        const Key key = encode(v);
        lo = std::min(lo, key);
        hi = std::max(hi, key);
        ++counts[bucket_of(v, key)];
    });
    return {lo, hi};
}

// Moves the key and position of every value into the next slot of its bucket;
// starts[b] is the first slot of bucket b on entry and one past its last on return.
// The sample may be a piece of a larger one that starts at position `first` and whose
// last slot is last_slot.
template <class Index, class Count, class Mapping>
void scatter(SampleView sample, const Mapping& bucket_of, Count* starts, double* keys, Index* positions,
             std::size_t first, std::size_t last_slot) {
    for_each_value(sample, [&](std::size_t i, double v) {
        const Key key = encode(v);
        const std::size_t j = static_cast<std::size_t>(starts[bucket_of(v, key)]++);
        const std::size_t ahead = std::min(j + kScatterAhead, last_slot);
        __builtin_prefetch(keys + ahead, 1);
        store_key(keys + j, key);
        __builtin_prefetch(positions + ahead, 1);
        positions[j] = static_cast<Index>(first + i);
    });
}

template <class Index, class Count, class Mapping>
void scatter(SampleView sample, const Mapping& bucket_of, Count* starts, double* keys, Index* positions) {
    scatter<Index>(sample, bucket_of, starts, keys, positions, 0, sample.size() - 1);
}

// The histogram and the scatter of a sample in pieces of consecutive values, as the
// tasks of a runner: piece p's values go to the slots of each bucket after those of
// the pieces before it, so the slots get what the scatter of the whole sample gives
// them, in the same order.
constexpr std::size_t kSamplePieces = 16;

template <class Count>
class PiecedScatter {
public:
    PiecedScatter(SampleView sample, std::size_t buckets) noexcept
        : sample_(sample), buckets_(buckets), counts_(kSamplePieces * buckets, Count{0}) {}

    // Counts every piece into its own histogram; the whole sample's counts go to
    // counts (zeroed), and the smallest and largest key are returned as histogram's.
    template <class Mapping>
    std::pair<Key, Key> count(const Mapping& bucket_of, Count* counts, TaskRunner& runner) {
        runner.run(kSamplePieces, [&](std::size_t p) {
            ranges_[p] = histogram(piece(p), bucket_of, counts_.data() + p * buckets_);
        });
        Key lo = ~Key{0};
        Key hi = 0;
        for (std::size_t p = 0; p < kSamplePieces; ++p) {
            lo = std::min(lo, ranges_[p].first);
            hi = std::max(hi, ranges_[p].second);
            for (std::size_t b = 0; b < buckets_; ++b) counts[b] += counts_[p * buckets_ + b];
        }
        return {lo, hi};
    }

    // The scatter, given the first slot of each bucket (starts, left as it is).
    template <class Index, class Mapping>
    void scatter_pieces(const Mapping& bucket_of, const Count* starts, double* keys, Index* positions,
                        TaskRunner& runner) {
        for (std::size_t b = 0; b < buckets_; ++b) {
            Count next = starts[b];
            for (std::size_t p = 0; p < kSamplePieces; ++p) {
                const Count here = counts_[p * buckets_ + b];
                counts_[p * buckets_ + b] = next;
                next += here;
            }
        }
        const std::size_t last_slot = sample_.size() - 1;
        runner.run(kSamplePieces, [&](std::size_t p) {
            scatter<Index>(piece(p), bucket_of, counts_.data() + p * buckets_, keys, positions, piece_begin(p), last_slot);
        });
    }

private:
    std::size_t piece_begin(std::size_t p) const noexcept { return sample_.size() * p / kSamplePieces; }
    SampleView piece(std::size_t p) const noexcept {
        const auto* base = reinterpret_cast<const unsigned char*>(sample_.contiguous_data());
        return SampleView(base + static_cast<std::ptrdiff_t>(piece_begin(p)) * sample_.stride(),
                          piece_begin(p + 1) - piece_begin(p), sample_.stride());
    }

    SampleView sample_;
    std::size_t buckets_;
    std::vector<Count> counts_;   // piece p's counts of bucket b at p * buckets + b, then its starts
    std::array<std::pair<Key, Key>, kSamplePieces> ranges_{};
};

// Sorts buckets [first, last) in place, one after the other, with one scratch as
// large as the largest of them, and decodes them; ends[b] is one past the last slot
// of bucket b. Splits use up to 2^digit_bits sub-buckets.
template <class Index, class Count>
void sort_bucket_range(double* values, Index* positions, const Count* ends, std::size_t first,
                       std::size_t last, unsigned digit_bits, SortedStretches<Index>* stretches) {
    KeySorter<Index, Count> sorter(digit_bits);
    std::size_t begin = first == 0 ? 0 : static_cast<std::size_t>(ends[first - 1]);
    std::size_t largest = 0;
    for (std::size_t b = first, from = begin; b < last; from = static_cast<std::size_t>(ends[b++]))
        largest = std::max(largest, static_cast<std::size_t>(ends[b]) - from);
    std::unique_ptr<double[]> scratch;
    PositionArray<Index> pos_scratch;
    if (largest > kLeafMax) {
        scratch = std::make_unique_for_overwrite<double[]>(largest);
        pos_scratch = std::make_unique_for_overwrite<Index[]>(largest);
    }
    std::size_t next_poll = begin + kPollElements;
    for (std::size_t b = first; b < last; ++b) {
        const std::size_t end = static_cast<std::size_t>(ends[b]);
        if (end >= next_poll) {
            poll_for_interrupt();
            next_poll = end + kPollElements;
        }
        if (b + 1 < last) {
            // The next bucket comes in from memory while this one is sorted.
            const std::size_t next_end = std::min(static_cast<std::size_t>(ends[b + 1]), end + kBucketPrefetchMax);
            for (std::size_t i = end; i < next_end; i += 64 / sizeof(double)) __builtin_prefetch(values + i);
            for (std::size_t i = end; i < next_end; i += 64 / sizeof(Index)) __builtin_prefetch(positions + i);
        }
        sorter.sort(values + begin, positions + begin, scratch.get(), pos_scratch.get(), end - begin);
        for (std::size_t i = begin; i < end; ++i) values[i] = decode(load_key(values + i));
        if (stretches != nullptr) stretches->sorted(values, positions, begin, end);
        begin = end;
    }
}

// Tasks a pooled sort's buckets are dealt into, runs of consecutive buckets: enough
// for threads that join late to find some, few enough that each is worth a claim.
constexpr std::size_t kBucketTasks = 64;

// Sorts every bucket: on the calling thread in order (where stretches see them), or
// with a runner as the tasks of one job, each bucket sorted alone, so the same bits.
template <class Index, class Count>
void sort_buckets(double* values, Index* positions, const Count* ends, std::size_t buckets,
                  unsigned digit_bits, SortedStretches<Index>* stretches, TaskRunner* runner) {
    if (runner == nullptr) {
        sort_bucket_range<Index>(values, positions, ends, 0, buckets, digit_bits, stretches);
        return;
    }
    const std::size_t tasks = std::min(buckets, kBucketTasks);
    runner->run(tasks, [&](std::size_t t) {
        sort_bucket_range<Index>(values, positions, ends, buckets * t / tasks, buckets * (t + 1) / tasks, digit_bits,
                                 static_cast<SortedStretches<Index>*>(nullptr));
    });
}

// The whole sort, in outline:
//
//     def sort_with_positions(sample, nan_message):
//         if n <= 64: return insertion_sort(sample)    # raises InternalError on NaN
//         probes = take_probes(sample)
//         bucket = interpolation(trimmed_range(probes))    # monotone: value -> 0 .. B-1
//         if crowds(probes, bucket): bucket = ClampedKeyLinear(key range of probes)
//         counts, lo, hi = histogram(sample, bucket)   # raises InternalError on NaN
//         if crowded(counts): bucket = KeyLinear(lo, hi), if that crowds less
//         keys, positions = scatter(sample, bucket)    # stable, into the result arrays
//         for each bucket: KeySorter.sort(its keys and positions)   # in cache
//         return decode(keys), positions
//
// Sorts sample (n > kInsertionSortMax) into values and positions. Count must hold n.
template <class Index, class Count>
void bucket_sort(SampleView sample, double* values, Index* positions, const char* nan_message,
                 SortedStretches<Index>* stretches, TaskRunner* runner) {
    using Sorter = KeySorter<Index, Count>;
    const std::size_t n = sample.size();

    const bool large = n >= kLargeBucketsFrom;
    const unsigned bits =
        std::min(digit_bits_for(n, kTopBucketExtra), large ? kLargeTopBucketBitsMax : kTopBucketBitsMax);
    const std::size_t top_buckets = std::size_t{1} << bits;

    // The split is chosen on the probes: interpolation over their trimmed range
    // unless that crowds them, else key bits over their key range (the keys of
    // the probes bound the sample's loosely; keys outside clamp to the ends).
    Probes probes = take_probes(sample);
    Key probe_lo = ~Key{0};
    Key probe_hi = 0;
    for (std::size_t i = 0; i < probes.count; ++i) {
        probe_lo = std::min(probe_lo, encode(probes.values[i]));
        probe_hi = std::max(probe_hi, encode(probes.values[i]));
    }
    if (probes.count == 0) probe_lo = probe_hi;
    const ProbedRange range = trimmed_range(probes);
    std::optional<ValueLinear> by_value = interpolation(range.lo, range.hi, top_buckets);
    if (by_value && crowds(probes, *by_value, top_buckets)) by_value.reset();
    const ClampedKeyLinear by_probed_key(probe_lo, probe_hi, bits);

    std::vector<Count> counts(by_value ? top_buckets : by_probed_key.buckets(), Count{0});
    // With a runner the histogram and the scatter go in pieces, unless the split is
    // changed below (a rare sample; then the whole sample is scattered at once).
    std::optional<PiecedScatter<Count>> pieces;
    if (runner != nullptr) pieces.emplace(sample, counts.size());
    const auto [lo, hi] = pieces ? (by_value ? pieces->count(*by_value, counts.data(), *runner)
                                             : pieces->count(by_probed_key, counts.data(), *runner))
                          : by_value ? histogram(sample, *by_value, counts.data())
                                     : histogram(sample, by_probed_key, counts.data());
    if (lo < kLowestKey || hi > kHighestKey) VELMARQUIST_FAIL(nan_message);
    if (lo == hi) {
        // One value throughout (bit for bit): in order already.
        const double v = decode(lo);
        std::fill_n(values, n, v);
        for (std::size_t i = 0; i < n; ++i) positions[i] = static_cast<Index>(i);
        if (stretches != nullptr) stretches->sorted(values, positions, 0, n);
        return;
    }

    // The probes can mislead (a sample whose strided slots are unlike the rest):
    // a split that still crowds one bucket is compared with one by key bits over
    // the exact key range, and the better one is kept.
    enum class Split { value, probed_key, key };
    Split split = by_value ? Split::value : Split::probed_key;
    const KeyLinear by_key(lo, hi, bits);
    std::size_t largest = static_cast<std::size_t>(*std::max_element(counts.begin(), counts.end()));
    if (largest > n / kCrowdedShare) {
        std::vector<Count> key_counts(by_key.buckets(hi), Count{0});
        (void)histogram(sample, by_key, key_counts.data());
        const std::size_t key_largest = static_cast<std::size_t>(*std::max_element(key_counts.begin(), key_counts.end()));
        if (key_largest < largest) {
            split = Split::key;
            largest = key_largest;
            counts.swap(key_counts);
            pieces.reset();
        }
    }
    const std::size_t buckets = counts.size();
    (void)Sorter::exclusive_prefix(counts.data(), buckets);
    if (pieces) {
        if (split == Split::value) {
            pieces->template scatter_pieces<Index>(*by_value, counts.data(), values, positions, *runner);
        } else {
            pieces->template scatter_pieces<Index>(by_probed_key, counts.data(), values, positions, *runner);
        }
        // counts[b] must end as one past bucket b's last slot, as after the serial scatter.
        for (std::size_t b = 0; b + 1 < buckets; ++b) counts[b] = counts[b + 1];
        counts[buckets - 1] = static_cast<Count>(n);
    } else {
        switch (split) {
            case Split::value: scatter<Index>(sample, *by_value, counts.data(), values, positions); break;
            case Split::probed_key: scatter<Index>(sample, by_probed_key, counts.data(), values, positions); break;
            case Split::key: scatter<Index>(sample, by_key, counts.data(), values, positions); break;
        }
    }

    sort_buckets<Index>(values, positions, counts.data(), buckets, large ? kMaxDigitBits : kDefaultDigitBits,
                        stretches, runner);
}

// Stable insertion sort by key, so that small samples come out in exactly the
// order the bucket sort gives (-0.0 before +0.0 included).
template <class Index>
void insertion_sort(SampleView sample, double* values, Index* positions, const char* nan_message) {
    const std::size_t n = sample.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Key key = encode(sample[i]);
        if (key < kLowestKey || key > kHighestKey) VELMARQUIST_FAIL(nan_message);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double v = sample[i];
        const Key key = encode(v);
        std::size_t j = i;
        while (j > 0 && encode(values[j - 1]) > key) {
            values[j] = values[j - 1];
            positions[j] = positions[j - 1];
            --j;
        }
        values[j] = v;
        positions[j] = static_cast<Index>(i);
    }
}

template <class Index>
void sort_into(SampleView sample, double* values, Index* positions, const char* nan_message,
               SortedStretches<Index>* stretches = nullptr, TaskRunner* runner = nullptr) {
    const std::size_t n = sample.size();
    if (n <= kInsertionSortMax) {
        insertion_sort<Index>(sample, values, positions, nan_message);
        if (stretches != nullptr && n > 0) stretches->sorted(values, positions, 0, n);
    } else {
        with_index_type(n, [&](auto bucket_index) {
            bucket_sort<Index, decltype(bucket_index)>(sample, values, positions, nan_message, stretches, runner);
        });
    }
}

}  // namespace

template <class Index>
SortedWithPositions<Index> sort_with_positions(SampleView sample, const char* nan_message) {
    const std::size_t n = sample.size();
    VELMARQUIST_ASSERT(n <= std::numeric_limits<Index>::max(), kTooManyForIndex);
    SortedWithPositions<Index> out{LargeArray<double>::uninitialised(n), LargeArray<Index>::uninitialised(n), n};
    sort_into<Index>(sample, out.values.get(), out.positions.get(), nan_message);
    return out;
}

template <class Index>
SortedWithPositions<Index> sort_with_positions(SampleView sample, const char* nan_message,
                                               SortedStretches<Index>& stretches) {
    const std::size_t n = sample.size();
    VELMARQUIST_ASSERT(n <= std::numeric_limits<Index>::max(), kTooManyForIndex);
    SortedWithPositions<Index> out{LargeArray<double>::uninitialised(n), LargeArray<Index>::uninitialised(n), n};
    sort_into<Index>(sample, out.values.get(), out.positions.get(), nan_message, &stretches);
    return out;
}

template <class Index>
void sort_with_positions_into(SampleView sample, const char* nan_message, double* values, Index* positions) {
    VELMARQUIST_ASSERT(sample.size() <= std::numeric_limits<Index>::max(), kTooManyForIndex);
    sort_into<Index>(sample, values, positions, nan_message);
}

template <class Index>
void sort_with_positions_into(SampleView sample, const char* nan_message, double* values, Index* positions,
                              TaskRunner& runner) {
    VELMARQUIST_ASSERT(sample.size() <= std::numeric_limits<Index>::max(), kTooManyForIndex);
    sort_into<Index>(sample, values, positions, nan_message, nullptr, &runner);
}

template SortedWithPositions<std::uint32_t> sort_with_positions<std::uint32_t>(SampleView, const char*);
template SortedWithPositions<std::uint64_t> sort_with_positions<std::uint64_t>(SampleView, const char*);
template SortedWithPositions<std::uint32_t> sort_with_positions<std::uint32_t>(SampleView, const char*,
                                                                               SortedStretches<std::uint32_t>&);
template SortedWithPositions<std::uint64_t> sort_with_positions<std::uint64_t>(SampleView, const char*,
                                                                               SortedStretches<std::uint64_t>&);
template void sort_with_positions_into<std::uint32_t>(SampleView, const char*, double*, std::uint32_t*);
template void sort_with_positions_into<std::uint64_t>(SampleView, const char*, double*, std::uint64_t*);

template void sort_with_positions_into<std::uint32_t>(SampleView, const char*, double*, std::uint32_t*,
                                                      TaskRunner&);
template void sort_with_positions_into<std::uint64_t>(SampleView, const char*, double*, std::uint64_t*,
                                                      TaskRunner&);

}  // namespace velmarquist::sort

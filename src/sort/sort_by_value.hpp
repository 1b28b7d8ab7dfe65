// Sorting float64 samples by value, for ranking and for sorted marginals.
//
//     sort_with_positions[Index](sample: Sample, nan_message: str) -> SortedWithPositions
//         The n values of sample in ascending order, and for each sorted slot j
//         the position (0-based index in sample) that values[j] came from;
//         positions is a permutation of 0 .. n-1. Index is std::uint32_t when
//         n <= UINT32_MAX (InternalError otherwise) or std::uint64_t.
//     sort_with_positions_into[Index](sample, nan_message, values, positions)
//         The same, written into the caller's arrays of n slots each (for
//         sorts in pieces of one array that the caller owns).
//     sort_with_positions_into[Index](sample, nan_message, values, positions, runner)
//         The same, its passes as runner's tasks (on a pool's threads): the count and
//         the scatter in 16 pieces of consecutive values, then the buckets in runs of
//         consecutive ones. The same bits.
//     sort_with_positions[Index](sample, nan_message, stretches) -> SortedWithPositions
//         The same sort, handing each run of slots to stretches as soon as it is
//         final, while it is still in cache: stretches.sorted(values, positions,
//         begin, end) for runs [begin, end) that follow one another from 0 to n
//         (a bucket each, or the whole sample at once); values and positions are
//         the whole arrays, final up to end.
//     All raise InternalError(nan_message) when a value is NaN: NaN has no
//     place in the order, and the sort refuses it rather than guess one. Name
//     the argument in the message, e.g. "cannot rank x: it contains NaN".
//     All poll for an interrupt every kPollElements values of each pass
//     (interrupt_poll.hpp) and may raise Interrupted.
//
// Order: ascending by the floating-point order; -inf and +inf are ordinary
// values, -0.0 comes right before +0.0 (they compare equal, and the values are
// returned bit for bit, sign of zero included). Among equal non-zero values
// the order is the order of their positions (the sort is stable), although
// callers that group by == must not need it.
//
// Method: a bucket sort on order-preserving 64-bit keys. A pass over the sample
// counts it into buckets of about 256 values (at most 1024 buckets, 512 past
// 2^22 values) by linear interpolation over a typical range (the trimmed
// extremes of up to 1024 evenly spaced probes), a map that is non-decreasing in
// the value, so the buckets come out in order; a sample spread over many orders
// of magnitude is split by key bits instead. A second pass moves every key and
// position into its bucket's slots of the result arrays, and each bucket is
// then sorted where it lies, in cache: split by the key bits below its common
// prefix into pieces of about one key, recursively while a piece holds more
// than 16, and put in order by one insertion pass. Small samples use insertion
// sort alone. Time O(n) for a fixed key width (every split narrows the key
// range by at least 4 bits). Memory: the result, plus a scratch as large as the
// largest bucket (typically a few KiB, half a MiB at ten million values; the
// whole sample at worst), released before returning.
// The sample is read in index order, in two full passes (three when crowded)
// after a strided probe, and never written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "common/large_array.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::sort {

template <class Index>
struct SortedWithPositions {
    LargeArray<double> values;   // size ascending values
    LargeArray<Index> positions; // values[j] == sample[positions[j]]
    std::size_t size = 0;

    std::span<const double> value_view() const noexcept { return {values.get(), size}; }
    std::span<const Index> position_view() const noexcept { return {positions.get(), size}; }
};

// What sort_with_positions shows of its final slots (see above).
template <class Index>
class SortedStretches {
public:
    virtual void sorted(const double* values, const Index* positions, std::size_t begin, std::size_t end) = 0;

protected:
    ~SortedStretches() = default;
};

// What runs the tasks of a sort that hands out its work: run(count, task) calls
// task(t) for each t in [0, count), on any threads, and returns once every call has
// returned, rethrowing a failure of one. Once a task has failed (NaN, an interrupt)
// the tasks not yet begun are skipped: the sort fails as a whole, and an interrupted
// one polls no more. The sort sees no threads itself.
class TaskRunner {
public:
    template <class Task>
    void run(std::size_t count, Task&& task) {
        using Fn = std::remove_reference_t<Task>;
        struct Context {
            Fn* task;
            std::atomic<bool> failed{false};
        } context{&task};
        run_erased(
            count,
            [](void* erased, std::size_t t) {
                auto& c = *static_cast<Context*>(erased);
                if (c.failed.load(std::memory_order_acquire)) return;
                try {
                    (*c.task)(t);
                } catch (...) {
                    c.failed.store(true, std::memory_order_release);
                    throw;
                }
            },
            &context);
    }

protected:
    ~TaskRunner() = default;
    virtual void run_erased(std::size_t count, void (*task)(void* context, std::size_t t), void* context) = 0;
};

template <class Index>
SortedWithPositions<Index> sort_with_positions(SampleView sample, const char* nan_message);

template <class Index>
SortedWithPositions<Index> sort_with_positions(SampleView sample, const char* nan_message,
                                               SortedStretches<Index>& stretches);

template <class Index>
void sort_with_positions_into(SampleView sample, const char* nan_message, double* values, Index* positions);

template <class Index>
void sort_with_positions_into(SampleView sample, const char* nan_message, double* values, Index* positions,
                              TaskRunner& runner);

extern template SortedWithPositions<std::uint32_t> sort_with_positions<std::uint32_t>(SampleView, const char*);
extern template SortedWithPositions<std::uint64_t> sort_with_positions<std::uint64_t>(SampleView, const char*);
extern template SortedWithPositions<std::uint32_t> sort_with_positions<std::uint32_t>(SampleView, const char*,
                                                                                      SortedStretches<std::uint32_t>&);
extern template SortedWithPositions<std::uint64_t> sort_with_positions<std::uint64_t>(SampleView, const char*,
                                                                                      SortedStretches<std::uint64_t>&);
extern template void sort_with_positions_into<std::uint32_t>(SampleView, const char*, double*, std::uint32_t*);
extern template void sort_with_positions_into<std::uint64_t>(SampleView, const char*, double*, std::uint64_t*);
extern template void sort_with_positions_into<std::uint32_t>(SampleView, const char*, double*, std::uint32_t*,
                                                             TaskRunner&);
extern template void sort_with_positions_into<std::uint64_t>(SampleView, const char*, double*, std::uint64_t*,
                                                             TaskRunner&);

}  // namespace velmarquist::sort

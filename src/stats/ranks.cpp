// Average ranks from a sort by value (ranks.hpp).
#include "stats/ranks.hpp"

#include <cstdint>

#include "common/index_type.hpp"
#include "common/interrupt_poll.hpp"
#include "sort/sort_by_value.hpp"

namespace velmarquist::stats {
namespace {

//     def average_ranks(v, nan_message):
//         order = sorted(range(n), key=v.__getitem__)   # raises on NaN
//         l = 0
//         while l < n:
//             e = l
//             while e + 1 < n and v[order[e + 1]] == v[order[e]]: e += 1
//             for j in range(l, e + 1): rank[order[j]] = (l + e) * 0.5 + 1
//             l = e + 1
//         return rank
// Sorted slots ahead of the current one whose rank slot is prefetched: the stores go
// to scattered slots, and past the second-level cache each would otherwise stall
// the loop behind the ones before it.
constexpr std::size_t kScatterAhead = 32;

template <class Index>
void assign_ranks(const sort::SortedWithPositions<Index>& sorted, double* rank) {
    const std::size_t n = sorted.size;
    const double* value = sorted.values.get();
    const Index* position = sorted.positions.get();
    std::size_t l = 0;
    std::size_t next_poll = kPollElements;
    while (l < n) {
        if (l >= next_poll) {
            poll_for_interrupt();
            next_poll = l + kPollElements;
        }
        if (l + kScatterAhead < n) __builtin_prefetch(rank + position[l + kScatterAhead], 1);
        // The group ends at the first e whose successor does not compare equal;
        // == puts -0.0 and +0.0 in one group.
        std::size_t e = l;
        while (e + 1 < n && value[e + 1] == value[e]) ++e;
        // 0-based sorted positions l and e, as doubles: the mean of the 1-based
        // positions l+1 .. e+1. Exact for n < 2^53.
        const double r = (static_cast<double>(l) + static_cast<double>(e)) * 0.5 + 1.0;
        for (std::size_t j = l; j <= e; ++j) rank[position[j]] = r;
        l = e + 1;
    }
}

}  // namespace

LargeArray<double> average_ranks(SampleView v, const char* nan_message) {
    const std::size_t n = v.size();
    // The sort's buffers are released before the rank vector is handed back.
    LargeArray<double> out = LargeArray<double>::uninitialised(n);
    with_index_type(n, [&](auto index) {
        assign_ranks(sort::sort_with_positions<decltype(index)>(v, nan_message), out.get());
    });
    return out;
}

}  // namespace velmarquist::stats

// Average ranks from a sort by value (ranks.hpp).
#include "stats/ranks.hpp"

#include <cstdint>
#include <limits>

#include "common/index_type.hpp"
#include "common/internal_error.hpp"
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

// Stores rank_of(l, e) for every group [l, e] of sorted slots at the sample
// positions of its slots.
template <class Index, class Rank, class RankOf>
void assign_ranks(const sort::SortedWithPositions<Index>& sorted, Rank* rank, RankOf rank_of) {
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
        const Rank r = rank_of(l, e);
        for (std::size_t j = l; j <= e; ++j) rank[position[j]] = r;
        l = e + 1;
    }
}

template <class Rank, class RankOf>
LargeArray<Rank> ranks_of(SampleView v, const char* nan_message, RankOf rank_of) {
    const std::size_t n = v.size();
    // The sort's buffers are released before the rank vector is handed back.
    LargeArray<Rank> out = LargeArray<Rank>::uninitialised(n);
    with_index_type(n, [&](auto index) {
        assign_ranks(sort::sort_with_positions<decltype(index)>(v, nan_message), out.get(), rank_of);
    });
    return out;
}

}  // namespace

LargeArray<double> average_ranks(SampleView v, const char* nan_message) {
    // 0-based sorted positions l and e, as doubles: the mean of the 1-based
    // positions l+1 .. e+1. Exact for n < 2^53.
    return ranks_of<double>(v, nan_message, [](std::size_t l, std::size_t e) {
        return (static_cast<double>(l) + static_cast<double>(e)) * 0.5 + 1.0;
    });
}

template <class Rank>
LargeArray<Rank> doubled_ranks(SampleView v, const char* nan_message) {
    VELMARQUIST_ASSERT(v.size() <= std::numeric_limits<Rank>::max() / 2, "doubled_ranks: sample too long for its rank type");
    // Twice the mean of l+1 .. e+1.
    return ranks_of<Rank>(v, nan_message, [](std::size_t l, std::size_t e) { return static_cast<Rank>(l + e + 2); });
}

template LargeArray<std::uint32_t> doubled_ranks<std::uint32_t>(SampleView, const char*);
template LargeArray<std::uint64_t> doubled_ranks<std::uint64_t>(SampleView, const char*);

}  // namespace velmarquist::stats

// Average ranks from a sort by value (ranks.hpp).
#include "stats/ranks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/index_type.hpp"
#include "common/internal_error.hpp"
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
// positions of its slots, one run of the sort at a time while the run is in
// cache. A group may go on past the end of a run (-0.0 and +0.0 in two buckets
// split by key bits), so the last group of each run stays open until a value
// that differs, or the end of the sample, closes it.
template <class Index, class Rank, class RankOf>
class RankStretches final : public sort::SortedStretches<Index> {
public:
    RankStretches(Rank* rank, std::size_t n, RankOf rank_of) noexcept : rank_(rank), n_(n), rank_of_(rank_of) {}

    void sorted(const double* value, const Index* position, std::size_t begin, std::size_t end) override {
        // Locals, not members, in the loop: stores through rank could alias them.
        Rank* const rank = rank_;
        std::size_t open = open_;
        // Ends the open group at slot e; the next one starts at e + 1.
        auto close = [&](std::size_t e) {
            const Rank r = rank_of_(open, e);
            for (std::size_t j = open; j <= e; ++j) rank[position[j]] = r;
            open = e + 1;
        };
        // The group ends at the first e whose successor does not compare equal;
        // == puts -0.0 and +0.0 in one group.
        const std::size_t first = std::max<std::size_t>(begin, 1);
        const std::size_t ahead_end = end > kScatterAhead ? std::max(first, end - kScatterAhead) : first;
        std::size_t j = first;
        for (; j < ahead_end; ++j) {
            __builtin_prefetch(rank + position[j + kScatterAhead], 1);
            if (!(value[j] == value[j - 1])) close(j - 1);
        }
        for (; j < end; ++j) {
            if (!(value[j] == value[j - 1])) close(j - 1);
        }
        if (end == n_ && end > 0) close(end - 1);
        open_ = open;
    }

private:
    Rank* rank_;
    std::size_t n_;
    RankOf rank_of_;
    std::size_t open_ = 0;  // first slot of the open group
};

template <class Rank, class RankOf>
LargeArray<Rank> ranks_of(SampleView v, const char* nan_message, RankOf rank_of) {
    const std::size_t n = v.size();
    // The sort's buffers are released before the rank vector is handed back.
    LargeArray<Rank> out = LargeArray<Rank>::uninitialised(n);
    with_index_type(n, [&](auto index) {
        using Index = decltype(index);
        RankStretches<Index, Rank, RankOf> stretches(out.get(), n, rank_of);
        (void)sort::sort_with_positions<Index>(v, nan_message, stretches);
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

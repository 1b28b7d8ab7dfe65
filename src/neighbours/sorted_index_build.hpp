// The sorted index (sorted_index.hpp) built in stages, for a scheduler that runs the
// tasks of a stage at once (pool/staged_jobs.hpp).
//
//     class SortedIndexBuild[Item](sample, nan_message):   # a StagedBuild
//         stage 0: sort each of four consecutive ranges of the sample on its own
//         stage 1: merge the four sorted pieces, in four tasks
//         take() -> SortedIndex                            # after the build
//
// The result is the whole sample's sort, bit for bit: the sort orders by value with
// -0.0 before +0.0 and equal values by position, which is a total order; the pieces
// are ranges of positions, so a merge that takes the left run's element on equal keys
// keeps that order. Each merge task finds where its share of the output starts in the
// four runs by bisection, so the tasks of a merge share nothing.
// A sample of fewer than kPiecedSortMin values is sorted whole in stage 0.
// Memory: the result, plus the sorted pieces until the merge is done (12 bytes a value
// with uint32 items), released before take(). The pieces lie side by side in one pair
// of arrays, so that they take, and leave behind, storage that LargeArray keeps
// mapped for reuse, as the result does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/large_array.hpp"
#include "common/sample_view.hpp"
#include "neighbours/sorted_index.hpp"
#include "pool/staged_jobs.hpp"
#include "sort/sort_by_value.hpp"

namespace velmarquist::neighbours {

inline constexpr std::size_t kPiecedSortMin = std::size_t{1} << 15;

template <class Item>
class SortedIndexBuild final : public pool::StagedBuild {
public:
    static constexpr std::size_t kPieces = 4;
    static constexpr std::size_t kMergeTasks = 4;

    SortedIndexBuild(SampleView sample, const char* nan_message) noexcept
        : sample_(sample), nan_message_(nan_message) {}

    std::size_t stage_count() const noexcept override { return 2; }
    std::size_t begin_stage(std::size_t stage) override;
    void run_task(std::size_t stage, std::size_t task) override;
    void finish() override;

    SortedIndex<Item> take() { return SortedIndex<Item>(std::move(result_)); }

private:
    using Sorted = sort::SortedWithPositions<Item>;

    bool pieced() const noexcept { return sample_.size() >= kPiecedSortMin; }
    std::size_t piece_begin(std::size_t piece) const noexcept { return sample_.size() * piece / kPieces; }

    SampleView sample_;
    const char* nan_message_;
    LargeArray<double> piece_values_;     // piece p at [piece_begin(p), piece_begin(p + 1))
    LargeArray<Item> piece_positions_;    // positions within its piece
    Sorted result_{};
};

extern template class SortedIndexBuild<std::uint32_t>;
extern template class SortedIndexBuild<std::uint64_t>;

}  // namespace velmarquist::neighbours

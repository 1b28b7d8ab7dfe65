// The k-d tree (kd_tree.hpp) built in stages, for a scheduler that runs the tasks of
// a stage at once (pool/staged_jobs.hpp).
//
//     class KdTreeBuild[Dim](coords):     # coords: Dim views of n values; a StagedBuild
//         stage 0: copy the points into the tree's store, four ranges at once
//         stage 1: split the root (the NaN refusal comes first: "index refused a NaN
//                  coordinate"), stage s = 2 .. L: split the 2^(s-1) nodes of level s-1,
//         stage L + 1: build the 2^L subtrees below them, finish(): the top boxes
//         take() -> KdTree                # after the build
//
// L is 2, or 4 from kDeepStagedTreeMin points on: sixteen subtrees instead of four
// even out the tasks of builds side by side, and a cancelled job, which waits for the
// tasks that have started, waits for a sixteenth of the tree at most.
//
// The tree is the one KdTree(coords, n) builds, bit for bit, read from strided views
// without contiguous copies. An index of fewer than kStagedTreeMin points, or of
// fewer than two levels above its leaves, is copied and built by one task each.
// Memory: the tree's own, nothing beyond it.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "common/sample_view.hpp"
#include "neighbours/kd_tree.hpp"
#include "pool/staged_jobs.hpp"

namespace velmarquist::neighbours {

inline constexpr std::size_t kStagedTreeMin = std::size_t{1} << 13;
inline constexpr std::size_t kDeepStagedTreeMin = std::size_t{1} << 18;

template <int Dim>
class KdTreeBuild final : public pool::StagedBuild {
public:
    static constexpr std::size_t kFillTasks = 4;

    // Fails (InternalError) when the points are more than KdTree::kMaxPoints.
    explicit KdTreeBuild(std::array<SampleView, Dim> coords);

    std::size_t stage_count() const noexcept override { return split_levels_ + 2; }
    std::size_t begin_stage(std::size_t stage) override;
    void run_task(std::size_t stage, std::size_t task) override;
    void finish() override;

    KdTree<Dim> take() noexcept;

private:
    bool staged() const noexcept;
    std::pair<std::size_t, std::size_t> node_range(std::size_t node) const noexcept;

    std::array<SampleView, Dim> coords_;
    KdTree<Dim> tree_;
    std::array<bool, kFillTasks> has_nan_{};
    unsigned split_levels_ = 0;   // L above; 0 when the tree is built by one task
};

#define VELMARQUIST_EXTERN_TREE_BUILD(d) extern template class KdTreeBuild<d>;
VELMARQUIST_TREE_DIMS_ALL(VELMARQUIST_EXTERN_TREE_BUILD)
#undef VELMARQUIST_EXTERN_TREE_BUILD

}  // namespace velmarquist::neighbours

// The k-d tree (kd_tree.hpp) built in stages, for a scheduler that runs the tasks of
// a stage at once (staged_build.hpp).
//
//     class KdTreeBuild[Dim](coords):     # coords: Dim views of n values; a StagedBuild
//         stage 0: copy the points into the tree's store, four ranges at once
//         stage 1: split the root (the NaN refusal comes first: "index refused a NaN
//                  coordinate"), stage 2: split its two children,
//         stage 3: build the four subtrees below them, finish(): the top three boxes
//         take() -> KdTree                # after the build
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
#include "neighbours/staged_build.hpp"

namespace velmarquist::neighbours {

inline constexpr std::size_t kStagedTreeMin = std::size_t{1} << 13;

template <int Dim>
class KdTreeBuild final : public StagedBuild {
public:
    static constexpr std::size_t kFillTasks = 4;

    // Fails (InternalError) when the points are more than KdTree::kMaxPoints.
    explicit KdTreeBuild(std::array<SampleView, Dim> coords);

    std::size_t stage_count() const noexcept override { return 4; }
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
};

extern template class KdTreeBuild<1>;
extern template class KdTreeBuild<2>;
extern template class KdTreeBuild<3>;

}  // namespace velmarquist::neighbours
